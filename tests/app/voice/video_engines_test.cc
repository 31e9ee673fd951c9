// The video engines' rules over a fake player on the virtual clock: when player messages fail the
// playback, what the player is allowed to read, the sound-output hold, and the renewing engine's
// reopens after stream failures.

#include "app/async/deferred.h"
#include "app/async/virtual_clock.h"
#include "app/voice/app_audio_output.h"
#include "app/voice/audio_devices.h"
#include "app/voice/guarded_video_engine.h"
#include "app/voice/mpv_video_engine.h"
#include "app/voice/renewing_engine.h"

#include "app/localstores/local_store.h"
#include "tests/app/voice/fake_video_player.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runTask;
using std::chrono::seconds;
using testing::FakeVideoShared;

// Drives MpvVideoEngine, GuardedVideoEngine and RenewingEngine without a real player. The factory
// ties the engine to a shared record: its listener takes player events from the test, while its
// options, opens, seeks and devices show what the engine asked of the player. A test typically
// opens, sends events, advances the virtual clock and then reads the status or the record. The
// renewing engine wraps the guarded one, which wraps the mpv one, so one event passes through the
// rules of all three.
constexpr const char* kUrl = "https://files.example/v.mp4";

class VideoEngineTest : public ::testing::Test {
 protected:
  // The player is made together with the engine, not at the first open, so tests may read
  // fake.options and call player() straight after this.
  std::unique_ptr<MpvVideoEngine> makeMpv() {
    MpvVideoEngine::Options options;
    options.clock = &clock;
    options.makePlayer = testing::fakeVideoFactory(fake);
    return std::make_unique<MpvVideoEngine>(std::move(options));
  }
  // Valid only from the making of an engine until its dispose, which sets the listener to null.
  VideoPlayerListener& player() { return *fake.listener; }
  template <class T>
  void run(async::Task<T> task) {
    runTask(std::move(task), scope.context());
  }

  ContextScope scope;
  async::VirtualClock clock{1000000};
  // Engines are locals of a test or members of the derived fixture, so they are destroyed before
  // this record and the clock they point to.
  FakeVideoShared fake;
};

TEST_F(VideoEngineTest, ThePlayerMayReadOnlyWhatARemoteFileNeeds) {
  auto engine = makeMpv();
  // Looking up an option that was not set gives an empty string, so a missing option fails the
  // comparisons below.
  std::map<std::string, std::string> set(fake.options.begin(), fake.options.end());
  EXPECT_EQ(set["load-unsafe-playlists"], "no");
  // Both the stream the player opens and the demuxer's nested opens (a playlist's entries).
  for (const char* option : {"stream-lavf-o", "demuxer-lavf-o"}) {
    EXPECT_EQ(set[option], "protocol_whitelist=[http,https,tcp,tls,crypto]") << option;
  }
}

TEST_F(VideoEngineTest, HeadersNeverReachThePlayer) {
  auto engine = makeMpv();  // no client: opened without them, never with them
  run(engine->open(kUrl, {{"Authorization", "Bearer secret"}}, VideoTime{0}, true));
  ASSERT_EQ(fake.opens.size(), 1u);
  for (const auto& [name, value] : fake.options) EXPECT_EQ(value.find("secret"), std::string::npos) << name;
  EXPECT_EQ(fake.opens[0].url.find("secret"), std::string::npos);
}

TEST_F(VideoEngineTest, OpenShowsTheStartAndPassesNoStartForZero) {
  auto engine = makeMpv();
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  // Zero is passed as no start at all, not as 0.0.
  EXPECT_FALSE(fake.opens.back().start.has_value());
  EXPECT_EQ(fake.paused, false);
  run(engine->open(kUrl, {}, seconds(5), false));
  EXPECT_EQ(fake.opens.back().start, 5.0);
  EXPECT_EQ(fake.paused, true);
  // The player has reported nothing yet: the target position and the buffering state come from the
  // open itself.
  EXPECT_EQ(engine->status().value().position, seconds(5));
  EXPECT_TRUE(engine->status().value().buffering);
}

