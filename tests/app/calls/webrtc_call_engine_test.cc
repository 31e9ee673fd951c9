// The rules of the WebRTC call engine over a fake stack port: what reaches the stack, in which
// order, and what the controller sees. The real stack is exercised in tests/app/calls/media.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/calls/opus_tuning.h"
#include "app/calls/webrtc/later_on_loop.h"
#include "app/calls/webrtc_call_engine.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"

namespace plimo::calls {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::drainPending;
using plimo::testing::runTask;

// Delivers on a later loop turn, as the module does.
void later(std::function<void()> fn) { media::laterOnLoop(g_main_context_get_thread_default(), std::move(fn)); }

// What the fake stack returns for each offer and answer. Tests expect tuneOpus of this text,
// computed and not written out, so they follow changes to the tuning.
const char* kRawSdp =
    "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\na=fingerprint:sha-256 AA\r\n";

// Keeps each enable and disable in order and counts the stops, so a double release shows up.
struct FakeMic : media::MicTrack {
  void setEnabled(bool on) override { enabled.push_back(on); }
  void stop() override { ++stops; }
  std::vector<bool> enabled;
  int stops = 0;
};

// What the stack was asked, and how it answers.
struct Stack {
  // One line per request, in order. Sender switches and closes are kept in active and closes
  // instead, so they do not appear in sequences compared against this list.
  std::vector<std::string> calls;
  std::vector<bool> active;
  // When false, setSendActive still records the flag but reports that the stack did not take it.
  bool takesParameters = true;
  // Encodings read back after a change; empty: the flag just set.
  std::optional<std::vector<bool>> readBack;
  // Text here makes setTrack refuse the microphone; the attempt is logged all the same.
  std::string trackError;
  bool receiverStatsFail = false;
  std::vector<Json> reports;
  // Candidates the stack gathers while it sets the local answer.
  std::vector<Json> gatheredOnAnswer;
  // listen stores the engine's callbacks here so that a test can fire stack events by hand. There
  // is one slot, so a second connection would replace the first one's callbacks.
  std::function<void(Json)> candidate;
  std::function<void(std::string)> iceState;
  int closes = 0;
  // The sound server's devices, and the device a switch to fails.
  std::vector<media::AudioDevice> devices;
  std::string missingDevice;
};

class FakeConnection : public media::RtcConnection {
 public:
  explicit FakeConnection(Stack& stack) : _s(stack) {}
  void listen(std::function<void(Json)> candidate, std::function<void(std::string)> iceState) override {
    _s.candidate = std::move(candidate);
    _s.iceState = std::move(iceState);
  }
  void createOffer(bool restart, media::SdpDone done) override {
    _s.calls.push_back(restart ? "offer restart" : "offer");
    later([done] { done(kRawSdp, ""); });
  }
  void createAnswer(media::SdpDone done) override {
    _s.calls.push_back("answer");
    later([done] { done(kRawSdp, ""); });
  }
  void setLocal(std::string type, std::string sdp, media::Done done) override {
    // A description counts as tuned when tuning it again changes nothing, which relies on tuneOpus
    // giving the same text for its own output.
    _s.calls.push_back("local " + type + (sdp == tuneOpus(sdp) ? " tuned" : " raw"));
    if (type == "answer") {
      // Fired inside the call, before done is even queued, so the engine receives candidates while
      // its answer is still unfinished.
      for (const Json& c : _s.gatheredOnAnswer) _s.candidate(c);
    }
    later([done] { done(""); });
  }
  void setRemote(std::string type, std::string sdp, media::Done done) override {
    _s.calls.push_back("remote " + type);
    later([done] { done(""); });
  }
  void addCandidate(std::optional<std::string> candidate, std::optional<std::string> mid, std::optional<int> index,
                    media::Done done) override {
    // Absent fields are written as a dash, which keeps a missing index apart from index 0.
    _s.calls.push_back("candidate " + candidate.value_or("-") + " " + mid.value_or("-") + " " +
                       (index ? std::to_string(*index) : "-"));
    later([done] { done(""); });
  }
  std::string setConfig(const Json& config) override {
    _s.calls.push_back("config");
    return "";
  }
  bool setSendActive(bool active) override {
    _s.active.push_back(active);
    return _s.takesParameters;
  }
  std::vector<bool> sendEncodings() override {
    // Without an override there is one encoding carrying the last flag set, or false before any.
    // An override that holds an empty list means a sender with no encodings.
    return _s.readBack.value_or(std::vector<bool>{_s.active.empty() ? false : _s.active.back()});
  }
  std::string setTrack(media::MicTrack* track) override {
    _s.calls.push_back(track ? "track" : "no track");
    return _s.trackError;
  }
  void adoptOffered() override { _s.calls.push_back("adopt"); }
  std::string preferRed(bool red) override { return ""; }
  void setRemoteEnabled(bool enabled) override {}
  void stats(bool receiverOnly, media::StatsDone done) override {
    _s.calls.push_back(receiverOnly ? "stats receiver" : "stats all");
    const bool fail = receiverOnly && _s.receiverStatsFail;
    // Copied at the time of the call, so a test that changes the stack afterwards does not alter a
    // reply under way.
    std::vector<Json> reports = _s.reports;
    later([done, fail, reports] { done(reports, fail ? "no receiver stats" : ""); });
  }
  void close() override { ++_s.closes; }

