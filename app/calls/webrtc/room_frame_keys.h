#pragma once

// The frame keys of one room: per participant identity a ring of key slots, read by the cryptors on
// the stack's threads and written from the key store's derivation thread, so every access takes the
// lock. Also the two decisions the cryptors make per frame (what to send, what to play), kept here
// with no part of the WebRTC stack so they are tested on their own.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/calls/webrtc/room_frame_crypto.h"

namespace plimo::calls::media {

class RoomFrameKeys {
 public:
  // `ringSize` slots per identity; with `sharedKey` every identity uses one ring.
  explicit RoomFrameKeys(int ringSize = 16, bool sharedKey = false);

  int ringSize() const { return _ringSize; }
  // False for an index outside the ring or after wipe.
  bool set(const std::string& identity, int index, const frame_crypto::Key& key);
  std::optional<frame_crypto::Key> get(const std::string& identity, int index) const;
  // Forgets every key; later sets are refused.
  void wipe();

 private:
  const std::string& ringOf(const std::string& identity) const;

  const int _ringSize;
  const bool _sharedKey;
  mutable std::mutex _mutex;
  std::map<std::string, std::vector<std::optional<frame_crypto::Key>>> _rings;
  bool _wiped = false;
};

// An outgoing frame sealed with `identity`'s key at `keyIndex`; null when that key is not set yet
// (nothing is sent before a key) or the library failed.
std::optional<std::vector<uint8_t>> sealOutgoing(const RoomFrameKeys& keys, const std::string& identity, int keyIndex,
                                                 std::span<const uint8_t> frame, size_t headerBytes);

// `empty`: a frame without any byte (the encoder's nothing-to-say during silence) carries no audio;
// it is dropped without counting as a failure, whatever the sender did with it.
enum class FrameOutcome { played, missingKey, failed, refusedClear, empty };

struct OpenedFrame {
  FrameOutcome outcome = FrameOutcome::failed;
  std::vector<uint8_t> frame;  // the clear frame when played
};

// A received frame of `identity` (empty: the track is not bound to anyone yet, so nothing plays).
// A clear frame is refused whatever its trailer says, and so is any frame that does not open.
OpenedFrame openIncoming(const RoomFrameKeys& keys, const std::string& identity, std::span<const uint8_t> frame,
                         size_t headerBytes);

}  // namespace plimo::calls::media
