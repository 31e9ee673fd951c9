// The composer's recording session over a scripted recorder on the virtual clock: short takes leave
// nothing, empty takes show their fault, the 900 s cap counts recorded time only, a chosen
// microphone that will not open falls back to the default in the same file, a lost microphone keeps
// the take, and what plays stops while a take holds the microphone.

#include "app/voice/recording_session.h"

#include "app/async/virtual_clock.h"
#include "app/voice/voice_player.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "tests/app/voice/fake_recorder_backend.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::drainPending;
using plimo::testing::runTask;
using testing::FakeRecorderBackend;
using testing::RecorderScript;

constexpr int64_t kChat = 7;
constexpr int64_t kOtherChat = 8;

// Offers a fixed list of microphones and never reports outputs: the callback is dropped, and the
// function returned to end the following does nothing. Fill mics before the backend is moved into
// AudioDevices, which owns it from then on.
class MicList final : public AudioDeviceBackend {
 public:
  std::function<void()> followOutputs(std::function<void(std::vector<OutputDevice>)>) override {
    return [] {};
  }
  async::Task<std::vector<MicDevice>> listInputs() override { co_return mics; }
  std::vector<MicDevice> mics;
};

// The session is declared last, so it is destroyed before the script, files and clock it works
// with. The other members follow the same rule: files needs home and clock to exist first.
class RecordingSessionTest : public ::testing::Test {
 protected:
  RecordingSessionTest() : files(home.cache() / "voice", clock) {}
  // Disposes of the session and lets the remaining work run while the members are still alive. A
  // test may therefore end with a take still live.
  ~RecordingSessionTest() override {
    if (session) session->dispose();
    scope.settle();
  }

  // Replaces any earlier session. The factory reads script at the moment it is called, so a test
  // that swaps in a new script must do so before the take that should use it.
  void make(AudioDevices* devices = nullptr) {
    session = std::make_unique<VoiceSession>(clock, files, devices,
                                             [this] { return std::make_unique<FakeRecorderBackend>(script); });
  }
  template <class T>
  T run(async::Task<T> task) {
    return runTask(std::move(task), scope.context());
  }
  bool started(int64_t chat = kChat, bool locked = true) { return run(session->start(chat, locked)); }
  // Draining after the clock moves lets the work woken by due timers run; without it a check right
  // after the step could see the state from before.
  void advance(int64_t ms) {
    clock.advance(async::Millis(ms));
    drainPending(scope.context());
  }
  // Clip files left in the folder (deletions are given their retries first).
  size_t clipFiles() {
    advance(200);
    scope.settle();
    return testing::filesIn(files.folder());
  }

  ContextScope scope;
  plimo::testing::TempHome home;
  async::VirtualClock clock;
  VoiceClipFiles files;
  std::shared_ptr<RecorderScript> script = std::make_shared<RecorderScript>();
  std::unique_ptr<VoiceSession> session;
};

using Ending = std::function<async::Task<void>(VoiceSession&)>;

// These three give the endings one signature, so a test can loop over them; results of finish and
// releasedEarly are dropped. The session is taken by reference and must outlive the task, which
// holds because each task is run to its end before the next make().
async::Task<void> finishIt(VoiceSession& s) { (void)co_await s.finish(); }
async::Task<void> reviewIt(VoiceSession& s) { co_await s.stopToReview(); }
async::Task<void> releaseIt(VoiceSession& s) { (void)co_await s.releasedEarly(); }

// 300 ms is below the 500 ms limit, and such a take is dropped silently: the chat gets neither a
// clip nor a fault, whichever way the take ends.
TEST_F(RecordingSessionTest, ATakeUnderHalfASecondLeavesNoClipNoFaultAndNoFile) {
  const std::pair<const char*, Ending> endings[] = {
      {"finished for sending", finishIt}, {"stopped to review", reviewIt}, {"released early", releaseIt}};
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    make();
    ASSERT_TRUE(started(kChat, false));
    script->level(-10);
    advance(300);
    run(end(*session));
    EXPECT_EQ(session->phase(), std::nullopt);
    EXPECT_EQ(session->held(kChat), nullptr);
    EXPECT_EQ(session->fault(), std::nullopt);
    EXPECT_EQ(clipFiles(), 0u);
  }
}

