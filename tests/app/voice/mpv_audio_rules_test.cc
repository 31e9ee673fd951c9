// The engine's own rules over a fake player: which completions count, where libmpv's texts go, the
// streamed-mode settings, the output reset, and when sound counts as started.

#include "app/voice/mpv_audio.h"

#include "tests/app/voice/fake_mpv_player.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runTask;
using testing::FakeMpvPlayer;

// Drives the engine by hand: a test calls the listener methods in the role of libmpv, and the
// handlers connected here count or collect what the engine emits. What the engine asks of its
// player goes the other way, into the shared fake, which records loads and property sets. Engine
// tasks run on the context of `scope`; with `loadAtOnce` off, an open stays pending until the test
// reports the load, so events can be slipped into the middle of it. The last test leaves the
// engine out and feeds step tables straight to AudioPlaybackBoundary.
class MpvAudioRulesTest : public ::testing::Test {
 protected:
  MpvAudioRulesTest() {
    MpvAudio::Options options;
    options.makePlayer = testing::fakeFactory(fake);
    options.localRoots = {"/clips"};
    audio = std::make_unique<MpvAudio>(std::move(options));
    audio->completed().connect([this] { ++completions; });
    audio->errors().connect([this](const std::string& t) { errors.push_back(t); });
    audio->outputFailed().connect([this](const std::string& t) { outputFailures.push_back(t); });
    // Starts and stops share one vector, so their order and any repeated report show: {true,
    // false} is exactly one start followed by one stop.
    audio->started().connect([this] { sound.push_back(true); });
    audio->stopped().connect([this] { sound.push_back(false); });
  }

  // Needs the fake's listener to be set. The null output test calls this without opening anything,
  // so the player has to exist as soon as the engine is built.
  MpvPlayerListener& player() { return *fake.listener; }
  // The path lies under the only local root the constructor allows.
  PlaySource clip(const std::string& name, bool streams = false) { return {"/clips/" + name, {}, streams}; }

  // Context and fake are declared ahead of the engine, so both are still there while it is
  // destroyed.
  ContextScope scope;
  FakeMpvPlayer::Shared fake;
  std::unique_ptr<MpvAudio> audio;
  int completions = 0;
  std::vector<std::string> errors, outputFailures;
  std::vector<bool> sound;
};

TEST_F(MpvAudioRulesTest, ACompletionDuringAnOpenIsDropped) {
  // The fake would otherwise finish the load by itself and leave no gap for an early end. The test
  // counts on the open running up to its load before anything awaits it.
  fake.loadAtOnce = false;
  auto opening = audio->open(clip("a.wav"));
  player().onEnded(0, MpvEnd::eof, "");
  player().onLoaded(0);
  runTask(std::move(opening), scope.context());
  EXPECT_EQ(completions, 0);
  // The early end must not have used up the item's completion: the first end after the load
  // counts, and the repeat of it does not.
  player().onEnded(0, MpvEnd::eof, "");
  player().onEnded(0, MpvEnd::eof, "");
  EXPECT_EQ(completions, 1) << "one item completes once";
}

TEST_F(MpvAudioRulesTest, OnlyTheEndOfTheLastPlaylistEntryCompletes) {
  runTask(audio->openAll({clip("0.wav"), clip("1.wav"), clip("2.wav")}, 0), scope.context());
  player().onEnded(0, MpvEnd::eof, "");
  player().onEnded(1, MpvEnd::eof, "");
  EXPECT_EQ(completions, 0);
  // A stopped last entry must not use up the completion either, as the eof that follows still has
  // to count.
  player().onEnded(2, MpvEnd::stopped, "");
  EXPECT_EQ(completions, 0) << "a stopped entry is no completion";
  player().onEnded(2, MpvEnd::eof, "");
  EXPECT_EQ(completions, 1);
  // The test reports no index of its own, so the engine has to reach 2 from the ends of the
  // entries.
  EXPECT_EQ(audio->index().value(), 2);
}

