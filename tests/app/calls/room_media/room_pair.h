#pragma once

// Two room transports of the call media module in one test process, joined straight to each other
// through a private TURN server on the loopback interface: A ("alice") publishes its microphone,
// its publisher's offer goes to B's subscriber and B's answer comes back, candidates are handed
// across once the other side has its remote description. Each side has its own frame keys (or
// none), and B binds what it receives to alice.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/task.h"
#include "app/room_media/room_transport.h"
#include "tests/support/turn_server.h"

namespace plimo::testing {

async::Task<std::string> sdpOf(std::function<void(room_media::SdpDone)> start);
async::Task<void> doneOf(std::function<void(room_media::Done)> start);

struct RoomSide final : room_media::RoomTransportListener {
  std::shared_ptr<room_media::FrameKeyStore> keys;
  std::unique_ptr<room_media::RoomTransport> transport;
  RoomSide* other = nullptr;
  bool ready = false;  // has its remote description: candidates go straight in
  std::vector<std::pair<room_media::PeerRole, room_media::IceCandidate>> held;
  std::map<room_media::PeerRole, std::string> ice;
  std::vector<room_media::RemoteAudio> remotes;
  std::vector<std::pair<std::string, rooms::EncryptionState>> states;
  std::string bindAs;  // the identity a received track is bound to

  void onCandidate(room_media::PeerRole role, room_media::IceCandidate candidate) override;
  void onIceState(room_media::PeerRole role, std::string state) override { ice[role] = state; }
  void onRemoteAudio(room_media::RemoteAudio track) override;
  void onRemoteAudioEnded(room_media::RemoteAudio) override {}
  void onEncryptionState(std::string identity, rooms::EncryptionState state) override {
    states.emplace_back(identity, state);
  }

  void becomeReady();
  bool connected(room_media::PeerRole role) { return ice[role] == "connected" || ice[role] == "completed"; }
  std::optional<rooms::EncryptionState> lastState() const;
  room_media::FrameCounts counts() const { return transport->frameCounts(); }
  // What the test audio device heard of its listening tone.
  double heard() const { return transport->testAudioLevels().toneLevel; }
};

class RoomPair {
 public:
  RoomPair();
  ~RoomPair();

  // Options every side gets: the TURN server, relay only, loopback only.
  room_media::RoomTransportOptions options() const;
  void make(RoomSide& side, bool withKeys, room_media::RoomTransportOptions options);
  void setKey(RoomSide& side, const std::string& identity, int index, const std::string& text);
  // A publishes, offers and is answered; waits for both connections and for B's received track.
  // Fails the test (gtest assertions) when they do not come.
  void connect();
  // The subscriber offered again by the publisher's next offer, as the service does when tracks change.
  void renegotiate(bool iceRestart = false);

  TurnServer turn;
  // What went across in the last negotiation.
  std::string offer;
  std::string answer;
  RoomSide a;
  RoomSide b;
};

}  // namespace plimo::testing