// Exactly 500 ms is no longer a short take, so the limit itself belongs to the reported side. The
// user is told that nothing was recorded, and the fault is tied to the chat of the take.
TEST_F(RecordingSessionTest, ATakeOfHalfASecondThatWroteNothingShowsTheEmptyFault) {
  script->written.clear();
  const std::pair<const char*, Ending> endings[] = {{"finished for sending", finishIt},
                                                    {"stopped to review", reviewIt}};
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    make();
    ASSERT_TRUE(started());
    advance(500);
    run(end(*session));
    EXPECT_EQ(session->fault(), MicFault::empty);
    EXPECT_EQ(session->faultChat(), kChat);
    EXPECT_EQ(session->held(kChat), nullptr);
    EXPECT_EQ(clipFiles(), 0u);
  }
}

TEST_F(RecordingSessionTest, AStoppedTakeIsHeldWithItsWaveformAndANewOneReplacesIt) {
  make();
  ASSERT_TRUE(started());
  EXPECT_EQ(script->starts.at(0).encoder, AudioEncoder::opus);
  EXPECT_EQ(script->starts.at(0).sampleRate, 48000);
  EXPECT_EQ(script->starts.at(0).channels, 1);
  // Forty steps of 50 ms make the 2000 ms take. Of the alternating levels, -60 lies below the
  // scale and gives 0, while -5 gives 31 * 0.9 = 27.9, rounded to 28; these are the least and
  // greatest bars checked below.
  for (int i = 0; i < 40; ++i) {
    script->level(i % 2 ? -5 : -60);
    advance(50);
  }
  EXPECT_EQ(session->recordingClock().value(), 2000);
  run(session->stopToReview());
  const RecordedClip* first = session->held(kChat);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->durationMs, 2000);
  EXPECT_EQ(first->mime, "audio/ogg");
  EXPECT_EQ(first->path.extension(), ".ogg");
  ASSERT_EQ(first->waveform.size(), 100u);
  EXPECT_EQ(*std::max_element(first->waveform.begin(), first->waveform.end()), 28);
  EXPECT_EQ(*std::min_element(first->waveform.begin(), first->waveform.end()), 0);
  // A copy, because first points at a clip the session holds, and the next take replaces that
  // clip.
  const auto firstPath = first->path;

  ASSERT_TRUE(started());
  advance(1000);
  run(session->stopToReview());
  ASSERT_NE(session->held(kChat), nullptr);
  EXPECT_NE(session->held(kChat)->path, firstPath);
  EXPECT_EQ(clipFiles(), 1u) << "the earlier held clip's file is deleted";
  EXPECT_FALSE(std::filesystem::exists(firstPath));
}

