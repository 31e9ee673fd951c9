#pragma once

// The frame cryptors of a room transport, as the stack's frame transformers: one on the microphone's
// sender (between encoder and packetizer) and one on each received audio track (between depacketizer
// and decoder). Frames reach them on the stack's threads; what they decide per frame is in
// room_frame_keys.h. A frame that is not to be sent or played is dropped here: it never reaches the
// packetizer or the decoder.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/calls/webrtc/room_frame_keys.h"
#include "app/room_media/room_transport.h"

#include "api/frame_transformer_interface.h"

namespace plimo::calls::media {

// What one transport's cryptors share: the room's keys (none: no encryption, frames pass as they
// are, though a silenced track's are still dropped), the outgoing key index and identity, the counts, and how a change of a participant's state
// reaches the loop (called on the stack's threads; it posts).
struct CryptorShared {
  std::shared_ptr<RoomFrameKeys> keys;
  std::atomic<int> keyIndex{0};
  std::mutex identityMutex;
  std::string localIdentity;
  std::function<void(std::string identity, rooms::EncryptionState state)> report;
  struct {
    std::atomic<int64_t> encrypted{0}, heldBack{0}, decrypted{0}, missingKey{0}, failed{0}, refusedClear{0};
  } counts;

  room_media::FrameCounts snapshot() const;
  std::string identity();
};

// Keeps the stack's callbacks (audio registers one, video one per SSRC) and hands frames on.
class FrameForwarder : public webrtc::FrameTransformerInterface {
 public:
  void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                            uint32_t ssrc) override;
  void UnregisterTransformedFrameCallback() override;
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

 protected:
  void forward(std::unique_ptr<webrtc::TransformableFrameInterface> frame);

 private:
  std::mutex _mutex;
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> _callback;
  std::map<uint32_t, rtc::scoped_refptr<webrtc::TransformedFrameCallback>> _sinks;
};

class SendCryptor : public FrameForwarder {
 public:
  explicit SendCryptor(std::shared_ptr<CryptorShared> shared) : _shared(std::move(shared)) {}
  void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;

 private:
  std::shared_ptr<CryptorShared> _shared;
};

class ReceiveCryptor : public FrameForwarder {
 public:
  explicit ReceiveCryptor(std::shared_ptr<CryptorShared> shared) : _shared(std::move(shared)) {}
  void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
  // Whose key ring opens the frames from now on.
  void bind(std::string identity);
  // A silenced track's frames are dropped before the decoder: nothing of it plays on this device.
  // (Disabling the stack's track instead makes it set its transformer anew, which it refuses.)
  void setSilenced(bool silenced) { _silenced.store(silenced); }

 private:
  std::shared_ptr<CryptorShared> _shared;
  std::mutex _mutex;
  std::string _identity;
  std::optional<rooms::EncryptionState> _state;  // the last reported
  std::atomic<bool> _silenced{false};
};

}  // namespace plimo::calls::media
