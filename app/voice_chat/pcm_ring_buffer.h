#pragma once

// The last second of microphone audio (16 kHz mono 16-bit PCM, 32000 bytes), addressed by absolute
// byte offsets since construction or the last reset, so that an utterance can be cut out from a
// moment up to one second in the past.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace plimo::voice_chat {

class PcmRingBuffer {
 public:
  static constexpr size_t kCapacity = 32000;

  PcmRingBuffer();

  // Appends a chunk of any length; a chunk longer than the capacity keeps only its newest bytes.
  // Never allocates.
  void add(std::span<const uint8_t> bytes);
  // A fresh copy of every held byte from the absolute `offset` up to the newest one; an offset
  // older than the oldest held byte is raised to it, one at or past total() gives nothing.
  std::vector<uint8_t> takeFrom(uint64_t offset) const;
  // Back to offset 0; the old bytes stay in the store but can no longer be reached.
  void reset() { _total = 0; }

  // Bytes written since construction or the last reset: the offset the next byte gets.
  uint64_t total() const { return _total; }
  size_t capacity() const { return kCapacity; }

 private:
  std::unique_ptr<uint8_t[]> _store;
  uint64_t _total = 0;
};

}  // namespace plimo::voice_chat
