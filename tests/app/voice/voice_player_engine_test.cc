// The voice player over the real media playback module with the null output: a pause holds the
// position and the sound, a resume goes on from there, a seek moves playback, the next unheard
// message still follows one that was paused and moved to its end, a message begins at its
// remembered place, and a preview plays at normal speed without leaving a place.

#include "app/voice/voice_player.h"

#include "app/async/virtual_clock.h"
#include "app/voice/app_audio_output.h"
#include "tests/app/voice/wav_tone.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runFor;
using plimo::testing::runTask;
using std::chrono::milliseconds;

// The chat 7 and the id make up the key, so id 1 appears as "7:1" in the heard list and in the
// stored places.
ChatMessage unheardVoice(int64_t id, int64_t durationMs) {
  ChatMessage m;
  m.botId = 7;
  m.id = id;
  m.fromBot = true;
  ChatFile file;
  file.id = "f" + std::to_string(id);
  file.kind = "voice";
  file.voice = VoiceInfo{.durationMs = durationMs};
  m.file = file;
  return m;
}

// Playback runs in real time here, so the tests wait for a state with a time limit instead of
// feeding engine events by hand. The callbacks capture the fixture; each test holds its player in
// a local, which goes before the members they use.
class VoicePlayerEngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<VoicePlayer> makePlayer() {
    VoicePlayer::Callbacks c;
    c.sourceFor = [this](Playable item) -> async::Task<PlaySource> {
      // The clip is written on the first ask for a key and reused afterwards. Its 3 goes with the
      // 3000 ms that the messages state.
      auto clip = home.root() / (item.key() + ".wav");
      if (!std::filesystem::exists(clip)) testing::writeTone(clip, 3, 440);
      co_return PlaySource{clip.string(), {}, false};
    };
    c.nextUnheard = [](const Playable& item) -> std::optional<Playable> {
      // Only message 1 has a follower, so the chain stops after message 2 instead of running on.
      if (item.messageId != 1) return std::nullopt;
      return Playable::message(unheardVoice(2, 3000));
    };
    c.onHeard = [this](const Playable& item) { heard.push_back(item.key()); };
    c.onFailed = [this](const Playable& item) { failed.push_back(item.key()); };
    c.beginOutput = [this] { return outputs.begin(); };
    c.makeEngine = [this] {
      MpvAudio::Options options;
      // The null output of mpv needs no sound device but still keeps playback time, so positions
      // advance as they would with a real one.
      options.playerOptions = {{"ao", "null"}};
      options.localRoots = {home.root()};
      return std::make_unique<MpvAudio>(std::move(options));
    };
    auto player = std::make_unique<VoicePlayer>(clock, store, std::move(c));
    runTask(player->ready(), scope.context());
    // Connected before the first play, so the list holds the changes from the very first sound.
    player->audible().connect([this](bool on) { audible.push_back(on); });
    return player;
  }

  bool runUntil(const std::function<bool()>& done) { return plimo::testing::runUntil(done, milliseconds(8000), scope.context()); }

  ContextScope scope;
  plimo::testing::TempHome home;
  // No test here advances this clock; real time passes in runUntil and runFor.
  async::VirtualClock clock;
  MemoryStore store;
  AppAudioOutput outputs;
  std::vector<std::string> heard, failed;
  std::vector<bool> audible;
};

