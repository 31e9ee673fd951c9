// The voice chat driver over fakes: a scripted recorder under the real microphone, the real cue
// player on a scripted libmpv player, and links that record what the driver asks of the
// application. Time is virtual throughout.

#include "app/voice_chat/voice_chat_driver.h"

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/voice_chat/pcm16.h"
#include "app/voice_chat/voice_chat_background.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "tests/app/voice_chat/voice_chat_fakes.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace plimo::voice_chat {
namespace {

using plimo::testing::ContextScope;
namespace testing = plimo::voice_chat::testing;
using plimo::testing::runTask;
using voice::testing::FakeMpvPlayer;

// These tests run a real VoiceChatDriver in virtual time, with its microphone, cue player and
// application links ending in scripted objects. DriverTest builds the parts and owns them. A test
// usually calls connect() to get past the ring and the connected cue, then pushes audio through
// the recorder callbacks or hands the driver server messages. Results are read from the driver's
// view, from what FakeLinks recorded and from the files the cue player loaded. Nothing moves by
// itself: the test advances the clock, ends each cue and resolves each reading.
constexpr int64_t kBot = 42;

// A recorder whose stream opens at once, or only once the test lets it.
struct Stream {
  bool hang = false;
  // Set by an open that hangs. The test resolves it to let that open return.
  std::optional<async::Deferred<void>> opening;
  int opens = 0, stops = 0;
  voice::RecorderEvents events;
};

// The microphone owns its backend, so the backend keeps only a reference to the fixture's Stream.
// That way a test can still set `hang` and read the counts after handing the backend over.
class StreamBackend final : public voice::RecordPackageBackend {
 public:
  explicit StreamBackend(Stream& s) : _s(s) {}
  async::Task<bool> hasPermission(bool) override { co_return true; }
  async::Task<bool> isEncoderSupported(voice::AudioEncoder) override { co_return true; }
  async::Task<void> start(voice::RecordConfig, std::filesystem::path) override { co_return; }
  async::Task<void> startStream(voice::RecordConfig) override {
    ++_s.opens;
    if (_s.hang) {
      _s.opening = async::Deferred<void>();
      // The coroutine waits on its own copy, because a later open would replace the one in the
      // Stream. Resolving the Stream's Deferred wakes this copy too.
      async::Deferred<void> wait = *_s.opening;
      co_await wait.wait();
    }
  }
  async::Task<void> pause() override { co_return; }
  async::Task<void> resume() override { co_return; }
  async::Task<std::optional<std::filesystem::path>> stop() override {
    ++_s.stops;
    co_return std::nullopt;
  }
  async::Task<void> cancel() override { co_return; }
  async::Task<void> dispose() override { co_return; }
  // Keeps the microphone's callbacks, so that feed() can push samples as the recorder would.
  void listen(voice::RecorderEvents events) override { _s.events = std::move(events); }

 private:
  Stream& _s;
};

// One reading the driver asked for. The test calls `window` with a segment count to learn which
// part would be read, and resolves `done` to end the reading.
struct SpeakCall {
  int64_t messageId;
  SpeechWindow window;
  async::Deferred<void> done;
};

class FakeLinks : public VoiceChatLinks {
 public:
  // Client ids follow the order of sending: the first clip is "c1", the second "c2". Tests use
  // these ids as literals, one of them even before the clip is sent.
  async::Task<std::string> sendClip(int64_t, voice::RecordedClip clip) override {
    clips.push_back(clip);
    co_return "c" + std::to_string(clips.size());
  }
  async::Task<void> speak(int64_t, int64_t messageId, SpeechWindow window) override {
    speaks.push_back(SpeakCall{messageId, std::move(window), async::Deferred<void>()});
    // Copied out before the wait, since another speak() may grow the vector and move its elements
    // while this coroutine is suspended.
    async::Deferred<void> done = speaks.back().done;
    co_await done.wait();
  }
  void say(const std::string& text) override { notices.push_back(text); }
  async::Task<void> pauseSpeaking() override { co_return; }
  async::Task<void> resumeSpeaking() override { co_return; }
  async::Task<void> stopSpeaking() override {
    ++stops;
    co_return;
  }
  void flushOutbox() override {}
  int readingSegment() const override { return segment; }
  sigc::signal<void(bool)>& audible() override { return _audible; }
  void setRoute(VoiceRoute) override {}
  // The count goes up when silence is asked for and down when the returned function runs, so 1
  // means silenced and 0 means given back. A second release would show as -1.
  std::function<void()> silenceNotifications() override {
    ++silenced;
    return [this] { --silenced; };
  }
  bool clipFailed(const std::string& clientId) const override { return failed.count(clientId) > 0; }