// The sums put the take just short of the cap and then on it: 600,000 + 299,950 = 899,950 ms still
// records, and 50 ms more reaches 900,000. The pause of 1,000,000 ms is longer than the whole cap,
// so counting any pause like it would end the take at once.
TEST_F(RecordingSessionTest, TheTakeStopsAtNineHundredSecondsOfRecordedTimeNotCountingPauses) {
  make();
  ASSERT_TRUE(started());
  advance(600'000);
  run(session->pause());
  EXPECT_EQ(session->phase(), RecPhase::paused);
  EXPECT_EQ(script->pauses, 1);
  advance(1'000'000);
  EXPECT_EQ(session->phase(), RecPhase::paused) << "paused time does not count";
  run(session->resume());
  EXPECT_EQ(session->phase(), RecPhase::locked);
  advance(299'950);
  EXPECT_EQ(session->phase(), RecPhase::locked);
  advance(50);
  // One more pass over the pending work, since here the session stops the take by itself and the
  // test has no task of its own to wait for.
  drainPending(scope.context());
  EXPECT_EQ(session->phase(), std::nullopt);
  ASSERT_NE(session->held(kChat), nullptr);
  EXPECT_EQ(session->held(kChat)->durationMs, 900'000);
  // Reaching the cap is a normal ending: the take is held for review like one stopped by hand,
  // with no fault.
  EXPECT_EQ(session->fault(), std::nullopt);
}

TEST_F(RecordingSessionTest, AChosenMicrophoneThatWillNotOpenIsReportedLostAndTheDefaultRecordsTheSameFile) {
  MemoryStore store;
  auto backend = std::make_unique<MicList>();
  backend->mics = {{"usb-mic", "USB Mic"}};
  AudioDevices devices(clock, store, std::move(backend));
  run(devices.load());
  run(devices.chooseInput(MicDevice{"usb-mic", "USB Mic"}));
  ASSERT_EQ(devices.inputForOpen(), (MicDevice{"usb-mic", "USB Mic"}));
  std::vector<DeviceNotice::Type> notices;
  // Connected after the choice has been made, so the list holds just what the take causes: a
  // single fellBack.
  devices.notices().connect([&](const DeviceNotice& n) { notices.push_back(n.type); });
  script->failing = {"usb-mic"};
  make(&devices);

  ASSERT_TRUE(started());
  // Two opens for one take: the first names the chosen microphone and fails, the second names none
  // and so records from the default. Both get the same path, so the failed try leaves no second
  // file to clean up.
  ASSERT_EQ(script->starts.size(), 2u);
  EXPECT_EQ(script->starts[0].device, "usb-mic");
  EXPECT_EQ(script->starts[1].device, std::nullopt);
  EXPECT_EQ(script->paths[0], script->paths[1]);
  EXPECT_EQ(devices.inputForOpen(), std::nullopt) << "the next take opens the default";
  EXPECT_EQ(notices, std::vector{DeviceNotice::Type::fellBack});
  EXPECT_EQ(session->recorder()->openedInput(), std::nullopt);
  EXPECT_EQ(session->fault(), std::nullopt);
  advance(1000);
  auto sent = run(session->finish());
  ASSERT_TRUE(sent.has_value());
  // The clip that is sent lies at the path given to the first, failed open.
  EXPECT_EQ(sent->second.path, script->paths[0]);
  devices.dispose();
}

TEST_F(RecordingSessionTest, AMicrophoneThatWillNotOpenShowsWhy) {
  struct Case {
    const char* name;
    bool permission;
    std::string failure;
    MicFault fault;
  };
  // The fault is read from the error text, and the program's name alone cannot decide it: parecord
  // appears both in a missing source and in a missing tool. "No such entity" gives noDevice, "No
  // such file or directory" gives missingTools. A refused permission needs no text.
  const Case cases[] = {
      {"permission refused", false, "", MicFault::denied},
      {"no such source", true, "parecord: Stream error: No such entity", MicFault::noDevice},
      {"recorder missing", true, "ProcessException: parecord: No such file or directory", MicFault::missingTools},
      {"encoder missing", true, "ProcessException: ffmpeg: No such file or directory", MicFault::missingTools},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each case keeps the recorded starts and settings of one case out of the
    // next.
    script = std::make_shared<RecorderScript>();
    script->permission = c.permission;
    script->failing = {""};
    script->failure = c.failure;
    make();
    EXPECT_FALSE(started());
    EXPECT_EQ(session->phase(), std::nullopt);
    EXPECT_EQ(session->fault(), c.fault);
    EXPECT_EQ(session->faultChat(), kChat);
    EXPECT_EQ(clipFiles(), 0u);
    // The same session is used again, now with a recorder that opens, to show that a failed start
    // does not block later ones.
    script->failing.clear();
    script->permission = true;
    ASSERT_TRUE(started()) << "a new take in the chat clears its fault";
    EXPECT_EQ(session->fault(), std::nullopt);
    // The second start left a take running; it has to end before the next case makes its session.
    session->dispose();
  }
}

TEST_F(RecordingSessionTest, ALostMicrophoneKeepsTheTakeAndShowsTheLoss) {
  struct Case {
    const char* name;
    int64_t afterMs;
    bool asStop;
    bool kept;
  };
  // The loss ends the take in two ways, by an error or by a plain stop, and both must give the
  // same result. At 1500 ms the clip is kept and the fault shown; at 200 ms the half-second rule
  // wins, so there is neither a clip nor a lost fault.
  const Case cases[] = {
      {"its source removed", 1500, false, true},
      {"the recorder stopped by itself", 1500, true, true},
      {"lost before half a second", 200, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    ASSERT_TRUE(started());
    advance(c.afterMs);
    if (c.asStop) {
      script->stopped();
    } else {
      script->fail(std::make_exception_ptr(InputSourceLost("testmic")));
    }
    // Nothing here asks the session to stop: it has to end the take on its own once the recorder's
    // event arrives.
    scope.settle();
    EXPECT_EQ(session->phase(), std::nullopt) << "the loss is noticed";
    EXPECT_EQ(session->held(kChat) != nullptr, c.kept);
    EXPECT_EQ(session->fault() == MicFault::lost, c.kept);
    if (c.kept) EXPECT_EQ(session->held(kChat)->durationMs, c.afterMs);
    session->dispose();
    // Dispose leaves the file of a held clip on disk, so the case removes it itself.
    run(files.remove(script->paths.back()));
  }
}

// Only one take can be live. A second start in its own chat returns true without opening the
// recorder again, while a start in another chat first turns the live take into a held clip, so its
// 1000 ms are not lost.
TEST_F(RecordingSessionTest, StartingInAnotherChatStopsTheLiveTakeToReviewFirst) {
  make();
  ASSERT_TRUE(started(kChat));
  advance(1000);
  ASSERT_TRUE(started(kChat)) << "the same chat answers at once";
  EXPECT_EQ(script->starts.size(), 1u);
  ASSERT_TRUE(started(kOtherChat));
  EXPECT_EQ(session->chat(), kOtherChat);
  ASSERT_NE(session->held(kChat), nullptr);
  EXPECT_EQ(session->held(kChat)->durationMs, 1000);
}

TEST_F(RecordingSessionTest, ABinnedClipCanBeRestoredForFiveSecondsThenItsFileGoes) {
  make();
  ASSERT_TRUE(started());
  advance(1000);
  run(session->stopToReview());
  // takeHeld hands the clip over, so from here the chat holds nothing and the test passes the clip
  // to bin itself.
  RecordedClip clip = *session->takeHeld(kChat);
  session->bin(kChat, clip);
  advance(4000);
  EXPECT_TRUE(session->undoBin(kChat));
  ASSERT_NE(session->held(kChat), nullptr);
  // The restored clip is binned again and gets its own window. After 4000 ms the undo still
  // worked; after a full 5000 ms it is refused and the file is gone.
  session->bin(kChat, *session->takeHeld(kChat));
  advance(5000);
  EXPECT_FALSE(session->undoBin(kChat));
  EXPECT_EQ(clipFiles(), 0u);
}

// The difficult case is a recorder that finishes opening after the reset has begun. The phase
// clears at once, but the file can only go for good when the late open is over, so the start is
// resolved between two waits of 3000 ms. The start then answers false and no file remains.
TEST_F(RecordingSessionTest, AResetWhileTheRecorderOpensDeletesItsFileAfterTheCloseWait) {
  make();
  script->holdStart.emplace();
  auto starting = session->start(kChat, true);
  drainPending(scope.context());
  EXPECT_EQ(session->phase(), RecPhase::locked) << "the phase shows while the recorder opens";
  // The lambda is a temporary that is gone after this statement, while its coroutine may still
  // run. That is fine because it captures nothing; a capture would be left dangling.
  auto resetting = session->reset([]() -> async::Task<void> { co_return; }());
  EXPECT_EQ(session->phase(), std::nullopt);
  advance(3000);
  script->holdStart->resolve();
  advance(3000);
  run(std::move(resetting));
  EXPECT_FALSE(run(std::move(starting)));
  EXPECT_EQ(clipFiles(), 0u);
}

TEST_F(RecordingSessionTest, AResetDropsEveryClipWithItsFileWhileDisposeKeepsHeldFiles) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "dispose");
    make();
    for (int64_t chat : {kChat, kOtherChat}) {
      ASSERT_TRUE(started(chat));
      advance(1000);
      run(session->stopToReview());
    }
    // Now one clip is held and one is in the bin, so both kinds are present when the session ends.
    session->bin(kOtherChat, *session->takeHeld(kOtherChat));
    // The path is copied, since a reset drops the clip it belongs to.
    const auto held = session->held(kChat)->path;
    script->written.clear();
    ASSERT_TRUE(started(kChat));
    advance(1000);
    run(session->stopToReview());
    ASSERT_EQ(session->fault(), MicFault::empty);
    // The held and the binned clip make two files. The empty take adds none, and it does not cost
    // the chat its earlier held clip. The 1200 ms passed since the binning are well inside the
    // five seconds.
    ASSERT_EQ(clipFiles(), 2u);
    if (reset) {
      run(session->reset([]() -> async::Task<void> { co_return; }()));
      EXPECT_EQ(session->held(kChat), nullptr);
      EXPECT_EQ(session->fault(), std::nullopt);
      EXPECT_EQ(clipFiles(), 0u);
    } else {
      session->dispose();
      // Dispose deletes the binned clip's file and keeps the held one, whereas a reset deletes
      // both.
      EXPECT_EQ(clipFiles(), 1u);
      EXPECT_TRUE(std::filesystem::exists(held)) << "the owner may still send a held clip";
      run(files.remove(held));
    }
    // The script is shared by both passes, so its content must be put back or the next pass would
    // record only empty takes.
    script->written = "OggS recorded";
  }
}

// ---- Playback while recording ----

class RecordingWhilePlayingTest : public RecordingSessionTest {
 protected:
  // Builds a real VoicePlayer and MpvAudio over a fake mpv player, whose shared record in fake
  // shows what was loaded. The source paths lie under /clips, the one local root given to the
  // engine. No message follows another by itself, so each load comes from a play call in the test.
  std::unique_ptr<VoicePlayer> makePlayer() {
    VoicePlayer::Callbacks c;
    c.sourceFor = [](Playable item) -> async::Task<PlaySource> {
      co_return PlaySource{"/clips/" + item.key() + ".ogg", {}, false};
    };
    c.nextUnheard = [](const Playable&) -> std::optional<Playable> { return std::nullopt; };
    c.onHeard = [](const Playable&) {};
    c.onFailed = [](const Playable&) {};
    c.beginOutput = [this] { return outputs.begin(); };
    // The session is checked first because the player is made before make() has created one.
    c.micHeld = [this] { return session && session->micHeld(); };
    c.makeEngine = [this] {
      MpvAudio::Options options;
      options.makePlayer = testing::fakeFactory(fake);
      options.localRoots = {"/clips"};
      return std::make_unique<MpvAudio>(std::move(options));
    };
    auto player = std::make_unique<VoicePlayer>(clock, store, std::move(c), false);
    run(player->ready());
    return player;
  }
  static Playable message(int64_t id) {
    ChatMessage m;
    m.botId = kChat;
    m.id = id;
    m.fromBot = true;
    ChatFile file;
    file.id = "f" + std::to_string(id);
    file.kind = "voice";
    file.voice = VoiceInfo{};
    m.file = file;
    return Playable::message(m);
  }

  MemoryStore store;
  testing::FakeMpvPlayer::Shared fake;
  AppAudioOutput outputs;
};

TEST_F(RecordingWhilePlayingTest, ATakeStopsWhatPlaysAndNothingStartsUntilItEnds) {
  auto player = makePlayer();
  make();
  // The session knows no player; this hook is its way to stop what plays when a take begins.
  session->stopPlayback = [&player] { return player->stop(); };
  run(player->play(message(1)));
  drainPending(scope.context());
  ASSERT_NE(player->current(), nullptr);
  ASSERT_EQ(outputs.count(), 1);

  ASSERT_TRUE(started());
  scope.settle();
  EXPECT_EQ(player->current(), nullptr) << "the take stopped the playing message";
  EXPECT_EQ(outputs.count(), 0);
  // Counted after the take has stopped playback, so a later difference can only come from the play
  // calls that follow.
  const size_t loads = fake.loads.size();
  run(player->play(message(2)));
  EXPECT_EQ(fake.loads.size(), loads) << "nothing plays while the take holds the microphone";

  run(session->pause());
  // Holding the microphone follows recording, not the life of the take: the pause lets go of it
  // although the take can still be resumed.
  EXPECT_FALSE(session->micHeld()) << "a paused take does not hold the microphone";
  run(session->resume());
  // Brings the take over half a second; a shorter one would be dropped and finish would return no
  // clip.
  advance(1000);
  auto sent = run(session->finish());
  ASSERT_TRUE(sent.has_value());
  run(player->play(message(2)));
  EXPECT_EQ(fake.loads.size(), loads + 1) << "after the take, playing works again";
  run(player->dispose());
}

}  // namespace
}  // namespace plimo::voice