 private:
  Stack& _s;
};

class FakeRtc : public media::RtcEngine {
 public:
  explicit FakeRtc(Stack& stack) : _s(stack) {}
  std::unique_ptr<media::MicTrack> openMic(std::string& error) override {
    _s.calls.push_back("open mic");
    auto mic = std::make_unique<FakeMic>();
    // A plain pointer to a microphone the caller now owns: usable only while that owner lives, and
    // replaced at the next opening.
    lastMic = mic.get();
    return mic;
  }
  std::unique_ptr<media::RtcConnection> connect(const Json& config, std::string& error) override {
    return std::make_unique<FakeConnection>(_s);
  }
  media::TestAudioLevels testAudioLevels() override { return {}; }
  void audioDevices(media::DevicesDone done) override {
    later([done, devices = _s.devices] { done(devices, ""); });
  }
  void setAudioDevice(bool input, std::string id, media::Done done) override {
    _s.calls.push_back((input ? "input " : "output ") + id);
    // Whether the switch fails is decided at the call, not when the reply is delivered.
    later([done, fail = id == _s.missingDevice] { done(fail ? "no such device" : ""); });
  }
  FakeMic* lastMic = nullptr;

 private:
  Stack& _s;
};

class WebrtcCallEngineTest : public ::testing::Test {
 protected:
  WebrtcCallEngineTest() {
    auto rtc = std::make_unique<FakeRtc>(stack);
    // Taken before the move, because the engine owns the fake from then on; the pointer stays good
    // as long as the engine does.
    fake = rtc.get();
    engine = std::make_unique<WebrtcCallEngine>(std::move(rtc));
  }
  std::unique_ptr<CallPeer> newPeer() { return run(engine->newPeer(Json::object())); }
  // Runs the test's own context, where the fake stack answers.
  template <class T>
  T run(async::Task<T> task) {
    // The fakes answer through the thread's default context, so a task run on another one would
    // wait for replies that never come.
    return runTask(std::move(task), scope.context());
  }

  // Members are destroyed in reverse order: the engine goes first, while the stack its fakes refer
  // to and the context are still there.
  ContextScope scope;
  Stack stack;
  FakeRtc* fake = nullptr;
  std::unique_ptr<WebrtcCallEngine> engine;
};

Json candidateOf(const std::string& text) {
  return Json{{"candidate", text}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
}

TEST_F(WebrtcCallEngineTest, CandidatesGatheredWhileAnsweringFollowTheAnswerOnTheNextTurn) {
  auto peer = newPeer();
  std::vector<std::string> seen;
  peer->candidates().connect([&](Json c) { seen.push_back(c["candidate"]); });
  // Two candidates with text, one with empty text and one with no candidate field; only the two
  // with text may come out.
  stack.gatheredOnAnswer = {candidateOf("one"), candidateOf(""), Json{{"sdpMid", "0"}}, candidateOf("two")};

  std::string answer = run(peer->answer("remote offer"));
  EXPECT_EQ(answer, tuneOpus(kRawSdp));
  // The controller sends the answer frame first: nothing has come out yet.
  EXPECT_TRUE(seen.empty());
  drainPending(scope.context());
  // In order; candidates without text never reach the wire.
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));

