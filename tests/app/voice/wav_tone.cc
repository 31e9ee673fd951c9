/*
 * Builds and parses little-endian RIFF/WAVE bytes in memory and estimates the pitch of the
 * samples. Writing assembles the complete file in a string before saving it; reading loads the
 * whole file, walks its chunks and hands back samples that the pitch estimate can take directly.
 * The helpers shift bytes explicitly, so the layout does not depend on the host's byte order.
 */
#include "tests/app/voice/wav_tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace plimo::voice::testing {
namespace {

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
// Four bytes must exist from `at` on. The cast to unsigned char stops bytes from 0x80 up from
// sign-extending over the higher ones.
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

}  // namespace

void writeTone(const std::filesystem::path& file, double seconds, double hz, int rate) {
  // The fraction of a frame is cut off: 0.5 s at 44100 Hz gives 22050 frames.
  const auto frames = static_cast<uint32_t>(seconds * rate);
  std::string data;
  for (uint32_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * i / rate)));
    put16(data, static_cast<uint16_t>(v));
  }
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8 leading bytes, so it is the other 36 header bytes plus the
  // data.
  put32(out, 36 + static_cast<uint32_t>(data.size()));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(rate));
  put32(out, static_cast<uint32_t>(rate * 2));
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, static_cast<uint32_t>(data.size()));
  out += data;
  std::ofstream(file, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

Pcm readPcm(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) {
    throw std::runtime_error("not a WAV file: " + file.string());
  }
  Pcm pcm;
  size_t at = 12;
  while (at + 8 <= s.size()) {
    const std::string id = s.substr(at, 4);
    uint32_t size = get32(s, at + 4);
    if (id == "fmt ") {
      // The chunk body starts at `at` + 8, so channels, rate and bit depth lie 2, 4 and 14 bytes
      // into it.
      pcm.channels = get16(s, at + 10);
      pcm.rate = static_cast<int>(get32(s, at + 12));
      if (get16(s, at + 22) != 16) throw std::runtime_error("not 16-bit PCM");
    } else if (id == "data") {
      const size_t begin = at + 8;
      size_t end = size == 0 || size == 0xffffffffu || begin + size > s.size() ? s.size() : begin + size;
      for (size_t i = begin; i + 1 < end; i += 2) pcm.samples.push_back(static_cast<int16_t>(get16(s, i)));
      return pcm;
    }
    // Chunk bodies are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("WAV without data");
}

double toneFrequency(const Pcm& pcm) {
  // The pitch is read from the spacing of rising zero crossings. The middle half of the sorted
  // spacings is averaged, so a stretch the sound server dropped or filled with silence under load
  // shifts a few spacings and not the reading, while noise still reads far from any tone.
  const size_t channels = static_cast<size_t>(std::max(1, pcm.channels));
  const size_t frames = pcm.samples.size() / channels;
  std::vector<size_t> spacings;
  size_t last = 0;
  bool seen = false;
  for (size_t i = 1; i < frames; ++i) {
    if (pcm.samples[(i - 1) * channels] < 0 && pcm.samples[i * channels] >= 0) {
      if (seen) spacings.push_back(i - last);
      last = i;
      seen = true;
    }
  }
  if (spacings.size() < 4 || pcm.rate <= 0) return 0;
  std::sort(spacings.begin(), spacings.end());
  // Ten spacings give 2 to 8, so six are averaged; the minimum of four still leaves two, so the
  // divisor is never zero.
  const size_t from = spacings.size() / 4, to = spacings.size() - spacings.size() / 4;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(spacings[i]);
  // A mean spacing of 100 frames at 44100 Hz reads as 441 Hz.
  return pcm.rate / (sum / static_cast<double>(to - from));
}

}  // namespace plimo::voice::testing