TEST_F(VideoEngineTest, PlayerValuesThatMakeNoSenseReadAsNothing) {
  auto engine = makeMpv();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  player().onPosition(nan);
  player().onDuration(std::numeric_limits<double>::infinity());
  player().onWidth(std::nullopt);
  player().onVolume(nan);
  EXPECT_EQ(engine->status().value().position.count(), 0);
  EXPECT_EQ(engine->status().value().duration.count(), 0);
  EXPECT_EQ(engine->status().value().width, 0);
  EXPECT_FALSE(engine->status().value().muted);
  // A real zero means muted, while the NaN above must not be taken for one.
  player().onVolume(0);
  EXPECT_TRUE(engine->status().value().muted);
}

TEST_F(VideoEngineTest, PlayFromTheEndStartsAgain) {
  auto engine = makeMpv();
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  player().onEndReached(true);
  // After the end, play() has to seek to 0 first, as there is nothing left to play from where the
  // player stands.
  run(engine->play());
  ASSERT_EQ(fake.seeks.size(), 1u);
  EXPECT_EQ(fake.seeks[0], 0.0);
}

TEST_F(VideoEngineTest, FailedToOpenFailsAtOnceOthersOnlyWhenNothingShowsAfterTheGrace) {
  // Only "Failed to open" fails without a wait. Another message is held for the grace, and either
  // sign of life, playing or a width above 0, lets it pass without an error.
  struct Case {
    const char* message;
    bool playing;
    int width;
    bool failsAtOnce;
    bool failsLater;
  } cases[] = {
      {"Failed to open https://x", false, 0, true, true},
      {"Could not decode", false, 0, false, true},
      {"Could not decode", true, 0, false, false},
      {"Could not decode", false, 320, false, false},
  };
  for (const auto& c : cases) {
    FakeVideoShared local;
    // Replaced before the engine is made, since the new player registers its listener in this
    // record.
    fake = FakeVideoShared{};
    auto engine = makeMpv();
    run(engine->open(kUrl, {}, VideoTime{0}, true));
    player().onPlaying(c.playing);
    player().onWidth(c.width);
    player().onErrorMessage(c.message);
    EXPECT_EQ(!engine->status().value().error.empty(), c.failsAtOnce) << c.message;
    // The grace is 1500 ms: at 1499 nothing has changed yet, and the next millisecond decides the
    // case.
    clock.advance(async::Millis(1499));
    EXPECT_EQ(!engine->status().value().error.empty(), c.failsAtOnce) << c.message;
    clock.advance(async::Millis(1));
    // Compares whether an error is shown, not its wording: an error of any text stands for the
    // case's message.
    EXPECT_EQ(engine->status().value().error.empty() ? "" : c.message, std::string(c.failsLater ? c.message : ""))
        << c.message << " playing " << c.playing << " width " << c.width;
    if (c.failsLater) EXPECT_FALSE(engine->status().value().buffering);
  }
}

