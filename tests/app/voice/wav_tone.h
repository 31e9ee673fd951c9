#pragma once

// Small WAV files for the audio engine tests: a sine tone written here, and the samples of a WAV
// that libmpv's file output wrote, with a frequency estimate to tell a kept pitch from a shifted one.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace plimo::voice::testing {

// 16-bit mono PCM.
void writeTone(const std::filesystem::path& file, double seconds, double hz, int rate = 44100);

struct Pcm {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
  double seconds() const { return channels && rate ? double(samples.size()) / channels / rate : 0; }
};

// Reads a 16-bit PCM WAV; the data runs to the end of the file when its size field was never
// filled in.
Pcm readPcm(const std::filesystem::path& file);

// Frequency of the first channel from its upward zero crossings, over the middle half of the audio.
double toneFrequency(const Pcm& pcm);

}  // namespace plimo::voice::testing
