#pragma once

// Two media engines in one process, each with the stack's test audio device (A records a 440 Hz
// tone and listens for 660 Hz, B the other way round), and one peer on each joined through a TURN
// server with the relay-only policy: the offer and answer go across directly, and candidates are
// handed over once the other side has its remote description, in order.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/calls/call_engine_loader.h"
#include "app/calls/ice_config.h"
#include "tests/support/turn_server.h"

namespace plimo::testing {

inline constexpr int kToneA = 440;
inline constexpr int kToneB = 660;

struct MediaSide {
  std::unique_ptr<calls::WebrtcCallEngine> engine;
  // When set, the peer and the microphone are made through it (an engine around `engine`).
  calls::CallEngine* through = nullptr;
  // When set, the microphone opens with these constraints (openMicWith).
  std::optional<Json> micWith;
  std::unique_ptr<calls::CallPeer> peer;
  calls::MicStream mic;
  std::string iceState = "new";
  std::vector<std::string> iceStates;
  std::vector<Json> candidates;  // gathered, not yet handed over
  bool ready = false;            // has its remote description: candidates go straight in
  std::vector<async::Task<void>> steps;

  bool connected() const { return iceState == "connected" || iceState == "completed"; }
  calls::CallEngine& media() { return through ? *through : *engine; }
};

class TwoPeers {
 public:
  explicit TwoPeers(const TurnServer& turn);
  ~TwoPeers();

  // Makes both peers, attaches both microphones and runs offer, answer and accept. Throws when a
  // step fails; does not wait for ICE.
  async::Task<void> negotiate();
  // A restart offer from A, answered by B, with both configurations set anew first.
  async::Task<void> restart();

  // B's statistics, full or receiver-only.
  Json statsOfB(bool full);

  MediaSide a;
  MediaSide b;
  Json config;

 private:
  void _wire(MediaSide& self, MediaSide& other);
  void _handOver(MediaSide& to, Json candidate);
};

}  // namespace plimo::testing
