/*
 * Keeps the frame keys in rings of fixed size and decides what becomes of each frame on its way
 * out or in. sealOutgoing and openIncoming get a copy of the key under the lock and do the cipher
 * work after it is released. Once wipe has run, get finds nothing and set refuses, so a derivation
 * that finishes late cannot bring a key back.
 */
#include "app/calls/webrtc/room_frame_keys.h"

#include <algorithm>

namespace plimo::calls::media {
namespace {

const std::string kShared;

}  // namespace

// A key index travels in one trailer byte, so more than 256 slots could not be addressed: 300
// becomes 256, and 0 becomes 1.
RoomFrameKeys::RoomFrameKeys(int ringSize, bool sharedKey) : _ringSize(std::clamp(ringSize, 1, 256)), _sharedKey(sharedKey) {}

const std::string& RoomFrameKeys::ringOf(const std::string& identity) const { return _sharedKey ? kShared : identity; }

bool RoomFrameKeys::set(const std::string& identity, int index, const frame_crypto::Key& key) {
  if (index < 0 || index >= _ringSize) return false;
  std::lock_guard lock(_mutex);
  if (_wiped) return false;
  auto& ring = _rings[ringOf(identity)];
  // Gives a new ring its empty slots and leaves an existing one as it is. Every ring in the map
  // thus has full size, which get relies on when it indexes without a check.
  ring.resize(static_cast<size_t>(_ringSize));
  ring[static_cast<size_t>(index)] = key;
  return true;
}

std::optional<frame_crypto::Key> RoomFrameKeys::get(const std::string& identity, int index) const {
  if (index < 0 || index >= _ringSize) return std::nullopt;
  std::lock_guard lock(_mutex);
  auto found = _rings.find(ringOf(identity));
  if (found == _rings.end()) return std::nullopt;
  return found->second[static_cast<size_t>(index)];
}

void RoomFrameKeys::wipe() {
  std::lock_guard lock(_mutex);
  for (auto& [identity, ring] : _rings) {
    for (auto& slot : ring) {
      if (slot) std::fill(slot->begin(), slot->end(), uint8_t{0});
    }
  }
  _rings.clear();
  _wiped = true;
}

std::optional<std::vector<uint8_t>> sealOutgoing(const RoomFrameKeys& keys, const std::string& identity, int keyIndex,
                                                 std::span<const uint8_t> frame, size_t headerBytes) {
  std::optional<frame_crypto::Key> key = keys.get(identity, keyIndex);
  if (!key) return std::nullopt;
  std::optional<frame_crypto::Iv> iv = frame_crypto::randomIv();
  if (!iv) return std::nullopt;
  std::vector<uint8_t> sealed = frame_crypto::seal(*key, frame, headerBytes, *iv, static_cast<uint8_t>(keyIndex));
  if (sealed.empty()) return std::nullopt;
  return sealed;
}

OpenedFrame openIncoming(const RoomFrameKeys& keys, const std::string& identity, std::span<const uint8_t> frame,
                         size_t headerBytes) {
  if (frame.empty()) return {FrameOutcome::empty, {}};
  const frame_crypto::FrameTrailer trailer = frame_crypto::readTrailer(frame, headerBytes);
  if (trailer.kind == frame_crypto::FrameKind::clear) return {FrameOutcome::refusedClear, {}};
  if (trailer.kind == frame_crypto::FrameKind::malformed) return {FrameOutcome::failed, {}};
  // An index no ring has can never open: a fault of the sender, not a key still to come.
  if (trailer.keyIndex >= keys.ringSize()) return {FrameOutcome::failed, {}};
  // Reported as a missing key rather than a failure, since the track may still be bound.
  if (identity.empty()) return {FrameOutcome::missingKey, {}};
  std::optional<frame_crypto::Key> key = keys.get(identity, trailer.keyIndex);
  if (!key) return {FrameOutcome::missingKey, {}};
  std::optional<std::vector<uint8_t>> opened = frame_crypto::open(*key, frame, headerBytes);
  if (!opened) return {FrameOutcome::failed, {}};
  return {FrameOutcome::played, std::move(*opened)};
}

}  // namespace plimo::calls::media
