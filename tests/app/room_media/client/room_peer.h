#pragma once

// One client of a test room: its own room media client, key provider and room over the call media
// module's transport with the stack's test audio device (recording a tone of its own, measuring one
// frequency in what it plays), relayed only, processing off, and a record of what the room told it.
// It subscribes to every remote publication unless told not to.

#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/room_media/native_media_room.h"
#include "app/rooms/room_key_provider.h"

namespace plimo::testing {

inline const std::string kKeyText = "q7Jm0Zr-c2_wXy8LpN4vB6tKd1sHfG3aE9uR5oIiTQ";

// One client in the room: its own client object, key provider and room, and what it was told.
struct Peer : rooms::MediaRoomListener {
  std::string identity;
  int toneHz = 440;
  int listenHz = 440;
  bool withKeys = true;
  bool subscribeAll = true;
  // Whose keys joinRoom sets (itself among them).
  std::vector<std::string> keyHolders{"alice", "bob", "carol", "dave"};
  // Whether joinRoom turns the microphone on.
  bool micOnJoin = true;
  // Sound server devices to record from and play into; when empty, the stack's test audio device.
  std::string microphone;
  std::string speaker;
  std::unique_ptr<room_media::NativeRoomMediaClient> client;
  std::shared_ptr<rooms::RoomKeyProvider> keys;
  std::shared_ptr<room_media::NativeMediaRoom> room;
  std::vector<std::string> events;
  std::map<std::string, rooms::EncryptionState> states;
  std::vector<std::shared_ptr<rooms::MediaPublication>> subscribed;
  std::vector<std::shared_ptr<rooms::MediaPublication>> mutedLocal;
  std::string disconnected;
  std::vector<std::string> speakers;

  bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  double heard() const { return room->transport()->testAudioLevels().toneLevel; }
  room_media::FrameCounts counts() const { return room->transport()->frameCounts(); }

  void take(const std::shared_ptr<rooms::MediaPublication>& publication) {
    if (subscribeAll) async::spawn(publication->setSubscribed(true));
  }
  void onConnected() override { events.push_back("connected"); }
  void onReconnecting() override { events.push_back("reconnecting"); }
  void onReconnected() override { events.push_back("reconnected"); }
  void onDisconnected(const std::string& reason) override { disconnected = reason; }
  void onActiveSpeakers(const std::vector<std::string>& identities) override { speakers = identities; }
  void onParticipantConnected(std::shared_ptr<rooms::MediaParticipant> participant) override {
    events.push_back("joined " + participant->identity());
    for (auto& publication : participant->publications()) take(publication);
  }
  void onParticipantDisconnected(const std::string& who) override { events.push_back("left " + who); }
  void onTrackPublished(std::shared_ptr<rooms::MediaPublication> publication) override {
    if (publication->participantIdentity() != identity) take(publication);
  }
  void onTrackUnpublished(std::shared_ptr<rooms::MediaPublication>) override {}
  void onTrackMuted(std::shared_ptr<rooms::MediaPublication> publication, bool local) override {
    if (local) mutedLocal.push_back(publication);
  }
  void onTrackUnmuted(std::shared_ptr<rooms::MediaPublication>, bool) override {}
  void onTrackSubscribed(std::shared_ptr<rooms::MediaPublication> publication) override {
    subscribed.push_back(publication);
  }
  void onEncryptionState(const std::string& who, rooms::EncryptionState state) override { states[who] = state; }
};


// Joins `room` at `url` with the key text at `index` for each of Peer::keyHolders,
// subscribes to what is there, then turns the microphone on (Peer::micOnJoin). Runs `context` (null:
// the default one) until each step ended; throws what a step threw.
void joinRoom(Peer& peer, const std::string& url, const std::string& room, int index = 1,
              const std::string& keyText = kKeyText, GMainContext* context = nullptr);

}  // namespace plimo::testing