// In the order libmpv reports a gapless change of entries: the end of the old one, then nothing
// playing, the new index, the new one loaded and its position moving once its own sound comes out.
TEST_F(MpvAudioRulesTest, ThePlaylistSoundsOnAcrossItsEntriesAndStopsAtTheEndPauseOrAnError) {
  // The first position only gives the new entry a reference; the step from 0.0 to 0.05 is the
  // movement that counts as sound.
  auto sounding = [this](int index) {
    player().onIndex(index);
    player().onPlaying(true);
    player().onPosition(0.0);
    player().onPosition(0.05);
  };
  // The eof has to come first: it marks the following "not playing" as a change of entries, where
  // the same report alone would be a pause and end the sound.
  auto handOver = [this](int index) {
    player().onEnded(index, MpvEnd::eof, "");
    player().onPlaying(false);
  };
  runTask(audio->openAll({clip("0.wav"), clip("1.wav"), clip("2.wav")}, 0), scope.context());
  sounding(0);
  handOver(0);
  EXPECT_EQ(sound, (std::vector<bool>{true})) << "the first entry's last sound is still heard";
  sounding(1);
  handOver(1);
  sounding(2);
  EXPECT_EQ(sound, (std::vector<bool>{true}));
  // Entry 2 has no successor, so the same two reports that were bridged twice before now end the
  // sound.
  handOver(2);
  EXPECT_EQ(sound, (std::vector<bool>{true, false})) << "the end of the list ends the sound";

  // Between the first entry's end and the second one's sound, what ends the sound at once.
  const std::vector<std::pair<const char*, std::function<void()>>> interruptions = {
      {"a pause", [this] { runTask(audio->pause(), scope.context()); }},
      {"a next entry that fails", [this] { player().onEnded(1, MpvEnd::error, "no such file"); }},
      {"buffering", [this] { player().onBuffering(true); }},
  };
  for (const auto& [name, interrupt] : interruptions) {
    SCOPED_TRACE(name);
    runTask(audio->openAll({clip("0.wav"), clip("1.wav")}, 0), scope.context());
    // Cleared after the open, so a stop reported for the previous round's item does not count in
    // this one.
    sound.clear();
    sounding(0);
    handOver(0);
    interrupt();
    EXPECT_EQ(sound, (std::vector<bool>{true, false}));
  }
}

TEST_F(MpvAudioRulesTest, ALaterOpenDropsTheCompletionOfTheEarlierItem) {
  fake.loadAtOnce = false;
  // The captures live in the temporary lambda. That works because runTask finishes the coroutine
  // within this same statement.
  runTask([&]() -> async::Task<void> {
    auto first = audio->open(clip("a.wav"));
    auto second = audio->open(clip("b.wav"));
    // One load report is enough for both tasks: the first open is already superseded and throws,
    // and the second takes the load as its own.
    player().onLoaded(0);
    EXPECT_THROW(co_await std::move(first), std::runtime_error);
    co_await std::move(second);
  }(), scope.context());
  player().onEnded(0, MpvEnd::eof, "");
  EXPECT_EQ(completions, 1);
}

TEST_F(MpvAudioRulesTest, AStopDuringAnOpenCancelsIt) {
  fake.loadAtOnce = false;
  auto opening = audio->open(clip("a.wav"));
  // No load is ever reported here, so the stop itself has to wake the pending open with an
  // exception; otherwise runTask would have nothing to end on.
  runTask(audio->stop(), scope.context());
  try {
    runTask(std::move(opening), scope.context());
    FAIL() << "the open went on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Audio open cancelled");
  }
}