TEST_F(VideoEngineTest, StreamLossLines) {
  // Source, level and text count together. The same tcp line is a loss from ffmpeg at level error,
  // but not at level warn and not from the demuxer, whose own sign is the partial file.
  struct Case {
    const char* prefix;
    const char* level;
    const char* text;
    bool counts;
  } cases[] = {
      {"ffmpeg", "error", "tcp: Connection reset", true},
      {"ffmpeg", "error", "https: stream ends prematurely", true},
      {"ffmpeg", "error", "Seek failed", true},
      {"ffmpeg", "error", "tls: bad record", true},
      {"demuxer", "error", "reading a partial file", true},
      {"demuxer", "error", "tcp: Connection reset", false},
      {"ffmpeg", "warn", "tcp: Connection reset", false},
      {"ffmpeg", "error", "Invalid data", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isStreamLossLine(c.prefix, c.level, c.text), c.counts) << c.text;
}

TEST_F(VideoEngineTest, StreamLossSoonAfterAnOpenOrDuringAFailureChangesNothing) {
  auto engine = makeMpv();
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  clock.advance(async::Millis(500));
  player().onLogLine("ffmpeg", "error", "tcp: reset");
  EXPECT_EQ(engine->status().value().error, "");
  clock.advance(async::Millis(1500));
  player().onLogLine("ffmpeg", "error", "tcp: reset");
  EXPECT_EQ(engine->status().value().error, "tcp: reset");
  // A further loss line must not replace the error already shown, so the first cause stays
  // visible.
  player().onLogLine("ffmpeg", "error", "tcp: again");
  EXPECT_EQ(engine->status().value().error, "tcp: reset");
}

TEST_F(VideoEngineTest, NothingIsPublishedAfterDispose) {
  auto engine = makeMpv();
  int changes = 0;
  engine->status().changed().connect([&](const VideoStatus&) { ++changes; });
  auto* listener = fake.listener;
  // This message only starts the grace and publishes nothing yet. The dispose that follows has to
  // drop the pending check, or it would publish an error when the clock passes 1500 ms.
  player().onErrorMessage("Could not decode");
  run(engine->dispose());
  EXPECT_TRUE(fake.released);
  EXPECT_EQ(fake.listener, nullptr);
  (void)listener;
  clock.advance(async::Millis(2000));
  EXPECT_EQ(changes, 0);
}

// Sinks come from the test; inputs are never asked for.
class ListedOutputs : public AudioDeviceBackend {
 public:
  // Keeps one follower. The returned function clears it, so an empty `deliver` tells a test that
  // the engine has stopped following.
  std::function<void()> followOutputs(std::function<void(std::vector<OutputDevice>)> onList) override {
    deliver = std::move(onList);
    return [this] { deliver = nullptr; };
  }
  async::Task<std::vector<MicDevice>> listInputs() override { co_return std::vector<MicDevice>{}; }
  std::function<void(std::vector<OutputDevice>)> deliver;
};

TEST_F(VideoEngineTest, ThePlayerFollowsTheChosenOutputAndFallsBackWhenItFails) {
  MemoryStore store;
  auto backend = std::make_unique<ListedOutputs>();
  // The backend moves into `devices` on the next line, and this reference stays valid for as long
  // as `devices` lives.
  ListedOutputs& listed = *backend;
  AudioDevices devices(clock, store, std::move(backend));
  run(devices.chooseOutput(OutputDevice{"pulse/a", "A"}));
  MpvVideoEngine::Options options;
  options.clock = &clock;
  options.makePlayer = testing::fakeVideoFactory(fake);
  options.devices = &devices;
  auto engine = std::make_unique<MpvVideoEngine>(std::move(options));
  ASSERT_TRUE(listed.deliver);
  // The choice was made before any list came, so the engine can pass on "pulse/a" once the list
  // names it.
  listed.deliver({{"auto", "Default"}, {"pulse/a", "A"}});
  ASSERT_FALSE(fake.devices.empty());
  EXPECT_EQ(fake.devices.back(), "pulse/a");
  // An error line from an audio output means the chosen device failed. The player is sent back to
  // the default, recorded as an empty optional, and the video plays on.
  player().onLogLine("ao/pulse", "error", "Failed to initialize audio driver 'pulse'");
  EXPECT_EQ(fake.devices.back(), std::nullopt) << "back to the default device";
  EXPECT_EQ(engine->status().value().error, "") << "not a failure of the video";
  run(engine->dispose());
  EXPECT_FALSE(listed.deliver) << "a disposed player is no longer followed";
}

// The sound-output count follows what the video is meant to do.
TEST_F(VideoEngineTest, GuardedEngineHoldsOneOutputOnlyWhilePlaying) {
  AppAudioOutput outputs;
  // Starts from a fresh record, so anything a test sets on `fake` has to come after this call.
  auto make = [&] {
    fake = FakeVideoShared{};
    return std::make_unique<GuardedVideoEngine>(makeMpv(), [&] { return outputs.begin(); });
  };
  auto engine = make();
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  EXPECT_EQ(outputs.count(), 1);
  run(engine->play());
  EXPECT_EQ(outputs.count(), 1) << "a second play claims nothing more";
  run(engine->pause());
  EXPECT_EQ(outputs.count(), 0);
  run(engine->play());
  EXPECT_EQ(outputs.count(), 1);
  player().onEndReached(true);
  EXPECT_EQ(outputs.count(), 0) << "the end ends the hold";
  run(engine->play());
  EXPECT_EQ(outputs.count(), 1);
  run(engine->open(kUrl, {}, VideoTime{0}, false));
  EXPECT_EQ(outputs.count(), 0) << "a paused open ends the earlier hold";
  run(engine->play());
  run(engine->dispose());
  EXPECT_EQ(outputs.count(), 0);
  run(engine->play());
  EXPECT_EQ(outputs.count(), 0) << "nothing is claimed after dispose";

  auto failing = make();
  // Set after make(), which replaces the record and would wipe it, and before the open that reads
  // it.
  fake.failOpen = "refused";
  EXPECT_THROW(run(failing->open(kUrl, {}, VideoTime{0}, true)), std::runtime_error);
  EXPECT_EQ(outputs.count(), 0) << "a failed open holds nothing";
}

class RenewingEngineTest : public VideoEngineTest {
 protected:
  // Builds the engine in the body, when the members its callbacks use are ready. The pass callback
  // records the renew flag, then gives a ticket numbered by the calls so far, "t1" for the first
  // open and "t2" for the next, which expires expiresInMs after the current wall time.
  RenewingEngineTest() {
    engine = std::make_unique<RenewingEngine>(
        std::make_unique<GuardedVideoEngine>(makeMpv(), [this] { return outputs.begin(); }),
        [this](bool renew) -> async::Task<VideoPass> {
          renews.push_back(renew);
          // The flag is read when a pass is asked for, so a test can let the first open through
          // and hold only the reopen.
          if (holdPasses) co_return co_await heldPass.wait();
          co_return VideoPass{{{"X-Ticket", "t" + std::to_string(renews.size())}}, clock.wallMs() + expiresInMs};
        },
        [this] { return clock.wallMs(); });
    engine->status().changed().connect([this](const VideoStatus& s) { shown.push_back(s); });
  }
  VideoPlayerListener& player() { return *fake.listener; }
  // The player plays on to `s`, reporting each second on the way (as a real one would).
  void playAt(double s) {
    player().onBuffering(false);
    player().onDuration(60);
    const double from = static_cast<double>(engine->status().value().position.count()) / 1e6;
    for (double t = from + 1; t < s; t += 1) player().onPosition(t);
    player().onPosition(s);
  }
  void fail(const char* text = "Failed to open https://x") { player().onErrorMessage(text); }
  // Moves no time, but lets the work that is due now run, such as the reopen after a failure.
  void settle() { clock.advance(async::Millis(0)); }

  AppAudioOutput outputs;
  std::vector<bool> renews;
  bool holdPasses = false;
  async::Deferred<VideoPass> heldPass;
  int64_t expiresInMs = 600000;
  std::unique_ptr<RenewingEngine> engine;
  std::vector<VideoStatus> shown;
};

TEST_F(RenewingEngineTest, ThreeFailuresWithin300sReopenTheFourthIsShown) {
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  playAt(10);
  // Failures come at 20, 40 and 60 s. Failure i leaves i + 2 opens, the first open included, and
  // playAt(10) brings the new player to the target before the next failure.
  for (int i = 0; i < 3; ++i) {
    clock.advance(async::Millis(20000));
    fail();
    settle();
    EXPECT_EQ(engine->status().value().error, "") << "failure " << i;
    ASSERT_EQ(fake.opens.size(), static_cast<size_t>(i + 2));
    EXPECT_EQ(fake.opens.back().start, 10.0) << "reopened at the last good position";
    playAt(10);
  }
  EXPECT_EQ(renews, (std::vector<bool>{false, true, true, true}));
  // The fourth failure, at 80 s, still has three repairs within the last 300 s, so its error is
  // shown and the opens stay at 4.
  clock.advance(async::Millis(20000));
  fail();
  settle();
  EXPECT_EQ(engine->status().value().error, "Failed to open https://x");
  EXPECT_EQ(fake.opens.size(), 4u);
}

TEST_F(RenewingEngineTest, AFailure301sAfterTheFirstRepairIsRepairedAgain) {
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  playAt(10);
  // Repairs fall at 0, 100 and 200 s, and the loop leaves the clock at 300 s. One more second
  // takes the first repair out of the window, so the fourth failure is repaired as well: one open
  // and four reopens make 5.
  for (int64_t at : {0, 100000, 200000}) {
    (void)at;
    fail();
    settle();
    playAt(10);
    clock.advance(async::Millis(100000));
  }
  clock.advance(async::Millis(1000));  // 301 s after the first failure
  fail();
  settle();
  EXPECT_EQ(fake.opens.size(), 5u);
  EXPECT_EQ(engine->status().value().error, "");
}

TEST_F(RenewingEngineTest, WhileReopeningTheTargetIsShownUntilThePlayerIsThere) {
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  playAt(42);
  fail();
  settle();
  // A reopened player may first report a place far from the target. Neither 0 nor 60 is near 42,
  // so the target stays shown as buffering until playAt reports 43 and 43.5.
  player().onPosition(0);
  EXPECT_EQ(engine->status().value().position, seconds(42));
  EXPECT_TRUE(engine->status().value().buffering);
  player().onPosition(60);
  EXPECT_EQ(engine->status().value().position, seconds(42));
  playAt(43.5);
  EXPECT_EQ(engine->status().value().position, VideoTime{43500000});
  EXPECT_FALSE(engine->status().value().buffering);
}

TEST_F(RenewingEngineTest, AnUnexplainedJumpForwardIsNotShown) {
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  playAt(10);
  // A step of 3.5 s from 10 is dropped. The next report is measured from the 10 still shown, so
  // 12.9, a step of 2.9 s, is accepted.
  player().onPosition(13.5);
  EXPECT_EQ(engine->status().value().position, seconds(10));
  player().onPosition(12.9);
  EXPECT_EQ(engine->status().value().position, VideoTime{12900000});
}

TEST_F(RenewingEngineTest, ASeekBeyondTheBufferWithAPassAboutToExpireReopens) {
  // Must be set before the open, as the pass gets its expiry when it is handed out.
  expiresInMs = 20000;
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  playAt(5);
  player().onBufferedEnd(15);
  run(engine->seek(seconds(12)));
  EXPECT_EQ(fake.opens.size(), 1u) << "inside the buffer: a plain seek";
  EXPECT_EQ(fake.seeks.back(), 12.0);
  // 40 lies past the buffered 15, so the player would have to read again with a pass that has only
  // 20 s left. The engine opens anew at 40 instead, and since nothing failed it asks for the pass
  // without renewal.
  run(engine->seek(seconds(40)));
  settle();
  ASSERT_EQ(fake.opens.size(), 2u);
  EXPECT_EQ(fake.opens.back().start, 40.0);
  EXPECT_EQ(renews.back(), false);
}

TEST_F(RenewingEngineTest, PauseDuringAReopenIsShownAtOnceAndApplied) {
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  playAt(8);
  player().onPlaying(true);
  // Set after the first open, so that only the reopen waits for its pass.
  holdPasses = true;
  fail();
  settle();
  // No player is open to take the pause now, so the engine has to remember it and use it for the
  // open that follows the pass.
  run(engine->pause());
  EXPECT_FALSE(engine->status().value().playing);
  heldPass.resolve(VideoPass{{}, clock.wallMs() + 600000});
  settle();
  ASSERT_EQ(fake.opens.size(), 2u);
  EXPECT_FALSE(fake.opens.back().play);
}

TEST_F(RenewingEngineTest, DisposeDuringAPassWaitOpensNothing) {
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  playAt(8);
  holdPasses = true;
  fail();
  settle();
  run(engine->dispose());
  // Counted after dispose, so that a status published by the late pass would show as a difference.
  const size_t seen = shown.size();
  heldPass.resolve(VideoPass{{}, clock.wallMs() + 600000});
  settle();
  EXPECT_EQ(fake.opens.size(), 1u);
  EXPECT_EQ(shown.size(), seen);
  EXPECT_EQ(outputs.count(), 0);
}

TEST_F(RenewingEngineTest, AMissingPassIsShownAtOnce) {
  run(engine->open(kUrl, {}, VideoTime{0}, true));
  playAt(8);
  holdPasses = true;
  fail();
  settle();
  // A refused pass leaves nothing to open with: its own message replaces the stream failure, and
  // buffering ends without another try.
  heldPass.reject(std::make_exception_ptr(std::runtime_error("ticket refused")));
  settle();
  EXPECT_EQ(engine->status().value().error, "ticket refused");
  EXPECT_FALSE(engine->status().value().buffering);
}

}  // namespace
}  // namespace plimo::voice
