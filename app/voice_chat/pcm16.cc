/*
 * Wraps raw PCM in a WAV header and measures its loudness. Numbers are written and read byte by
 * byte in little-endian order, whatever the byte order of the machine.
 */
#include "app/voice_chat/pcm16.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plimo::voice_chat {

namespace {

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::vector<uint8_t> wavOfPcm16(std::span<const uint8_t> pcm) {
  std::vector<uint8_t> out(44 + pcm.size());
  uint8_t* h = out.data();
  const auto n = static_cast<uint32_t>(pcm.size());
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put32(h + 4, n + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 1);
  put32(h + 24, kSampleRate);
  put32(h + 28, kSampleRate * 2);
  put16(h + 32, 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, n);
  if (!pcm.empty()) std::memcpy(h + 44, pcm.data(), pcm.size());
  return out;
}

double dbfsOfPcm16(std::span<const uint8_t> pcm) {
  const size_t n = pcm.size() / 2;
  if (n == 0) return -100;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // The cast restores the sign: bytes 0x00 0x80 combine to 32768 and become -32768.
    const auto s = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    sum += static_cast<double>(s) * s;
  }
  const double rms = std::sqrt(sum / static_cast<double>(n));
  // Zero would give a logarithm of minus infinity. An RMS of 16384 gives about -6.02.
  if (!(rms > 0)) return -100;
  return std::max(20 * std::log10(rms / 32768), -100.0);
}

}  // namespace plimo::voice_chat
