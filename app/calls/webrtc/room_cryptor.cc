/*
 * Encrypts outgoing audio frames and decrypts incoming ones on their way through the WebRTC stack.
 * Each Transform takes a frame, seals or opens it with the shared key store and hands the result
 * to forward, which returns it to the stack through a registered callback. A frame that can't be
 * sealed or opened is dropped, but without a key store frames pass unchanged. Both directions use
 * one CryptorShared for the keys and counters.
 */
#include "app/calls/webrtc/room_cryptor.h"

#include <utility>

namespace plimo::calls::media {

// Counters are read one after another while frames may still be arriving, so the totals need not
// belong to a single instant.
room_media::FrameCounts CryptorShared::snapshot() const {
  room_media::FrameCounts out;
  out.encrypted = counts.encrypted.load();
  out.heldBack = counts.heldBack.load();
  out.decrypted = counts.decrypted.load();
  out.missingKey = counts.missingKey.load();
  out.failed = counts.failed.load();
  out.refusedClear = counts.refusedClear.load();
  return out;
}

// Returns a copy, so the caller can use the name after the lock is released.
std::string CryptorShared::identity() {
  std::lock_guard lock(identityMutex);
  return localIdentity;
}

void FrameForwarder::RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
  std::lock_guard lock(_mutex);
  _callback = std::move(callback);
}

void FrameForwarder::RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                                          uint32_t ssrc) {
  std::lock_guard lock(_mutex);
  _sinks[ssrc] = std::move(callback);
}

void FrameForwarder::UnregisterTransformedFrameCallback() {
  std::lock_guard lock(_mutex);
  _callback = nullptr;
}

void FrameForwarder::UnregisterTransformedFrameSinkCallback(uint32_t ssrc) {
  std::lock_guard lock(_mutex);
  _sinks.erase(ssrc);
}

// A sink registered for the frame's SSRC wins over the general callback; with neither, the frame
// is dropped. The local reference keeps the callback alive if it is unregistered during the call.
void FrameForwarder::forward(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback;
  {
    std::lock_guard lock(_mutex);
    auto sink = _sinks.find(frame->GetSsrc());
    callback = sink != _sinks.end() ? sink->second : _callback;
  }
  // Called unlocked: the stack may unregister from within.
  if (callback) callback->OnTransformedFrame(std::move(frame));
}

void SendCryptor::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
  if (!_shared->keys) return forward(std::move(frame));
  rtc::ArrayView<const uint8_t> data = frame->GetData();
  // Nothing to hide in a frame without a byte, and the service's other clients send it as it is.
  if (data.empty()) return forward(std::move(frame));
  std::optional<std::vector<uint8_t>> sealed =
      sealOutgoing(*_shared->keys, _shared->identity(), _shared->keyIndex.load(),
                   std::span<const uint8_t>(data.data(), data.size()), frame_crypto::kAudioHeaderBytes);
  if (!sealed) {
    // No key yet at the outgoing index: nothing leaves in the clear.
    _shared->counts.heldBack.fetch_add(1);
    // Returning destroys the frame, since this function owns it.
    return;
  }
  _shared->counts.encrypted.fetch_add(1);
  frame->SetData(rtc::ArrayView<const uint8_t>(sealed->data(), sealed->size()));
  forward(std::move(frame));
}

void ReceiveCryptor::bind(std::string identity) {
  std::lock_guard lock(_mutex);
  // Compared before the assignment below. Forgetting the state makes the next outcome for the new
  // identity count as a change, even when it is ok; binding the same identity again keeps the
  // state.
  if (identity != _identity) _state.reset();
  _identity = std::move(identity);
}

void ReceiveCryptor::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
  // Silenced frames are dropped before any decryption, so they change neither the counters nor the
  // reported state.
  if (_silenced.load()) return;
  if (!_shared->keys) return forward(std::move(frame));
  std::string identity;
  {
    // Copied so that the lock isn't held during decryption and bind can run meanwhile.
    std::lock_guard lock(_mutex);
    identity = _identity;
  }
  rtc::ArrayView<const uint8_t> data = frame->GetData();
  OpenedFrame opened = openIncoming(*_shared->keys, identity, std::span<const uint8_t>(data.data(), data.size()),
                                    frame_crypto::kAudioHeaderBytes);
  rooms::EncryptionState state = rooms::EncryptionState::ok;
  switch (opened.outcome) {
    case FrameOutcome::played:
      _shared->counts.decrypted.fetch_add(1);
      break;
    case FrameOutcome::missingKey:
      _shared->counts.missingKey.fetch_add(1);
      state = rooms::EncryptionState::missingKey;
      break;
    case FrameOutcome::failed:
      _shared->counts.failed.fetch_add(1);
      state = rooms::EncryptionState::decryptionFailed;
      break;
    case FrameOutcome::refusedClear:
      _shared->counts.refusedClear.fetch_add(1);
      state = rooms::EncryptionState::other;
      break;
    // An empty frame leaves the counters and the last state as they were.
    case FrameOutcome::empty:
      return;
  }
  // Reported on a change only, and only for a track bound to someone.
  bool changed = false;
  if (!identity.empty()) {
    std::lock_guard lock(_mutex);
    // The identity is checked again because bind may have changed it during decryption; a result
    // for the former identity must not become the new one's state. After a fresh bind, the
    // outcomes played, played, failed report ok once and then decryptionFailed.
    if (identity == _identity && _state != state) {
      _state = state;
      changed = true;
    }
  }
  // Called after the lock is released, so the receiver of the report may call bind without
  // deadlocking on this mutex.
  if (changed && _shared->report) _shared->report(identity, state);
  if (opened.outcome != FrameOutcome::played) return;
  frame->SetData(rtc::ArrayView<const uint8_t>(opened.frame.data(), opened.frame.size()));
  forward(std::move(frame));
}

}  // namespace plimo::calls::media