  // Once the answer is out, a candidate goes straight on.
  stack.candidate(candidateOf("three"));
  // No loop turn is run in between, so this one was passed on inside the stack's own callback.
  EXPECT_EQ(seen.back(), "three");
  // The remote offer is set first, then adoptOffered runs, and only then is the answer created and
  // set, already tuned.
  EXPECT_EQ(stack.calls, (std::vector<std::string>{"remote offer", "adopt", "answer", "local answer tuned"}));
}

TEST_F(WebrtcCallEngineTest, EveryLocalDescriptionIsTunedAndCandidatesReachTheStackAsGiven) {
  auto peer = newPeer();
  // The tuned text is both returned for the wire and set locally, as the log below shows, so the
  // two ends work from the same description.
  EXPECT_EQ(run(peer->offer(true)), tuneOpus(kRawSdp));
  run(peer->accept("remote answer"));
  // A null sdpMid reaches the stack as absent, not as text, and the fractional index 1.9 is cut to
  // 1.
  run(peer->addCandidate(Json{{"candidate", "c"}, {"sdpMid", nullptr}, {"sdpMLineIndex", 1.9}}));
  run(peer->addCandidate(Json{{"candidate", "d"}, {"sdpMid", "0"}, {"sdpMLineIndex", nullptr}}));
  EXPECT_EQ(stack.calls, (std::vector<std::string>{"offer restart", "local offer tuned", "remote answer",
                                                   "candidate c - 1", "candidate d 0 -"}));
}

TEST_F(WebrtcCallEngineTest, TheSenderSendsOnlyWithAMicrophoneAttachedAndUnmuted) {
  auto peer = newPeer();
  // Held from the start: nothing leaves before the microphone.
  EXPECT_EQ(stack.active, (std::vector<bool>{false}));
  MicStream mic = run(engine->openMic());
  run(peer->attachMic(mic));
  EXPECT_EQ(stack.active.back(), true);
  run(peer->setMuted(true));
  EXPECT_EQ(stack.active.back(), false);
  // Muting acts twice: it holds the sender and also disables the track.
  EXPECT_EQ(fake->lastMic->enabled.back(), false);
  run(peer->setMuted(false));
  EXPECT_EQ(stack.active.back(), true);

  // A hold the stack does not carry out is a failure, not a silent send.
  stack.readBack = std::vector<bool>{true};
  try {
    run(peer->setMuted(true));
    ADD_FAILURE() << "a mute the stack ignored passed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "calls: cannot hold the audio sender (1 encodings)");
  }
  // With no encodings to read back, the hold cannot be confirmed, and that is a failure too.
  stack.readBack = std::vector<bool>{};
  EXPECT_THROW(run(peer->setMuted(true)), std::runtime_error);
  // Clears the override so that the next throw can come only from the refused parameters.
  stack.readBack.reset();
  stack.takesParameters = false;
  EXPECT_THROW(run(peer->setMuted(false)), std::runtime_error);
}

TEST_F(WebrtcCallEngineTest, AMicrophoneTheSenderRefusesLeavesTheSenderHeld) {
  auto peer = newPeer();
  MicStream mic = run(engine->openMic());
  stack.trackError = "refused";
  // The stack's error text becomes an exception for the caller.
  EXPECT_THROW(run(peer->attachMic(mic)), std::runtime_error);
  EXPECT_EQ(stack.active.back(), false);
  // Unmuting later does not start a sender without a microphone.
  run(peer->setMuted(false));
  EXPECT_EQ(stack.active.back(), false);
}

TEST_F(WebrtcCallEngineTest, ClosingReleasesOnceAndSilencesThePeer) {
  auto peer = newPeer();
  MicStream mic = run(engine->openMic());
  // Kept separately because lastMic moves on to the second microphone opened below.
  FakeMic* track = fake->lastMic;
  run(peer->attachMic(mic));
  int events = 0;
  peer->iceState().connect([&](std::string) { ++events; });
  peer->candidates().connect([&](Json) { ++events; });
  run(peer->close());
  run(peer->close());
  // The second close does nothing: the connection is closed once and the microphone stopped once.
  EXPECT_EQ(stack.closes, 1);
  EXPECT_EQ(track->stops, 1);
  // The stack may still report after the close, so its callbacks are fired by hand here, and
  // neither may reach the listeners.
  stack.iceState("connected");
  stack.candidate(candidateOf("late"));
  EXPECT_EQ(events, 0);
  // A microphone handed over after the end is only stopped.
  MicStream other = run(engine->openMic());
  run(peer->attachMic(other));
  // lastMic is the second microphone by now; its single stop comes from attachMic on the closed
  // peer.
  EXPECT_EQ(fake->lastMic->stops, 1);
  EXPECT_THROW(run(peer->offer(false)), std::runtime_error);
}