  std::vector<voice::RecordedClip> clips;
  std::vector<SpeakCall> speaks;
  std::vector<std::string> notices;
  // Client ids the outbox is to report as failed. A test fills this and then calls outboxChanged()
  // to make the driver look.
  std::set<std::string> failed;
  int stops = 0;
  int segment = 0;
  int silenced = 0;
  sigc::signal<void(bool)> _audible;
};

// One frame whose samples alternate between plus and minus one amplitude, so peak and RMS level
// agree. At -20 dBFS the amplitude is 32768 * 0.1, cut to 3276; at -60 it is 32. Keep `dbfs` below
// 0, as 32768 does not fit a positive int16_t.
std::string frameAt(double dbfs) {
  const int amplitude = static_cast<int>(32768 * std::pow(10.0, dbfs / 20));
  std::string out(kFrameBytes, '\0');
  for (int i = 0; i < kFrameBytes / 2; ++i) {
    const int16_t v = static_cast<int16_t>(i % 2 ? amplitude : -amplitude);
    // Low byte first: the stream is little-endian 16-bit PCM.
    out[2 * i] = static_cast<char>(v & 0xff);
    out[2 * i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  return out;
}

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() : files(home.cache() / "voice", clock) {
    // With no speech model, loudness alone decides what is speech, so the levels given to feed()
    // settle it. The factory is global, which is why the destructor puts the real one back.
    makeSpeechModel = [] { return std::unique_ptr<SpeechModel>(); };
    for (VoiceSound s : {VoiceSound::sent, VoiceSound::tick, VoiceSound::waiting, VoiceSound::rest, VoiceSound::ring,
                         VoiceSound::connected, VoiceSound::incoming, VoiceSound::ended}) {
      // Each cue gets a small placeholder file at its asset path. The scripted player decodes
      // nothing, so the content does not matter to the tests.
      const auto path = root() / cueAsset(s, std::nullopt);
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << "OggS";
    }
    AssetCues::Options options;
    options.assetRoot = root();
    options.makePlayer = testing::fakeCuePlayers(mpv, root());
    cues = std::make_unique<AssetCues>(clock, std::move(options));
    mic = std::make_unique<VoiceChatMic>(clock, files, std::make_unique<StreamBackend>(stream), nullptr);
  }
  // Closing work can wait on timers, such as the 1.5 s for an ended tone that never reports its
  // end. Virtual time has to move past them between starting dispose() and running it to its end,
  // or the task would wait forever.
  ~DriverTest() override {
    if (driver) {
      auto disposing = driver->dispose();
      clock.advance(async::Millis(3000));
      runTask(std::move(disposing), scope.context());
    }
    makeSpeechModel = [] { return loadSpeechModel(); };
  }

  // Builds the driver without starting it, so a test can choose settings or attach listeners
  // first. `ended` counts the driver's calls to its end callback.
  void make(VoiceChatDriver::Settings settings = {}) {
    driver = std::make_unique<VoiceChatDriver>(clock, kBot, "Bot", links, *mic, *cues, output, settings,
                                               [this] { ++ended; });
  }
  std::filesystem::path root() const { return home.root() / "bundle"; }
  // File name of the cue loaded last, or an empty string if none was loaded. It tells what was
  // started, not whether it still sounds.
  std::string lastCue() const {
    if (mpv.loads.empty()) return "";
    return std::filesystem::path(mpv.loads.back().at(0).url).filename().string();
  }
  int cueCount(const std::string& name) const {
    int n = 0;
    for (const auto& l : mpv.loads) n += std::filesystem::path(l.at(0).url).filename() == name;
    return n;
  }
  // Reports the end of the playing cue as libmpv would, then lets the work waiting for it run. A
  // scripted cue never ends by itself.
  void endCue() {
    if (mpv.listener) mpv.listener->onEnded(0, voice::MpvEnd::eof, "");
    clock.drain();
  }
  void advance(int64_t ms) { clock.advance(async::Millis(ms)); }
  // Rings, connects and lets the connected cue end: the session listens.
  void connect() {
    make();
    driver->start();
    advance(1600);
    ASSERT_TRUE(driver->connected());
    endCue();
    advance(300);  // a call tone holds its end
    ASSERT_TRUE(driver->connectedAt());
    ASSERT_EQ(driver->view().state, VoiceChatState::listening);
  }
  // Each frame is 50 ms of audio, but the virtual clock does not move: the detector sees time pass
  // by the frames, while timers need advance(). Frames are dropped if no samples callback is set.
  void feed(int frames, double dbfs) {
    const std::string frame = frameAt(dbfs);
    for (int i = 0; i < frames; ++i) {
      if (stream.events.samples) stream.events.samples(frame);
    }
  }
  // One sentence of `loudFrames` x 50 ms, finished and handed to the links.
  void sentence(int loudFrames) {
    const size_t before = links.clips.size();
    advance(500);  // past the output guard's tail of the last cue
    feed(10, -60);
    feed(loudFrames, -20);
    // 30 frames are 1500 ms of silence, more than the 1200 ms that end an utterance.
    feed(30, -60);
    // Feeding moved no timers, so the clock is advanced for the finished sentence to reach the
    // links.
    advance(1500);
    ASSERT_EQ(links.clips.size(), before + 1);
  }
  // The server's copy of a sent clip. It carries no client id, only the duration and waveform, so
  // these are what the driver has to match it by.
  ChatMessage echoOf(int64_t id, const voice::RecordedClip& clip) {
    ChatMessage m;
    m.id = id;
    m.botId = kBot;
    ChatFile f;
    f.kind = "voice";
    f.voice = VoiceInfo{};
    f.voice->durationMs = clip.durationMs;
    f.voice->waveform = clip.waveform;
    m.file = f;
    return m;
  }
  ChatMessage reply(int64_t id, std::string text) { return testing::botReply(kBot, id, std::move(text)); }

  // Members are destroyed in reverse order: the driver goes first, then the microphone and the
  // cues, and only then the links, stream, player script and clock they refer to. Keep new members
  // in an order that holds this.
  ContextScope scope;
  plimo::testing::TempHome home;
  async::VirtualClock clock;
  voice::VoiceClipFiles files;
  FakeMpvPlayer::Shared mpv;
  Stream stream;
  FakeLinks links;
  voice::AppAudioOutput output;
  std::unique_ptr<AssetCues> cues;
  std::unique_ptr<VoiceChatMic> mic;
  std::unique_ptr<VoiceChatDriver> driver;
  int ended = 0;
};

TEST_F(DriverTest, TheCallConnectsAtTheEndOfTheFirstRingCycleAndKeepsTheRingsMicrophone) {
  make();
  driver->start();
  EXPECT_TRUE(driver->calling());
  EXPECT_EQ(lastCue(), "bright_ring.ogg");
  EXPECT_EQ(driver->view().state, VoiceChatState::idle);
  // One millisecond short of the cycle, then the last one: the pair pins the connection to exactly
  // 1600 ms.
  advance(1599);
  EXPECT_FALSE(driver->connected()) << "the ring still sounds";
  advance(1);
  EXPECT_TRUE(driver->connected());
  EXPECT_EQ(lastCue(), "bright_connected_r2.ogg");
  EXPECT_EQ(driver->view().state, VoiceChatState::idle) << "the connected cue plays";
  endCue();
  advance(300);
  EXPECT_TRUE(driver->connectedAt());
  EXPECT_EQ(driver->view().state, VoiceChatState::listening);
  EXPECT_EQ(stream.opens, 1) << "the microphone opened during the ring stays open";
  EXPECT_EQ(links.silenced, 1);
}

TEST_F(DriverTest, ARingThatEndsEarlyConnects1500MsAfterItBeganToSound) {
  make();
  driver->start();
  advance(1000);
  endCue();
  // The ring ended at 1000 ms, so 499 more make 1499 and the next one reaches the 1500 ms minimum.
  advance(499);
  EXPECT_FALSE(driver->connected());
  advance(1);
  EXPECT_TRUE(driver->connected());
}

TEST_F(DriverTest, AMicrophoneThatNeverOpensAsksForATapAfterTenCyclesAndATapConnects) {
  stream.hang = true;
  make();
  driver->start();
  // Ten cycles of 1600 ms while the open still hangs. After the tenth the driver stops calling and
  // waits for a tap.
  for (int i = 0; i < 10; ++i) advance(1600);
  EXPECT_EQ(driver->ringCount(), 10);
  ASSERT_FALSE(links.notices.empty());
  EXPECT_EQ(links.notices.back(), "Micro không nghe được — chạm để thử lại");
  EXPECT_TRUE(driver->waitsForTap());
  EXPECT_FALSE(driver->calling());
  // Remembered so that the tap can be shown to connect within 10 ms without loading the ring a
  // tenth and one time more.
  const int rings = cueCount("bright_ring.ogg");
  // The recorder gives up its late open (as the real one does after its open limit).
  stream.hang = false;
  stream.opening->resolve();
  clock.drain();
  driver->tap();
  advance(10);
  EXPECT_TRUE(driver->connected());
  EXPECT_EQ(cueCount("bright_ring.ogg"), rings) << "no ring again";
}

TEST_F(DriverTest, SpeechBeforeTheConnectionFeedsNothing) {
  make();
  driver->start();
  // A complete sentence, quiet, loud and quiet again, is spoken while the ring still sounds. The
  // later wait of 2000 ms gives a wrongly kept clip time to show up.
  feed(10, -60);
  feed(20, -20);
  feed(30, -60);
  advance(1600);
  endCue();
  advance(2000);
  EXPECT_TRUE(links.clips.empty());
  EXPECT_EQ(driver->view().state, VoiceChatState::listening);
}

// The panel reads "Đang nghe..." while the connected cue plays: a hold pressed then takes the sentence
// said once the conversation begins; a hold let go before it takes nothing.
TEST_F(DriverTest, AHoldPressedWhileTheConnectedCuePlaysTakesTheSentenceThatFollows) {
  for (const bool letGoEarly : {false, true}) {
    SCOPED_TRACE(letGoEarly ? "let go during the cue" : "held through the cue");
    // The second round starts over with a new driver on the same microphone, so the old driver has
    // to go first.
    driver.reset();
    links.clips.clear();
    VoiceChatDriver::Settings settings;
    settings.holdToTalk = true;
    make(settings);
    driver->start();
    advance(1600);
    ASSERT_TRUE(driver->connected());
    ASSERT_FALSE(driver->connectedAt()) << "the connected cue still plays";
    driver->holdDown();
    if (letGoEarly) driver->holdUp();
    endCue();
    advance(300);
    ASSERT_TRUE(driver->connectedAt());
    advance(500);
    feed(10, -60);
    feed(20, -20);
    // Only 500 ms of silence, too little to end the sentence by itself. Letting go of the hold is
    // what finishes it, and in the early round no hold is left to take it.
    feed(10, -60);
    driver->holdUp();
    advance(1500);
    EXPECT_EQ(links.clips.size(), letGoEarly ? 0u : 1u);
  }
}

TEST_F(DriverTest, EchoesInTheOtherOrderSettleToTheirOwnClips) {
  connect();
  sentence(20);
  sentence(30);
  // The ten extra loud frames make the second clip 500 ms longer. With equal durations the echoes
  // would be harder to tell apart and the test would prove less.
  ASSERT_NE(links.clips[0].durationMs, links.clips[1].durationMs);
  // No server message comes with these deliveries, so neither clip has a server id until its echo
  // arrives.
  driver->delivered("c1", std::nullopt);
  driver->delivered("c2", std::nullopt);
  driver->serverMessage(echoOf(502, links.clips[1]), false);
  EXPECT_EQ(driver->matchedIdOf("c2"), 502);
  EXPECT_EQ(driver->matchedIdOf("c1"), std::nullopt);
  driver->serverMessage(echoOf(501, links.clips[0]), false);
  EXPECT_EQ(driver->matchedIdOf("c1"), 501);
  EXPECT_EQ(driver->view().state, VoiceChatState::waitingBot);
}

TEST_F(DriverTest, ADeliveryBeforeTheClientIdIsKnownIsAppliedWhenItIs) {
  connect();
  ChatMessage server;
  server.id = 700;
  server.botId = kBot;
  // The delivery overtakes the send: no clip exists yet, but the first one will be given "c1". The
  // driver must keep the message until that id turns up.
  driver->delivered("c1", server);
  sentence(20);
  EXPECT_EQ(driver->matchedIdOf("c1"), 700);
}

TEST_F(DriverTest, AFailedThenDeliveredClipCountsAsFailedOnce) {
  connect();
  sentence(20);
  sentence(30);
  EXPECT_EQ(driver->view().state, VoiceChatState::sending);
  links.failed = {"c1"};
  driver->outboxChanged();
  // The second report brings nothing new. If it counted "c1" again, both clips would seem settled
  // and the state would leave `sending` while "c2" is still under way.
  driver->outboxChanged();
  EXPECT_EQ(driver->view().notice, VoiceChatNotice::sendFailed);
  EXPECT_EQ(driver->view().state, VoiceChatState::sending) << "one of two in flight failed";
  ChatMessage server;
  server.id = 800;
  server.botId = kBot;
  // "c1" has already left the count of clips in flight by failing, so its late delivery must not
  // take "c2" off as well.
  driver->delivered("c1", server);
  EXPECT_EQ(driver->view().state, VoiceChatState::sending) << "the failed one was counted already";
  ChatMessage second = server;
  second.id = 801;
  driver->delivered("c2", second);
  EXPECT_EQ(driver->view().state, VoiceChatState::waitingBot);
}

// A reply's segment count, the window the driver should answer with, and whether the rest cue
// should follow the reading.
struct WindowCase {
  int segments;
  std::pair<int, int> window;
  bool rest;
};

// DriverTest already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class DriverWindowTest : public DriverTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(DriverWindowTest, ShortRepliesAreReadWholeLongOnesForThreeSegmentsThenTheRestCue) {
  const WindowCase& c = GetParam();
  connect();
  driver->serverMessage(reply(10, "Xin chào. Đây là câu trả lời."), false);
  ASSERT_EQ(links.speaks.size(), 1u);
  EXPECT_EQ(links.speaks[0].window(c.segments), c.window);
  EXPECT_EQ(links.speaks[0].window(c.segments), c.window) << "asked once";
  links.speaks[0].done.resolve();
  clock.drain();
  // Checks both ways: the rest cue must play after a shortened reading and must not play after a
  // whole one.
  EXPECT_EQ(lastCue() == "rest_vi.ogg", c.rest);
  if (c.rest) {
    EXPECT_EQ(driver->view().state, VoiceChatState::speaking) << "the rest cue is part of the reading";
    endCue();
  }
  EXPECT_EQ(driver->view().state, VoiceChatState::listening);
}

// The cases sit on both sides of the limit: 4 segments are read whole as {0, 4}, while 5 and 7
// both stop at {0, 3}.
INSTANTIATE_TEST_SUITE_P(Segments, DriverWindowTest,
                         ::testing::Values(WindowCase{4, {0, 4}, false}, WindowCase{5, {0, 3}, true},
                                           WindowCase{7, {0, 3}, true}),
                         [](const auto& info) { return std::to_string(info.param.segments) + "Segments"; });

TEST_F(DriverTest, TheDetectorLeavesTheBotSpeakingMode400MsAfterTheLastSound) {
  connect();
  advance(1000);
  driver->serverMessage(reply(10, "Xin chào."), false);
  ASSERT_EQ(links.speaks.size(), 1u);
  EXPECT_TRUE(mic->vad().speaking());
  links.speaks[0].done.resolve();
  clock.drain();
  endCue();  // the tick after the reading
  // Counted from the end of the tick, not from the end of the reading: still in the mode at 399
  // ms, out of it at 400.
  advance(399);
  EXPECT_TRUE(mic->vad().speaking());
  advance(1);
  EXPECT_FALSE(mic->vad().speaking());
}

TEST_F(DriverTest, WithoutAutoreadEveryReplyCountsAsReadWithoutSound) {
  // The settings are given by position, so a change in the order of the fields changes what this
  // test sets.
  make({false, true, false, 1200});
  driver->start();
  advance(1600);
  endCue();
  advance(300);
  driver->serverMessage(reply(10, "Xin chào."), false);
  clock.drain();
  EXPECT_TRUE(links.speaks.empty());
  EXPECT_EQ(driver->view().state, VoiceChatState::listening);
}

TEST_F(DriverTest, TypingShowsForSevenSecondsAndAReplyClearsIt) {
  connect();
  driver->botTyping(kBot, "");
  // An empty typing text is shown as an ellipsis, while a given text would be the status itself.
  EXPECT_EQ(driver->view().botStatus, "…");
  advance(6999);
  EXPECT_EQ(driver->view().botStatus, "…");
  advance(1);
  EXPECT_EQ(driver->view().botStatus, "");
  driver->botTyping(kBot, "đang nghĩ");
  // No time passes here, so it is the reply and not the seven-second timer that clears the status.
  driver->serverMessage(reply(11, "Đây."), false);
  EXPECT_EQ(driver->view().botStatus, "");
}

TEST_F(DriverTest, EndPlaysTheEndedToneAndCallsBackOnceAfterTheListeners) {
  connect();
  std::vector<std::string> order;
  sigc::connection watching = driver->signalChanged().connect([&] {
    if (driver->finished()) order.push_back("notified");
  });
  driver->end();
  EXPECT_TRUE(driver->finished());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(order, std::vector<std::string>{"notified"});
  clock.drain();
  EXPECT_EQ(lastCue(), "bright_ended_r2.ogg");
  EXPECT_EQ(links.silenced, 0);
  driver->end();
  EXPECT_EQ(ended, 1);
  // The listener captures locals by reference, and the fixture disposes the driver after they are
  // gone, so it must not stay connected.
  watching.disconnect();
}

TEST_F(DriverTest, NetworkReportsFeedOnlyChanges) {
  connect();
  driver->network(false);
  // The repeated report must leave the state as it is, and one `true` must be enough to undo both.
  driver->network(false);
  EXPECT_EQ(driver->view().state, VoiceChatState::offline);
  driver->network(true);
  EXPECT_EQ(driver->view().state, VoiceChatState::listening);
}

TEST_F(DriverTest, TheBackgroundReportsTheSpeakerAndDetachesOnce) {
  make();
  auto background = VoiceChatBackground::platform(clock);
  int releases = 0;
  // Stands in for the platform's release step, so that the test can count how often it runs.
  background->release = [&releases]() -> async::Task<void> {
    ++releases;
    co_return;
  };
  int changes = 0;
  sigc::connection counting = driver->signalChanged().connect([&] { ++changes; });
  runTask(background->attach(*driver), scope.context());
  EXPECT_EQ(driver->route(), VoiceRoute::speaker);
  EXPECT_TRUE(driver->routes().empty());
  EXPECT_EQ(changes, 1);
  auto first = background->detach();
  // Asked for before the first detach is run to its end. Both tasks must finish, with one release
  // between them.
  auto second = background->detach();
  runTask(std::move(first), scope.context());
  runTask(std::move(second), scope.context());
  EXPECT_EQ(releases, 1);
  counting.disconnect();
}

TEST_F(DriverTest, DetachWaitsForTheClosingWorkThenReleases) {
  connect();
  auto background = VoiceChatBackground::platform(clock);
  int releases = 0;
  background->release = [&releases]() -> async::Task<void> {
    ++releases;
    co_return;
  };
  runTask(background->attach(*driver), scope.context());
  ::testing::internal::CaptureStderr();
  driver->end();  // the ended tone never reports its end: the closing work waits for it 1.5 s
  auto detaching = background->detach();
  // At 1499 ms the tone's wait is still open, so neither the detach nor the release may have
  // happened. The next millisecond ends the wait.
  clock.advance(async::Millis(1499));
  EXPECT_FALSE(detaching.done());
  EXPECT_EQ(releases, 0);
  clock.advance(async::Millis(1));
  runTask(std::move(detaching), scope.context());
  // Ends the stderr capture begun before end(). A timed-out tone is an ordinary way to close, so
  // the log must not speak of a failure.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace plimo::voice_chat