TEST_F(VoicePlayerEngineTest, PauseHoldsThePlaceResumeGoesOnAndASeekToTheEndLeadsToTheNextUnheard) {
  auto player = makePlayer();
  const Playable first = Playable::message(unheardVoice(1, 3000));
  runTask(player->toggle(first), scope.context());
  // Positions are in microseconds. 1.1 s lies just past the one second at which a message counts
  // as heard, so the heard list must be filled by now.
  ASSERT_TRUE(runUntil([&] { return player->position().value() >= 1'100'000; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"7:1"}));
  EXPECT_EQ(audible, (std::vector<bool>{true}));

  runTask(player->toggle(first), scope.context());
  // The engine reports the pause on its own time, so the held position is read only after playing
  // has turned false.
  ASSERT_TRUE(runUntil([&] { return !player->playing().value(); }));
  const int64_t held = player->position().value();
  // At normal speed 400 ms would add about 400'000 to the position. The limit of 100'000 tells a
  // pause from playback and still allows a late report.
  runFor(milliseconds(400), scope.context());
  EXPECT_LT(player->position().value() - held, 100'000) << "a paused message stands still";
  EXPECT_EQ(outputs.count(), 0);
  EXPECT_EQ(audible, (std::vector<bool>{true, false}));
  // Places are in milliseconds and positions in microseconds, hence the division; the two may
  // differ by 100 ms.
  EXPECT_NEAR(static_cast<double>(player->placeOf(first)), static_cast<double>(held) / 1000, 100);

  runTask(player->toggle(first), scope.context());
  ASSERT_TRUE(runUntil([&] { return player->position().value() > held + 200'000; }));
  EXPECT_EQ(outputs.count(), 1);
  EXPECT_EQ(audible, (std::vector<bool>{true, false, true}));

  // Leaves 0.3 s of the three to play, so the message reaches its end by itself and the follower
  // starts through the usual path.
  runTask(player->seek(2'700'000), scope.context());
  ASSERT_TRUE(runUntil([&] { return player->current() && player->current()->messageId == 2; }));
  EXPECT_EQ(player->placeOf(first), 0) << "an ended message starts over";
  ASSERT_TRUE(runUntil([&] { return player->position().value() >= 1'100'000; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"7:1", "7:2"}));
  EXPECT_TRUE(failed.empty());
  runTask(player->dispose(), scope.context());
  EXPECT_EQ(outputs.count(), 0);
}

TEST_F(VoicePlayerEngineTest, AMessagePlaysOnFromItsRememberedPlace) {
  store.set(VoicePlayer::kPlacesKey, R"([["7:1", 1500]])");
  auto player = makePlayer();
  std::vector<int64_t> shown;
  // Connected before the play, so a first position of zero would be caught too.
  player->position().changed().connect([&](const int64_t& us) { shown.push_back(us); });
  int64_t engineAtSound = -1;
  player->audible().connect([&](bool on) {
    // Takes the engine's own position at the first sound only; -1 marks that none was taken yet.
    // The shown position could be right while the engine began at zero, so it proves nothing here.
    if (on && engineAtSound < 0) engineAtSound = player->engine()->position().value();
  });
  runTask(player->play(Playable::message(unheardVoice(1, 3000))), scope.context());
  ASSERT_TRUE(runUntil([&] { return player->position().value() > 1'800'000; }));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), 1'500'000) << "the remembered place is shown from the start";
  for (int64_t us : shown) EXPECT_GE(us, 1'500'000) << "no position before the place";
  EXPECT_GE(engineAtSound, 1'400'000) << "libmpv itself began at the place";
  runTask(player->stop(), scope.context());
  // Places are kept in whole milliseconds: a stop just past 1.8 s keeps 1800.
  EXPECT_GE(player->placeOf(Playable::message(unheardVoice(1, 3000))), 1800);
}

TEST_F(VoicePlayerEngineTest, APreviewPlaysToItsEndAtNormalSpeedAndLeavesNothingBehind) {
  auto player = makePlayer();
  // Set to differ from normal speed, so the checks for 1.0 below show that a preview passes the
  // chosen rate by.
  player->setRate(2.0);
  const auto take = home.root() / "take.wav";
  testing::writeTone(take, 0.6, 440);
  runTask(player->play(Playable::preview(PlaySource{take.string(), {}, false})), scope.context());
  ASSERT_NE(player->current(), nullptr);
  EXPECT_EQ(player->shownRate().value(), 1.0);
  EXPECT_EQ(player->engine()->player().getProperty("speed"), "1.000000");
  ASSERT_TRUE(runUntil([&] { return player->current() == nullptr; }));
  EXPECT_EQ(audible, (std::vector<bool>{true, false}));
  EXPECT_EQ(outputs.count(), 0);
  EXPECT_TRUE(player->places().empty());
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(failed.empty());
}

}  // namespace
}  // namespace plimo::voice