TEST_F(WebrtcCallEngineTest, IceStatesAreReportedAsChangesAndAStepBackFromCompletedIsNone) {
  auto peer = newPeer();
  std::vector<std::string> seen;
  peer->iceState().connect([&](std::string state) { seen.push_back(state); });
  // Ten states go in and seven come out. The repeated connected is dropped, and so are the two
  // that follow completed. The second completed is reported again, although the connected before
  // it was not. After disconnected, connected counts as news once more.
  for (const char* state : {"checking", "connected", "connected", "completed", "connected", "completed",
                            "connected", "disconnected", "checking", "connected"}) {
    stack.iceState(state);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"checking", "connected", "completed", "completed", "disconnected",
                                            "checking", "connected"}));
}

TEST_F(WebrtcCallEngineTest, ReceiverStatisticsThatFailOnceAreNeverAskedAgain) {
  auto peer = newPeer();
  stack.reports = {Json{{"type", "inbound-rtp"}, {"kind", "audio"}, {"packetsReceived", 12}, {"id", "i"}}};
  // Receiver statistics give only the incoming packet count, with no round-trip field.
  EXPECT_EQ(run(peer->stats(false)), (Json{{"packets_in", 12}}));
  stack.receiverStatsFail = true;
  // The receiver request fails and the same call falls back to the full statistics, so the caller
  // sees no error.
  Json stats = run(peer->stats(false));
  EXPECT_EQ(stats["packets_in"], 12);
  EXPECT_TRUE(stats.contains("rtt_ms"));
  run(peer->stats(false));
  // The first call asks the receiver, the second asks the receiver and then everything, and the
  // third goes straight to everything.
  EXPECT_EQ(stack.calls, (std::vector<std::string>{"stats receiver", "stats receiver", "stats all", "stats all"}));
}

TEST_F(WebrtcCallEngineTest, TheMicrophoneOpensOnTheSourceItsConstraintsNameOrOnTheCurrentOne) {
  stack.missingDevice = "gone";
  struct Case {
    const char* constraints;
    std::vector<std::string> calls;
  };
  // An audio value of true names no source, so no switch is made. In a list, entries without a
  // sourceId are passed over until one has it.
  const Case cases[] = {
      {R"({"audio": true, "video": false})", {"open mic"}},
      {R"({"audio": {"optional": [{"sourceId": "desk"}]}, "video": false})", {"input desk", "open mic"}},
      {R"({"audio": {"optional": [{"other": 1}, {"sourceId": "desk"}]}})", {"input desk", "open mic"}},
      // A source that cannot be opened leaves the call the microphone it had.
      {R"({"audio": {"optional": [{"sourceId": "gone"}]}, "video": false})", {"input gone", "open mic"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraints);
    // The cases share one engine and one log, so each starts with an empty list.
    stack.calls.clear();
    MicStream mic = run(engine->openMicWith(Json::parse(c.constraints)));
    EXPECT_TRUE(mic);
    EXPECT_EQ(stack.calls, c.calls);
  }
}

TEST_F(WebrtcCallEngineTest, TheSoundServersDevicesAndSwitchesPassThrough) {
  stack.devices = {{"desk", "audioinput", "Desk"}, {"alpha", "audiooutput", "Alpha"}};
  EXPECT_EQ(run(engine->enumerateDevices()),
            (std::vector<MediaDeviceInfo>{{"desk", "audioinput", "Desk"}, {"alpha", "audiooutput", "Alpha"}}));
  stack.missingDevice = "gone";
  run(engine->setAudioOutputDevice("alpha"));
  // A direct switch reports the missing device, whereas openMicWith goes on with the current
  // microphone.
  EXPECT_THROW(run(engine->setAudioInputDevice("gone")), std::runtime_error);
  // The fake does not log the listing of devices, so only the two switches appear, the failed one
  // included.
  EXPECT_EQ(stack.calls, (std::vector<std::string>{"output alpha", "input gone"}));
}

}  // namespace
}  // namespace plimo::calls
