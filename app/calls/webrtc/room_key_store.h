#pragma once

// The module's frame key store: keys are derived on a thread of their own (the derivation takes
// 100,000 rounds, too long for the loop) in the order they were set, then put in the room's key
// rings, which the cryptors of every transport of the room read.

#include <glib.h>

#include <memory>
#include <string>

#include "app/calls/webrtc/room_frame_keys.h"
#include "app/calls/webrtc/sound_server.h"
#include "app/room_media/room_transport.h"

namespace plimo::calls::media {

class NativeKeyStore final : public room_media::FrameKeyStore {
 public:
  explicit NativeKeyStore(const rooms::KeyProviderOptions& options);
  ~NativeKeyStore() override;

  void setKey(std::string identity, int index, std::string keyText, Done done) override;
  void dispose() override;

  const std::shared_ptr<RoomFrameKeys>& keys() const { return _keys; }

 private:
  GMainContext* _context;
  std::shared_ptr<RoomFrameKeys> _keys;
  bool _disposed = false;
  // Last, so it goes first: a derivation that runs is waited for while the rest is still there.
  SoundWorker _worker;
};

}  // namespace plimo::calls::media
