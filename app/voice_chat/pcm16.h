#pragma once

// The one audio format of the voice chat: raw PCM, signed 16-bit little-endian samples, 16000 a
// second, one channel (32 bytes a millisecond, 1600 bytes a 50 ms frame).

#include <cstdint>
#include <span>
#include <vector>

namespace plimo::voice_chat {

inline constexpr int kSampleRate = 16000;
inline constexpr int kBytesPerMs = 32;
inline constexpr int kFrameMs = 50;
inline constexpr int kFrameBytes = kFrameMs * kBytesPerMs;

// A complete WAV file: the 44-byte header of 16 kHz mono 16-bit audio, then `pcm` unchanged
// (an odd length is written as it is, without a pad byte).
std::vector<uint8_t> wavOfPcm16(std::span<const uint8_t> pcm);

// The loudness of `pcm` in dBFS, between -100 and 0: the RMS of the samples against 32768, so a
// full-scale square wave is 0. A trailing odd byte is ignored; no samples or all zeros give -100.
double dbfsOfPcm16(std::span<const uint8_t> pcm);

}  // namespace plimo::voice_chat