TEST_F(MpvAudioRulesTest, LibmpvTextsGoToErrorsToTheDeviceChoiceOrOnlyToTheLog) {
  struct Case {
    const char* text;
    bool error;
    bool output;
  };
  // The last two texts come close to the others on purpose. The underrun line names the audio
  // device too, so matching on those words alone would take a passing hiccup for a lost output.
  const Case cases[] = {
      {"Failed to open http://127.0.0.1/x.", true, false},
      {"Could not open/initialize audio device -> no sound.", false, true},
      {"Failed to initialize audio driver 'pulse'", false, true},
      {"Error opening/initializing the selected audio_out (-ao) device.", false, true},
      {"could not open audio driver", false, true},
      {"Cannot open file '/clips/x': No such file or directory", false, false},
      {"Audio device underrun detected.", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    errors.clear();
    outputFailures.clear();
    player().onLog(c.text);
    EXPECT_EQ(errors.size(), c.error ? 1u : 0u);
    EXPECT_EQ(outputFailures.size(), c.output ? 1u : 0u);
    // The free function is held to the same column, so it and the engine's own routing cannot
    // drift apart.
    EXPECT_EQ(isAudioOutputError(c.text), c.output);
  }
}

TEST_F(MpvAudioRulesTest, StreamedOpensSetTheSmallProbeSizeOnceAndAPlainOpenRestoresIt) {
  // The stray spaces and newline show that the value is trimmed before it is kept: 5000000 comes
  // back clean below.
  fake.properties["demuxer-lavf-probesize"] = " 5000000\n";
  runTask(audio->open(clip("s1.mp3", true)), scope.context());
  runTask(audio->open(clip("s2.mp3", true)), scope.context());
  // The second streamed open finds 2048 in place and sets nothing. Setting it again could also
  // mean remembering 2048 as the value to restore.
  EXPECT_EQ(FakeMpvPlayer::setsOf(fake, "demuxer-lavf-probesize"), 1);
  EXPECT_EQ(fake.properties["demuxer-lavf-probesize"], "2048");
  EXPECT_EQ(fake.properties["cache-pause-initial"], "yes");
  EXPECT_EQ(fake.properties["cache-pause-wait"], "1.0");
  runTask(audio->open(clip("plain.wav")), scope.context());
  EXPECT_EQ(fake.properties["demuxer-lavf-probesize"], "5000000");
  EXPECT_EQ(fake.properties["cache-pause-initial"], "no");
  // Compared as text: "1.0" and "1.000000" are the same number, but the longer form shows that the
  // plain open wrote the property again.
  EXPECT_EQ(fake.properties["cache-pause-wait"], "1.000000");
  EXPECT_EQ(FakeMpvPlayer::setsOf(fake, "demuxer-lavf-probesize"), 2);
}

TEST_F(MpvAudioRulesTest, APlayerWithoutAProbeSizeNeverHasItSet) {
  // Blank once trimmed, so there is no value to put back later, and the streamed open leaves the
  // property alone.
  fake.properties["demuxer-lavf-probesize"] = "  ";
  runTask(audio->open(clip("s1.mp3", true)), scope.context());
  runTask(audio->open(clip("plain.wav")), scope.context());
  EXPECT_EQ(FakeMpvPlayer::setsOf(fake, "demuxer-lavf-probesize"), 0);
}

TEST_F(MpvAudioRulesTest, PerFileOptionsAreSeparateValuesAndHeadersStayOutOfOtherOptions) {
  // A URL that looks like an option list stays one value; the start position is its own option.
  runTask(audio->open({"/clips/a,start=99,ao=pcm.wav", {}, false}, 1'500'000), scope.context());
  ASSERT_EQ(fake.loads.size(), 1u);
  const MpvEntry& entry = fake.loads[0][0];
  EXPECT_EQ(entry.url, "/clips/a,start=99,ao=pcm.wav");
  // 1'500'000 microseconds become 1.500000 seconds. Comparing the whole map also rules out an `ao`
  // or a second `start` taken from the path.
  EXPECT_EQ(entry.options, (std::map<std::string, std::string>{{"start", "1.500000"}}));
}

TEST_F(MpvAudioRulesTest, AChosenOutputThatDisappearsIsResetToTheDefault) {
  std::vector<std::string> lost;
  audio->outputLost().connect([&](const std::string& name) { lost.push_back(name); });
  audio->setOutput("pulse/usb-headset");
  EXPECT_EQ(fake.properties["audio-device"], "pulse/usb-headset");
  // A new list that still holds the chosen device changes nothing; only the next one, without it,
  // triggers the reset. The signal carries the old name, since the choice itself is empty by then.
  player().onOutputDevices({{"auto", "Default"}, {"pulse/usb-headset", "Headset"}});
  EXPECT_TRUE(lost.empty());
  player().onOutputDevices({{"auto", "Default"}, {"pulse/speakers", "Speakers"}});
  EXPECT_EQ(fake.properties["audio-device"], "auto");
  EXPECT_FALSE(audio->output().has_value());
  EXPECT_EQ(lost, (std::vector<std::string>{"pulse/usb-headset"}));
}

TEST_F(MpvAudioRulesTest, TheNullOutputShowsAsSilentPlayback) {
  player().onOutputDriver("pulse");
  EXPECT_FALSE(audio->silentOutput().value());
  player().onOutputDriver("null");
  EXPECT_TRUE(audio->silentOutput().value());
}

// The boundary alone: (operation, argument) steps and the values it emits.
TEST(AudioPlaybackBoundaryTest, SoundStartsOnlyWhenThePositionMovesWhilePlaying) {
  enum Op { reset, playing, buffering, index, position, handover, stop };
  // `value` is a flag for playing and buffering, a number for index and position, and ignored by
  // the other three.
  struct Step {
    Op op;
    int64_t value;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> emitted;
  };
  // A fresh boundary takes position 10 as movement at once, but after an index change the first
  // report only sets the reference: 50 alone emits nothing, 0 then 10 emits true. In the handover
  // case the sound starts at 10, the pause after the handover is swallowed, the second entry's
  // movement adds no new true, and only the last pause emits false.
  const std::vector<Case> cases = {
      {"a moving position while playing", {{playing, 1}, {position, 10}}, {true}},
      {"not while paused", {{position, 10}, {position, 20}}, {}},
      {"not while buffering", {{playing, 1}, {buffering, 1}, {position, 10}, {position, 20}}, {}},
      {"a new entry needs a reference first",
       {{playing, 1}, {index, 1}, {position, 0}, {position, 10}},
       {true}},
      {"the first report of a new entry emits nothing", {{playing, 1}, {index, 1}, {position, 50}}, {}},
      {"pause, buffering and reset stop once each",
       {{playing, 1}, {position, 10}, {playing, 0}, {playing, 0}, {playing, 1}, {position, 20}, {buffering, 1},
        {buffering, 0}, {position, 30}, {reset, 0}, {reset, 0}},
       {true, false, true, false, true, false}},
      {"a position going back emits nothing", {{playing, 1}, {position, 30}, {position, 20}}, {true}},
      {"a handover keeps the sound into the next entry",
       {{playing, 1}, {position, 10}, {handover, 0}, {playing, 0}, {index, 1}, {playing, 1}, {position, 0},
        {position, 10}, {playing, 0}},
       {true, false}},
      {"a stop or buffering ends a handover",
       {{playing, 1}, {position, 10}, {handover, 0}, {playing, 0}, {stop, 0}, {playing, 1}, {position, 20},
        {handover, 0}, {buffering, 1}},
       {true, false, true, false}},
      {"an entry that ended unheard hands nothing over",
       {{playing, 1}, {handover, 0}, {playing, 0}, {index, 1}, {playing, 1}, {position, 0}, {position, 10}},
       {true}},
      {"a reset ends a handover", {{playing, 1}, {position, 10}, {handover, 0}, {reset, 0}, {playing, 0}},
       {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> out;
    // Each case gets a new boundary, so no sound, reference or pending handover carries over from
    // the one before.
    AudioPlaybackBoundary boundary([&](bool v) { out.push_back(v); });
    for (const Step& s : c.steps) {
      switch (s.op) {
        case reset: boundary.reset(); break;
        case playing: boundary.onPlaying(s.value != 0); break;
        case buffering: boundary.onBuffering(s.value != 0); break;
        case index: boundary.onIndex(static_cast<int>(s.value)); break;
        case position: boundary.onPosition(s.value); break;
        case handover: boundary.onHandover(); break;
        case stop: boundary.stop(); break;
      }
    }
    EXPECT_EQ(out, c.emitted);
  }
}

}  // namespace
}  // namespace plimo::voice
