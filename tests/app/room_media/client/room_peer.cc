/*
 * Brings one test client into a room, running each asynchronous step to its end before starting
 * the next. Keys, listener and key index are in place before connecting, and audio devices are
 * chosen before the microphone is turned on. What the client learns afterwards reaches the Peer
 * through its listener methods.
 */
#include "tests/app/room_media/client/room_peer.h"

#include <stdexcept>
#include <utility>

#include "app/async/deferred.h"
#include "tests/support/loop_until.h"
#include "tests/support/room_media_double.h"

namespace plimo::testing {

void joinRoom(Peer& peer, const std::string& url, const std::string& room, int index, const std::string& keyText,
              GMainContext* context) {
  room_media::MediaRoomSettings settings;
  // Holds a reference to peer, so peer must stay at its address for as long as the client may call
  // this.
  settings.tuneTransport = [&peer](room_media::RoomTransportOptions& options) {
    // The microphone alone decides this; a speaker set without one still leaves the test audio
    // device on.
    options.testAudio = peer.microphone.empty();
    options.toneHz = peer.toneHz;
    options.listenHz = peer.listenHz;
    options.relayOnly = true;
    // Processing could weaken the steady tones whose levels the tests measure.
    options.echoCancellation = options.noiseSuppression = options.autoGainControl = false;
  };
  peer.client = std::make_unique<room_media::NativeRoomMediaClient>(settings);
  rooms::MediaRoomOptions options;
  if (peer.withKeys) {
    const rooms::KeyProviderOptions keyOptions;
    std::shared_ptr<rooms::FrameKeyProvider> native = runTask(peer.client->createKeyProvider(keyOptions), context);
    peer.keys = std::make_shared<rooms::RoomKeyProvider>(native, keyOptions, peer.identity, [] { return 1u; });
    for (const std::string& who : peer.keyHolders) runTask(peer.keys->setKey(who, index, keyText), context);
    options.keys = peer.keys;
  }
  peer.room = std::dynamic_pointer_cast<room_media::NativeMediaRoom>(peer.client->createRoom(options));
  peer.room->setListener(&peer);
  if (peer.withKeys) runTask(peer.room->setKeyIndex(index), context);
  rooms::ConnectOptions connect;
  // Leaves subscribing to Peer::take, which respects subscribeAll.
  connect.autoSubscribe = false;
  runTask(peer.room->connect(url, roomMediaToken(peer.identity, room), connect), context);
  for (const auto& [input, device] : {std::pair{true, peer.microphone}, std::pair{false, peer.speaker}}) {
    if (device.empty()) continue;
    // Turns the callback into something to wait for; an empty error means success, and other text
    // is thrown from runTask.
    async::Deferred<void> chosen;
    peer.room->transport()->setAudioDevice(input, device, [chosen](std::string error) mutable {
      if (error.empty()) {
        chosen.resolve();
      } else {
        chosen.reject(std::make_exception_ptr(std::runtime_error(error)));
      }
    });
    runTask(chosen.wait(), context);
  }
  // Covers publications already present; later ones come through the listener.
  for (auto& participant : peer.room->remoteParticipants()) {
    for (auto& publication : participant->publications()) peer.take(publication);
  }
  if (peer.micOnJoin) runTask(peer.room->setMicrophoneEnabled(true), context);
}

}  // namespace plimo::testing
