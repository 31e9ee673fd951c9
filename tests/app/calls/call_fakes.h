/*
 * A test builds a CallSide, which wires one real CallController to a fake engine, a fake system
 * interface and callbacks that append to plain vectors. Whatever the controller does ends up in
 * those vectors, counters and logs, while the test feeds it through connect(), its own methods or
 * the fakes' signals. The engine keeps every FakePeer and hands the controller only a PeerProxy,
 * so what a peer recorded can still be read after the call is over. Tests advance the shared
 * VirtualClock, often by zero, to let the controller's queued work run before they check anything.
 * A CallSide must stay where it was built, because the controller holds pointers to its members.
 */
#pragma once

// A fake media engine, system call interface and relay ticket source for the call controller, all
// completing at once, and a fixture that keeps what the controller sends.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/calls/call_controller.h"
#include "tests/support/context_scope.h"

namespace plimo::calls::testing {

class FakePeer : public CallPeer {
 public:
  explicit FakePeer(std::string fingerprint) : fingerprint(std::move(fingerprint)) {}

  // Each call appends its restart flag, so offers equals the size of offerRestarts and the flags
  // tell in which order plain and restarting offers came.
  async::Task<std::string> offer(bool iceRestart) override {
    ++offers;
    offerRestarts.push_back(iceRestart);
    co_return sdp("offer");
  }
  // answer() and accept() both write remote, so it holds the last description received, whichever
  // side of the call this peer is on.
  async::Task<std::string> answer(std::string offerSdp) override {
    remote = offerSdp;
    co_return sdp("answer");
  }
  async::Task<void> accept(std::string answerSdp) override {
    remote = answerSdp;
    co_return;
  }
  async::Task<void> addCandidate(Json candidate) override {
    added.push_back(candidate);
    co_return;
  }
  async::Task<void> setConfig(Json config) override {
    configs.push_back(config);
    co_return;
  }
  // The requested value is recorded before the possible throw, so reds shows an attempt even when
  // redFails makes it fail.
  async::Task<void> setRed(bool red) override {
    reds.push_back(red);
    if (redFails) throw std::runtime_error("no RED here");
    co_return;
  }
  async::Task<void> setMuted(bool muted) override {
    mutes.push_back(muted);
    co_return;
  }
  // Nothing is recorded here, so a test cannot read the remote mute from the peer.
  async::Task<void> setRemoteMuted(bool muted) override { co_return; }
  async::Task<void> attachMic(MicStream stream) override {
    ++attached;
    co_return;
  }
  async::Task<Json> stats(bool full) override {
    // The conditional yields the counter itself, not a copy, so one increment lands on either
    // fullStats or lightStats.
    ++(full ? fullStats : lightStats);
    // A light sample falls back to 0.0 when fullAnswer has no "packets_in": with {"rtt_ms": 80} it
    // gives {"packets_in": 0.0}.
    co_return full ? fullAnswer : Json{{"packets_in", fullAnswer.value("packets_in", 0.0)}};
  }
  async::Task<void> close() override {
    ++closed;
    co_return;
  }
  sigc::signal<void(std::string)>& iceState() override { return _ice; }
  sigc::signal<void(Json)>& candidates() override { return _candidates; }

  // Builds a small session description with a single Opus audio section. The kind only changes the
  // s= line, so an offer and an answer of one peer carry the same fingerprint. The payload number
  // 111 must be the same in the m= and a=rtpmap lines, as that is what ties the codec to the
  // section.
  std::string sdp(const std::string& kind) const {
    return "v=0\r\ns=" + kind + "\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\na=fingerprint:sha-256 " +
           fingerprint + "\r\n";
  }

  std::string fingerprint;
  std::string remote;
  std::vector<Json> added;
  std::vector<bool> mutes;
  // What a full sample gives; a light one gives its "packets_in".
  Json fullAnswer = Json::object();
  int fullStats = 0;
  int lightStats = 0;
  int offers = 0;
  std::vector<bool> offerRestarts;
  std::vector<bool> reds;
  bool redFails = false;
  // Configurations set after creation; the one a peer was created with is in FakeEngine::configs.
  std::vector<Json> configs;
  int attached = 0;
  int closed = 0;

