// The recording session's glue in the application state: a take pauses the voice message that
// plays, nothing plays while the take holds the microphone, and the finished clip lies in the
// application's clip folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/async/task_group.h"
#include "app/state/app_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/recording_session.h"
#include "app/voice/voice_player.h"
#include "tests/app/state/app_state_voice_fixture.h"
#include "tests/app/voice/fake_recorder_backend.h"

namespace plimo::testing {
namespace {

using voice::Playable;

class AppStateVoiceRecordTest : public VoiceStateTest {
 protected:
  void SetUp() override {
    VoiceStateTest::SetUp();
    state->voiceOutbox().makeRecorderBackend = [this] {
      return std::make_unique<voice::testing::FakeRecorderBackend>(script);
    };
  }

  // A voice message from the bot that was heard already.
  ChatMessage heard(int64_t id) const { return voiceIn(bot, id, true, true); }

  std::shared_ptr<voice::testing::RecorderScript> script = std::make_shared<voice::testing::RecorderScript>();
};

TEST_F(AppStateVoiceRecordTest, ATakePausesWhatSoundsAndStopsWhatStillOpens) {
  chats_setup::settle(*state, bot, {heard(10), heard(11)}, true);
  for (const bool sounding : {true, false}) {
    SCOPED_TRACE(sounding ? "sounding" : "still opening");
    runStep(state->playback().voicePlayer().play(Playable::message(heard(10))));
    ASSERT_TRUE(waitReal([&] { return !fake.loads.empty(); }));
    fake.listener->onPlaying(true);
    if (sounding) fake.listener->onPosition(0.5);
    ASSERT_EQ(state->playback().voicePlayer().starting(), !sounding);
    const int stops = fake.stops;

    ASSERT_TRUE(run(state->voiceOutbox().voice().start(bot, true))->get());
    if (sounding) {
      ASSERT_TRUE(clock.runUntil([&] { return fake.paused; })) << "it went on playing";
      EXPECT_NE(state->playback().voicePlayer().current(), nullptr) << "a paused message keeps its place";
    } else {
      ASSERT_TRUE(clock.runUntil([&] { return fake.stops > stops; })) << "it went on opening";
      EXPECT_EQ(state->playback().voicePlayer().current(), nullptr);
    }
    const size_t loads = fake.loads.size();
    runStep(state->playback().voicePlayer().play(Playable::message(heard(11))));
    EXPECT_EQ(fake.loads.size(), loads) << "nothing starts while the take holds the microphone";

    clock.advance(Millis(1500));
    auto result = run(state->voiceOutbox().voice().finish())->get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->second.path.parent_path(), environment->folders().cache / "voice");
    EXPECT_EQ(result->second.durationMs, 1500);
    EXPECT_EQ(result->second.waveform.size(), 100u);
    EXPECT_FALSE(state->playback().voicePlayer().micBusy());
    fake.loads.clear();
  }
}

TEST_F(AppStateVoiceRecordTest, SigningOutDropsAClipHeldForReviewWithItsFile) {
  ASSERT_TRUE(run(state->voiceOutbox().voice().start(bot, true))->get());
  clock.advance(Millis(1500));
  runStep(state->voiceOutbox().voice().stopToReview());
  const voice::RecordedClip* held = state->voiceOutbox().voice().held(bot);
  ASSERT_NE(held, nullptr);
  const std::filesystem::path file = held->path;
  ASSERT_TRUE(std::filesystem::exists(file));

  runStep(state->signOut(), Millis(10000));
  ASSERT_TRUE(waitReal([&] { return !std::filesystem::exists(file); })) << "the held clip's file stayed behind";
  EXPECT_EQ(state->voiceOutbox().voice().held(bot), nullptr);
}

TEST_F(AppStateVoiceRecordTest, ATakeSentFromAScreenThatGoesAtOnceStillLeavesOnce) {
  ASSERT_TRUE(run(state->voiceOutbox().voice().start(bot, true))->get());
  clock.advance(Millis(1500));
  {
    // The screen's own steps, gone right after the press.
    async::TaskGroup screen{"screen"};
    screen.add([](AppState& s, int64_t chat) -> async::Task<void> {
      co_await s.voiceOutbox().sendVoiceTake(chat, std::nullopt);
    }(*state, bot));
  }
  const std::string path = "/api/v1/chats/" + std::to_string(bot) + "/voice";
  ASSERT_TRUE(clock.runUntil([&] { return !service.requestsTo("POST", path).empty(); }, Millis(20000)));
  ASSERT_TRUE(clock.runUntil([&] { return !state->voiceOutbox().voiceTakeSending(bot); }, Millis(20000)));
  EXPECT_EQ(service.requestsTo("POST", path).size(), 1u);
  EXPECT_FALSE(state->voiceOutbox().voice().phase().has_value());
  EXPECT_EQ(state->voiceOutbox().voice().held(bot), nullptr) << "sent, not held as well";
}

// A quit (the window's, the tray's, an installed update's) while a sent take is still being finished:
// the exit waits until the take is in the voice outbox, which keeps it for the next start, and no
// longer than its bound when the take never gets there.
TEST_F(AppStateVoiceRecordTest, AnExitWaitsForASentTakeToReachTheOutbox) {
  ASSERT_FALSE(state->beforeExit().has_value()) << "nothing is under way yet";
  // Records a take and sends it; its recorder stops only once `stopping` settles.
  auto sendHeldTake = [&](const async::Deferred<void>& stopping) {
    const int stopsBefore = script->stops;
    EXPECT_TRUE(run(state->voiceOutbox().voice().start(bot, true))->get());
    clock.advance(Millis(1500));
    script->holdStop = stopping;
    auto sending = beginStep([](AppState& s, int64_t chat) -> async::Task<void> {
      co_await s.voiceOutbox().sendVoiceTake(chat, std::nullopt);
    }(*state, bot));
    EXPECT_TRUE(clock.runUntil([&] { return script->stops == stopsBefore + 1; }));
    return sending;
  };
  async::Deferred<void> stopping;
  auto sent = sendHeldTake(stopping);
  ASSERT_TRUE(state->voiceOutbox().voiceTakeSending(bot));
  std::optional<async::Deferred<void>> exit = state->beforeExit();
  ASSERT_TRUE(exit.has_value()) << "the exit would drop the take on its way to the outbox";
  clock.advance(Millis(100));
  EXPECT_FALSE(exit->settled());
  stopping.resolve();
  ASSERT_TRUE(clock.runUntil([&] { return exit->settled(); }, Millis(2000)));
  EXPECT_FALSE(state->voiceOutbox().voiceTakeSending(bot));
  EXPECT_TRUE(sent->done);
  const std::string path = "/api/v1/chats/" + std::to_string(bot) + "/voice";
  EXPECT_TRUE(!state->voiceOutbox().voiceQueue().entries().empty() || !service.requestsTo("POST", path).empty())
      << "the take is not in the outbox";

  // A take that never gets there holds the exit for its bound only.
  async::Deferred<void> never;
  auto stuck = sendHeldTake(never);
  std::optional<async::Deferred<void>> bounded = state->beforeExit();
  ASSERT_TRUE(bounded.has_value());
  clock.advance(AppState::kVoiceTakesExitLimit - Millis(1));
  EXPECT_FALSE(bounded->settled());
  clock.advance(Millis(1));
  EXPECT_TRUE(bounded->settled());
  never.resolve();
  ASSERT_TRUE(clock.runUntil([&] { return stuck->done; }, Millis(2000)));
}

TEST_F(AppStateVoiceRecordTest, AStartCutOffByTheScreenGoingStillSettles) {
  async::Deferred<void> opening;
  script->holdStart = opening;
  {
    async::TaskGroup screen{"screen"};
    screen.add([](AppState& s, int64_t chat) -> async::Task<void> {
      co_await s.voiceOutbox().voice().start(chat, true);
    }(*state, bot));
  }
  ASSERT_EQ(state->voiceOutbox().voice().phase(), voice::RecPhase::locked);
  opening.resolve();
  // The take runs: its clock counts.
  ASSERT_TRUE(
      clock.runUntil([&] { return state->voiceOutbox().voice().recordingClock().value() >= 1000; }, Millis(5000)));
  // It stops for review as any other: nothing waits for good.
  auto stopped = runStep(state->voiceOutbox().voice().stopToReview(), Millis(5000));
  ASSERT_TRUE(stopped->done);
  EXPECT_FALSE(state->voiceOutbox().voice().phase().has_value());
  EXPECT_NE(state->voiceOutbox().voice().held(bot), nullptr);
}

}  // namespace
}  // namespace plimo::testing
