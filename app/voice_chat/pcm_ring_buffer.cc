/*
 * Keeps a single counter, _total, whose remainder by the capacity is the place of the next byte in
 * the store. Writing and reading both split into two copies where the store wraps.
 */
#include "app/voice_chat/pcm_ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace plimo::voice_chat {

PcmRingBuffer::PcmRingBuffer() : _store(std::make_unique<uint8_t[]>(kCapacity)) {}

void PcmRingBuffer::add(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > kCapacity) {
    // Skipped bytes still count, so offsets stay absolute. A first chunk of 40000 bytes moves
    // _total to 8000, stores the last 32000 from there with a wrap, and ends at 40000.
    _total += bytes.size() - kCapacity;
    bytes = bytes.last(kCapacity);
  }
  const size_t at = static_cast<size_t>(_total % kCapacity);
  const size_t first = std::min(bytes.size(), kCapacity - at);
  std::memcpy(_store.get() + at, bytes.data(), first);
  std::memcpy(_store.get(), bytes.data() + first, bytes.size() - first);
  _total += bytes.size();
}

std::vector<uint8_t> PcmRingBuffer::takeFrom(uint64_t offset) const {
  const uint64_t oldest = _total > kCapacity ? _total - kCapacity : 0;
  const uint64_t start = std::max(offset, oldest);
  std::vector<uint8_t> out(start < _total ? static_cast<size_t>(_total - start) : 0);
  if (out.empty()) return out;
  const size_t at = static_cast<size_t>(start % kCapacity);
  const size_t first = std::min(out.size(), kCapacity - at);
  std::memcpy(out.data(), _store.get() + at, first);
  std::memcpy(out.data() + first, _store.get(), out.size() - first);
  return out;
}

}  // namespace plimo::voice_chat