 private:
  sigc::signal<void(std::string)> _ice;
  sigc::signal<void(Json)> _candidates;
};

// What the controller owns: forwards to a FakePeer the engine keeps, so a test can read a peer after
// the controller released it.
class PeerProxy : public CallPeer {
 public:
  explicit PeerProxy(FakePeer* peer) : _p(peer) {}
  async::Task<std::string> offer(bool iceRestart) override { return _p->offer(iceRestart); }
  async::Task<std::string> answer(std::string offerSdp) override { return _p->answer(std::move(offerSdp)); }
  async::Task<void> accept(std::string answerSdp) override { return _p->accept(std::move(answerSdp)); }
  async::Task<void> addCandidate(Json candidate) override { return _p->addCandidate(std::move(candidate)); }
  async::Task<void> setConfig(Json config) override { return _p->setConfig(std::move(config)); }
  async::Task<void> setRed(bool red) override { return _p->setRed(red); }
  async::Task<void> setMuted(bool muted) override { return _p->setMuted(muted); }
  async::Task<void> setRemoteMuted(bool muted) override { return _p->setRemoteMuted(muted); }
  async::Task<void> attachMic(MicStream stream) override { return _p->attachMic(std::move(stream)); }
  async::Task<Json> stats(bool full) override { return _p->stats(full); }
  async::Task<void> close() override { return _p->close(); }
  // Both signals belong to the FakePeer, so a test emits on the peer and slots connected through
  // the proxy are called.
  sigc::signal<void(std::string)>& iceState() override { return _p->iceState(); }
  sigc::signal<void(Json)>& candidates() override { return _p->candidates(); }

 private:
  // Not owned. It stays valid as long as the FakeEngine, which never removes a peer from _owned.
  FakePeer* _p;
};

class FakeEngine : public CallEngine {
 public:
  async::Task<MicStream> openMic() override {
    // Counted before the possible throw, so a refused microphone leaves micsOpened at 1 and
    // micsClosed at 0.
    ++micsOpened;
    if (micFails) throw std::runtime_error("no microphone");
    co_return std::make_shared<CallStream>();
  }
  async::Task<std::unique_ptr<CallPeer>> newPeer(Json config) override {
    configs.push_back(config);
    // The number is taken before the peer is added to peers, so it starts at 0: an engine with
    // fingerprint "0A:0B" makes "0A:0B:0", then "0A:0B:1". This lets a test tell the descriptions
    // of two peers apart.
    _owned.push_back(std::make_unique<FakePeer>(fingerprint + ":" + std::to_string(peers.size())));
    peers.push_back(_owned.back().get());
    co_return std::make_unique<PeerProxy>(peers.back());
  }
  async::Task<void> closeMic(MicStream stream) override {
    ++micsClosed;
    co_return;
  }

  std::string fingerprint = "AA:BB";
  bool micFails = false;
  int micsOpened = 0;
  int micsClosed = 0;
  std::vector<Json> configs;
  std::vector<FakePeer*> peers;

 private:
  // Holding the peers by pointer keeps the addresses in peers and in the proxies valid when this
  // vector grows.
  std::vector<std::unique_ptr<FakePeer>> _owned;
};

// Reports of different kinds go into one log as short strings, so a test can compare their order
// as well as their content.
class FakeNative : public NativeCalls {
 public:
  sigc::signal<void(const NativeCallAction&)>& actions() override { return actionSignal; }
  // Taking empties the slot, so a waiting token is handed over once and a second call gets
  // nullopt. takePendingCall() works the same way.
  std::optional<VoipToken> takeVoipToken() override { return std::exchange(token, std::nullopt); }
  std::optional<PendingNativeCall> takePendingCall() override { return std::exchange(pending, std::nullopt); }
  void reportIncoming(const CallInfo& call) override { log.push_back("incoming " + call.callId); }
  void reportOutgoing(const CallInfo& call) override { log.push_back("outgoing " + call.callId); }
  void reportAnswering(const std::string& id) override { log.push_back("answering " + id); }
  void reportConnected(const std::string& id) override { log.push_back("connected " + id); }
  // The suffix appears only for a local end: "ended p2 busy" against "ended p2 busy local".
  void reportEnded(const std::string& id, std::string_view reason, bool local) override {
    log.push_back("ended " + id + " " + std::string(reason) + (local ? " local" : ""));
  }
  void setMuted(const std::string& id, bool muted) override { log.push_back("muted " + id); }
  void clearMissedCalls() override {}
  void dispose() override { log.push_back("dispose"); }
  bool ownsCallAudio() const override { return false; }

  std::vector<std::string> log;
  sigc::signal<void(const NativeCallAction&)> actionSignal;
  std::optional<VoipToken> token;
  std::optional<PendingNativeCall> pending;
};

// The "type" of each frame, in order.
inline std::vector<std::string> typesOf(const std::vector<Json>& frames) {
  std::vector<std::string> out;
  for (const Json& f : frames) out.push_back(f["type"].get<std::string>());
  return out;
}

// One controller on a virtual clock with fakes around it.
class CallSide {
 public:
  // Without `send`, frames are kept in `sent` while the fake socket is up.
  CallSide(async::VirtualClock& clock, std::string deviceId, std::string fingerprint,
           std::function<void(const Json&)> send = nullptr)
      : tickets([&clock]() -> async::Task<TurnTicket> {
          TurnTicket ticket;
          ticket.iceServers = {Json{{"urls", "turn:127.0.0.1:3478"}, {"username", "u"}, {"credential", "c"}}};
          // A ticket lasts 600000 ms, ten minutes, counted on the virtual clock from the moment it
          // is asked for, so a test can make it expire by advancing the clock.
          ticket.expiresAt = *instantFromMs(clock.wallMs() + 600000);
          co_return ticket;
        }, clock) {
    engine.fingerprint = std::move(fingerprint);
    CallController::Deps deps;
    deps.checkLine = [this] { ++lineChecks; };
    deps.deviceId = std::move(deviceId);
    deps.engine = &engine;
    deps.native = &native;
    // Read at each call, so a test can change roomBusy while the controller is running.
    deps.roomBusy = [this] { return roomBusy; };
    deps.reportCall = [this](std::string id, std::optional<Json> quality,
                             std::optional<int64_t> rating) -> async::Task<void> {
      reports.push_back(Report{id, quality, rating});
      co_return;
    };
    // A set draw is returned as it is, without regard to the bounds. Unset, the result is one
    // above the lower bound, so 1 for a range starting at 0.
    deps.random = [this](int64_t low, int64_t) { return draw.value_or(low + 1); };
    deps.registerVoipToken = [this](const std::string& token, const std::string& env) {
      registered.push_back(token + " " + env);
    };
    deps.removeDevice = [this](const std::string& token) { removed.push_back(token); };
    // A passed send replaces the recording lambda completely: online is then not consulted, sent
    // stays empty and take() returns nothing.
    deps.send = send ? std::move(send) : [this](const Json& frame) {
      if (online) sent.push_back(frame);
    };
    deps.tickets = &tickets;
    // The controller is built last, once the engine has its fingerprint and the callbacks are
    // filled in. It is also declared after engine, native and tickets, so it is destroyed before
    // the objects it points to.
    controller = std::make_unique<CallController>(clock, std::move(deps));
  }

  // Leaves sent empty, so the next check sees only the frames sent since this one.
  std::vector<Json> take() { return std::exchange(sent, {}); }
  // Like the socket: frames sent while it is down are lost.
  void connect(bool up) {
    // A repeated state is ignored, so the controller hears only of changes and helpers may call
    // connect(true) more than once.
    if (online == up) return;
    // Set before the controller is told, so that frames it sends from within socketState(true) are
    // kept, and those sent from within socketState(false) are lost.
    online = up;
    controller->socketState(up);
  }

  FakeEngine engine;
  FakeNative native;
  TurnTickets tickets;
  std::unique_ptr<CallController> controller;
  std::vector<Json> sent;
  struct Report {
    std::string callId;
    std::optional<Json> quality;
    std::optional<int64_t> rating;
  };
  std::vector<Report> reports;
  std::vector<std::string> registered;
  std::vector<std::string> removed;
  // The secure random draw for the rating offer; unset never offers it.
  std::optional<int64_t> draw;
  bool online = false;
  bool roomBusy = false;
  int lineChecks = 0;
};

}  // namespace plimo::calls::testing
