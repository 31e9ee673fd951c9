// The voice player over an engine with a fake libmpv player: remembered places, the next unheard
// message, replaced plays, rates, readings with their second chance, and the sound output count.

#include "app/voice/voice_player.h"

#include "app/async/virtual_clock.h"
#include "app/voice/app_audio_output.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::drainPending;
using plimo::testing::runTask;
using testing::FakeMpvPlayer;

// By default the message comes from the other side and has not been listened to, which is what
// makes it report as heard and lead on to the next one. The chat and the id form its key, as in
// "7:1".
ChatMessage voiceMessage(int64_t chat, int64_t id, int64_t durationMs, bool fromOther = true, bool listened = false) {
  ChatMessage m;
  m.botId = chat;
  m.id = id;
  m.fromBot = fromOther;
  ChatFile file;
  file.id = "f" + std::to_string(id);
  file.kind = "voice";
  VoiceInfo info;
  info.durationMs = durationMs;
  info.listened = listened;
  file.voice = info;
  m.file = file;
  return m;
}

class VoicePlayerTest : public ::testing::Test {
 protected:
  // Each callback notes its call in a fixture member, so a test can check what the player asked
  // for and also what it did not. The lambdas capture the fixture, which must outlive the players
  // made from them.
  VoicePlayer::Callbacks callbacks() {
    VoicePlayer::Callbacks c;
    c.sourceFor = [this](Playable item) -> async::Task<PlaySource> {
      sourceAsks.push_back(item.key());
      // The key is part of the address, so lastUrl() tells which item was opened.
      co_return PlaySource{"/clips/" + item.key() + ".ogg", {}, false};
    };
    c.nextUnheard = [this](const Playable& item) -> std::optional<Playable> {
      // Gives the same answer whichever item asks; while next is empty, the player has nothing to
      // go on to.
      nextAsks.push_back(item.key());
      return next;
    };
    c.onHeard = [this](const Playable& item) { heard.push_back(item.key()); };
    c.onFailed = [this](const Playable& item) { failed.push_back(item.key()); };
    c.speechPlan = [this](Playable) -> async::Task<SpeechPlan> {
      ++planAsks;
      SpeechPlan plan;
      // The count is read at each ask, so a test can change planSegments between the first plan
      // and the one for the second chance.
      for (int i = 0; i < planSegments; ++i) plan.sources.push_back({"http://h/speech/" + std::to_string(i), {}, true});
      plan.voice = "mira_sol";
      co_return plan;
    };
    c.onSpeechError = [this](const Playable&, std::exception_ptr e) { speechErrors.push_back(e); };
    c.onSpeechRate = [this](double r) { speechRates.push_back(r); };
    c.beginOutput = [this] { return outputs.begin(); };
    c.micHeld = [this] { return micHeld; };
    c.makeEngine = [this] {
      MpvAudio::Options options;
      // Engines made here share the one fake, so its loads, seeks and properties add up over the
      // players of a test. A test with several players has to clear them or compare with the
      // counts from before.
      options.makePlayer = testing::fakeFactory(fake);
      options.localRoots = {"/clips"};
      return std::make_unique<MpvAudio>(std::move(options));
    };
    return c;
  }

  // Waits for ready(), by which time the stored places and the rate are read. A test that needs
  // stored values must set them before this call.
  std::unique_ptr<VoicePlayer> makePlayer(bool restorePlaces = true) {
    auto player = std::make_unique<VoicePlayer>(clock, store, callbacks(), restorePlaces);
    runTask(player->ready(), scope.context());
    return player;
  }

  // Draining after the play lets queued follow-up work run, so the load and its options can be
  // checked as soon as this returns.
  void playTo(VoicePlayer& player, Playable item) {
    runTask(player.play(std::move(item)), scope.context());
    drainPending(scope.context());
  }

  // Events are sent by calling the listener directly, on the test's own stack. Call it only after
  // a play, when there is an engine that listens.
  MpvPlayerListener& mpv() { return *fake.listener; }
  // Reads the last entry of the last load: the only one for a message, the final segment for a
  // reading. There must have been a load, as back() on an empty list is undefined.
  std::string lastUrl() const { return fake.loads.back()[fake.loads.back().size() - 1].url; }
  // The start option is looked up on the first entry of the last load. A missing option means the
  // item plays from its beginning and is told apart from a start at zero.
  std::optional<std::string> lastStart() const {
    const auto& options = fake.loads.back()[0].options;
    auto found = options.find("start");
    if (found == options.end()) return std::nullopt;
    return found->second;
  }
  // A key that was never written parses as JSON null, where an empty string would make parse()
  // throw.
  nlohmann::json storedPlaces() { return nlohmann::json::parse(store.get(VoicePlayer::kPlacesKey).value_or("null")); }

  ContextScope scope;
  async::VirtualClock clock;
  MemoryStore store;
  FakeMpvPlayer::Shared fake;
  AppAudioOutput outputs;
  std::optional<Playable> next;
  std::vector<std::string> sourceAsks, nextAsks, heard, failed;
  int planAsks = 0;
  int planSegments = 5;
  std::vector<std::exception_ptr> speechErrors;
  std::vector<double> speechRates;
  bool micHeld = false;
};

TEST_F(VoicePlayerTest, AVoiceMessageStartsAtItsRememberedPlaceUnlessThatIsAtItsEnd) {
  struct Case {
    const char* name;
    int64_t placeMs;
    int64_t durationMs;
    std::optional<std::string> start;
  };
  // Places are in milliseconds and the start option in seconds, so 4000 becomes "4.000000". 9500
  // of 10000 leaves half a second, too little to go on from, and the message starts over. A length
  // of 0 means unknown, so no end can be judged and the same 9500 is used.
  const Case cases[] = {
      {"a place inside the message", 4000, 10000, "4.000000"},
      {"no place", 0, 10000, std::nullopt},
      {"within the last second", 9500, 10000, std::nullopt},
      {"no known length", 9500, 0, "9.500000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Places are stored as an array of pairs of key and milliseconds, and this must be written
    // before makePlayer() reads it.
    store.set(VoicePlayer::kPlacesKey, nlohmann::json::array({nlohmann::json::array({"7:1", c.placeMs})}).dump());
    auto player = makePlayer();
    playTo(*player, Playable::message(voiceMessage(7, 1, c.durationMs)));
    EXPECT_EQ(lastStart(), c.start);
    EXPECT_EQ(fake.paused, false);
    // The cases share the store and the fake, so this player is shut down before the next case
    // writes its place.
    runTask(player->dispose(), scope.context());
  }
}

TEST_F(VoicePlayerTest, PositionsBelowTheStartAreIgnoredUntilTheEngineGetsThere) {
  store.set(VoicePlayer::kPlacesKey, R"([["7:1", 4000]])");
  auto player = makePlayer();
  playTo(*player, Playable::message(voiceMessage(7, 1, 10000)));
  // libmpv may report positions near zero before it reaches the start. Taken as real, they would
  // make the display jump back and overwrite the 4 s place.
  mpv().onPosition(0.0);
  mpv().onPosition(0.5);
  EXPECT_EQ(player->position().value(), 4'000'000);
  // 4.2 s is past the start of 4 s, which lifts the floor; from here on lower positions count.
  mpv().onPosition(4.2);
  mpv().onPosition(1.0);  // a seek back by the user: the floor is gone
  EXPECT_EQ(player->position().value(), 1'000'000);
}

TEST_F(VoicePlayerTest, TheTwoHundredAndFirstPlaceDropsTheOldestAndARepeatBecomesNewest) {
  nlohmann::json stored = nlohmann::json::array();
  // Keys 9:1 to 9:200 with places 1001 to 1200, oldest first, so a pair such as 9:2 and 1002 can
  // be recognised after the save.
  for (int i = 1; i <= 200; ++i) stored.push_back(nlohmann::json::array({"9:" + std::to_string(i), 1000 + i}));
  store.set(VoicePlayer::kPlacesKey, stored.dump());
  auto player = makePlayer();

  // Replaying a known key keeps the count at 200 but moves 9:5 from its fifth position to the
  // newest end.
  playTo(*player, Playable::message(voiceMessage(9, 5, 60000)));  // an existing key
  mpv().onPosition(7.0);
  playTo(*player, Playable::message(voiceMessage(9, 500, 60000)));  // the 201st
  mpv().onPosition(3.0);
  // The write waits for the save delay on the virtual clock, and the drain then lets it run.
  clock.advance(VoicePlayer::kSaveDelay);
  drainPending(scope.context());

  const nlohmann::json saved = storedPlaces();
  // Of the 200 old keys 9:1 is dropped and 9:5 has moved, which leaves 198 in their old order at 0
  // to 197, then 9:5 at 198 and 9:500 at 199.
  ASSERT_EQ(saved.size(), 200u);
  EXPECT_EQ(saved.front(), nlohmann::json::array({"9:2", 1002})) << "9:1 was the oldest";
  EXPECT_EQ(saved[198], nlohmann::json::array({"9:5", 7000}));
  EXPECT_EQ(saved[199], nlohmann::json::array({"9:500", 3000}));
}

TEST_F(VoicePlayerTest, PlacesOfUnsentMessagesAreKeptButNeverSaved) {
  auto player = makePlayer();
  // The staged message has both a negative id and the pending flag.
  ChatMessage staged = voiceMessage(9, -3, 60000, false);
  staged.pending = true;
  playTo(*player, Playable::message(staged));
  mpv().onPosition(2.0);
  runTask(player->stop(), scope.context());
  // Lets the save timer run out, so a write that was merely late would show up in the store as
  // well.
  clock.advance(VoicePlayer::kSaveDelay);
  drainPending(scope.context());
  // The place can still be asked for in this player, while the store has no places key at all, not
  // even an empty list.
  EXPECT_EQ(player->placeOf(Playable::message(staged)), 2000);
  EXPECT_FALSE(store.get(VoicePlayer::kPlacesKey).has_value());
}

TEST_F(VoicePlayerTest, AnUnheardMessageIsHeardOnceAtOneSecondAndGoesOnToTheNextUnheard) {
  auto player = makePlayer();
  next = Playable::message(voiceMessage(7, 2, 4000));
  playTo(*player, Playable::message(voiceMessage(7, 1, 4000)));
  // Three of these five positions are at or past one second, yet the message is reported a single
  // time.
  for (double s : {0.2, 0.9, 1.0, 1.5, 3.9}) mpv().onPosition(s);
  EXPECT_EQ(heard, (std::vector<std::string>{"7:1"}));
  // Index 0 is the only entry of a message, so its end is the end of the item.
  mpv().onEnded(0, MpvEnd::eof, "");
  // Going on needs a new source, which is asked for in a task, so the next message is current only
  // after the drain.
  drainPending(scope.context());
  EXPECT_EQ(nextAsks, (std::vector<std::string>{"7:1"}));
  ASSERT_NE(player->current(), nullptr);
  EXPECT_EQ(player->current()->key(), "7:2");
  EXPECT_EQ(lastUrl(), "/clips/7:2.ogg");
}

TEST_F(VoicePlayerTest, AMessageHeardBeforeItStartedStopsAtItsEnd) {
  auto player = makePlayer();
  // A follower is on offer, so the stop at the end is the player's choice and not a lack of
  // anything to play.
  next = Playable::message(voiceMessage(7, 2, 4000));
  playTo(*player, Playable::message(voiceMessage(7, 1, 4000, true, true)));
  mpv().onPosition(2.0);
  mpv().onEnded(0, MpvEnd::eof, "");
  drainPending(scope.context());
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(nextAsks.empty());
  EXPECT_EQ(player->current(), nullptr);
  // A new message object with the same chat and id finds the same place, as places go by key. Zero
  // here means that none is remembered.
  EXPECT_EQ(player->placeOf(Playable::message(voiceMessage(7, 1, 4000))), 0) << "an ended message starts over";
}

TEST_F(VoicePlayerTest, ASecondPlayDuringTheSourceWaitLeavesOnlyTheSecondItem) {
  // The waits are kept outside the player so that the test decides when, and in which order, each
  // source arrives.
  std::vector<async::Deferred<PlaySource>> waits;
  VoicePlayer::Callbacks c = callbacks();
  // The lambda runs at once and swaps in the slow sourceFor before the callbacks reach the player.
  auto slow = std::make_unique<VoicePlayer>(clock, store, [&] {
    c.sourceFor = [&](Playable item) -> async::Task<PlaySource> {
      async::Deferred<PlaySource> wait;
      // The copy in the list and the local one share their state: resolving the copy wakes the
      // coroutine.
      waits.push_back(wait);
      PlaySource s = co_await wait.wait();
      s.url += item.key();
      co_return s;
    };
    return c;
  }());
  runTask(slow->ready(), scope.context());
  auto first = slow->play(Playable::message(voiceMessage(7, 1, 4000)));
  auto second = slow->play(Playable::message(voiceMessage(7, 2, 4000)));
  drainPending(scope.context());
  ASSERT_EQ(waits.size(), 2u);
  // The second play is answered first and the replaced one last. If the late answer were still
  // taken, it would open 7:1 over the newer item, so the checks want one load, of 7:2.
  waits[1].resolve(PlaySource{"/clips/", {}, false});
  waits[0].resolve(PlaySource{"/clips/", {}, false});
  runTask(std::move(second), scope.context());
  runTask(std::move(first), scope.context());
  ASSERT_EQ(fake.loads.size(), 1u);
  EXPECT_EQ(lastUrl(), "/clips/7:2");
  EXPECT_EQ(slow->current()->key(), "7:2");
}

TEST_F(VoicePlayerTest, NothingPlaysWhileTheRecordingHoldsTheMicrophone) {
  auto player = makePlayer();
  micHeld = true;
  playTo(*player, Playable::message(voiceMessage(7, 1, 4000)));
  // The request itself is dropped and not put off: nothing is left that could start once the
  // microphone is free.
  EXPECT_EQ(player->requested(), nullptr);
  EXPECT_TRUE(fake.loads.empty());
}

TEST_F(VoicePlayerTest, TheOutputCountHoldsThePlayerWhileItSounds) {
  auto player = makePlayer();
  playTo(*player, Playable::message(voiceMessage(7, 1, 4000)));
  EXPECT_EQ(outputs.count(), 1);
  mpv().onEnded(0, MpvEnd::eof, "");
  // There is no drain before this check: the output is given back inside onEnded, not in later
  // work. The same count is checked after a stop, the other way out.
  EXPECT_EQ(outputs.count(), 0);
  playTo(*player, Playable::message(voiceMessage(7, 2, 4000)));
  runTask(player->stop(), scope.context());
  EXPECT_EQ(outputs.count(), 0);
}

TEST_F(VoicePlayerTest, PlaybackThatFellBackToTheNullOutputShows) {
  auto player = makePlayer();
  playTo(*player, Playable::message(voiceMessage(7, 1, 4000)));
  // The driver named "null" produces no sound although positions go on, so the player has to show
  // it. A report of another driver takes the sign away again.
  mpv().onOutputDriver("null");
  EXPECT_TRUE(player->silentOutput().value());
  mpv().onOutputDriver("pulse");
  EXPECT_FALSE(player->silentOutput().value());
}

// The count goes 0, 1, 2, 1, 0. Only the first step and the last cross zero, which makes two
// notices for four changes.
TEST(AppAudioOutputTest, EachEndActionCountsOnceAndOnlyZeroCrossingsNotify) {
  AppAudioOutput outputs;
  int notices = 0;
  outputs.signalChanged().connect([&] { ++notices; });
  auto a = outputs.begin();
  auto b = outputs.begin();
  EXPECT_EQ(notices, 1);
  a();
  // Calling an end action again must do nothing. If it counted, the output that b still holds
  // would be taken away and the count would reach 0 too early.
  a();
  EXPECT_EQ(outputs.count(), 1);
  EXPECT_EQ(notices, 1);
  b();
  EXPECT_EQ(outputs.count(), 0);
  EXPECT_EQ(notices, 2);
}

TEST_F(VoicePlayerTest, OnlyAStoredRateOfTheStepsIsTakenAndCyclingWrapsToOne) {
  // 1.25 is a valid number but no step of the voice rate, although readings use it, and "fast" is
  // no number; both give 1.0.
  const std::pair<const char*, double> cases[] = {{"1.25", 1.0}, {"1.5", 1.5}, {"2.0", 2.0}, {"fast", 1.0}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    store.set(VoicePlayer::kRateKey, text);
    auto player = makePlayer();
    EXPECT_EQ(player->rate().value(), expected);
  }
  store.set(VoicePlayer::kRateKey, "2.0");
  auto player = makePlayer();
  // 2.0 is the last step, so cycling wraps to the first, and the new rate is in the store without
  // waiting for the save timer.
  player->cycleRate();
  EXPECT_EQ(player->rate().value(), 1.0);
  EXPECT_EQ(store.get(VoicePlayer::kRateKey), "1.0");
}

// ---- Toggle, seek and previews ----

TEST_F(VoicePlayerTest, TogglePausesTheCurrentItemResumesItAndPlaysAnyOther) {
  auto player = makePlayer();
  std::vector<bool> audible;
  player->audible().connect([&](bool on) { audible.push_back(on); });
  const Playable first = Playable::message(voiceMessage(7, 1, 10000));
  playTo(*player, first);
  mpv().onPlaying(true);
  // Two advancing positions while playing count as sound, and they give a single notice.
  mpv().onPosition(0.3);
  mpv().onPosition(0.6);
  ASSERT_EQ(audible, (std::vector<bool>{true}));

  struct Step {
    const char* name;
    Playable item;
    bool paused;
    int outputs;
    std::string current;
  };
  // The steps build on each other: each begins in the state that the one before left. The first
  // uses a newly built item with the same chat and id, so a message is recognised by its key and
  // not by its object.
  const Step steps[] = {
      {"the same message while it plays pauses", Playable::message(voiceMessage(7, 1, 10000)), true, 0, "7:1"},
      {"the same message while paused resumes", first, false, 1, "7:1"},
      {"another message plays", Playable::message(voiceMessage(7, 2, 10000)), false, 1, "7:2"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    runTask(player->toggle(step.item), scope.context());
    drainPending(scope.context());
    // The playing state is reported by hand here, to match the pause that the step asked for.
    mpv().onPlaying(!step.paused);
    EXPECT_EQ(fake.paused, step.paused);
    EXPECT_EQ(outputs.count(), step.outputs);
    ASSERT_NE(player->current(), nullptr);
    EXPECT_EQ(player->current()->key(), step.current);
  }
  EXPECT_EQ(fake.loads.size(), 2u) << "pausing and resuming never open the message again";
  // Resuming and the other message add no second true, because no new position has arrived since
  // the pause; a playing flag alone is not taken for sound.
  EXPECT_EQ(audible, (std::vector<bool>{true, false})) << "a pause is silence at once";
}

TEST_F(VoicePlayerTest, APauseSavesThePlaceAtOnceAndTheMessageComesBackThere) {
  auto player = makePlayer();
  const Playable item = Playable::message(voiceMessage(7, 1, 10000));
  playTo(*player, item);
  mpv().onPlaying(true);
  mpv().onPosition(2.5);
  runTask(player->toggle(item), scope.context());
  // The clock has not moved since the play, so this write cannot come from the save timer.
  EXPECT_EQ(storedPlaces(), nlohmann::json::parse(R"([["7:1", 2500]])")) << "saved without the timer";

  // Another message in between forces a new load of the first, whose start option then shows the
  // kept place.
  playTo(*player, Playable::message(voiceMessage(7, 2, 10000)));
  playTo(*player, item);
  EXPECT_EQ(lastStart(), "2.500000");
}

TEST_F(VoicePlayerTest, SeekMovesTheEngineRemembersThePlaceAndLiftsTheStartFloor) {
  store.set(VoicePlayer::kPlacesKey, R"([["7:1", 6000]])");
  auto player = makePlayer();
  // Without a current item a seek does nothing and, above all, does not reach the engine.
  runTask(player->seek(3'000'000), scope.context());
  EXPECT_TRUE(fake.seeks.empty()) << "nothing is current";

  playTo(*player, Playable::message(voiceMessage(7, 1, 10000)));
  struct Case {
    int64_t to;
    double seconds;
  };
  // Targets are in microseconds and the engine takes seconds. 8'250'000 becomes 8.25, and -500'000
  // is raised to 0.0.
  for (const Case& c : {Case{2'000'000, 2.0}, Case{-500'000, 0.0}, Case{8'250'000, 8.25}}) {
    SCOPED_TRACE(c.to);
    runTask(player->seek(c.to), scope.context());
    EXPECT_EQ(fake.seeks.back(), c.seconds);
    // The position and the place follow the seek at once, before the engine reports anything, so a
    // stop right after a seek would not lose the new place.
    EXPECT_EQ(player->position().value(), static_cast<int64_t>(c.seconds * 1e6));
    EXPECT_EQ(player->placeOf(Playable::message(voiceMessage(7, 1, 10000))), static_cast<int64_t>(c.seconds * 1000));
  }
  // Below the remembered start, yet taken: the seek replaced the floor that the start set.
  runTask(player->seek(1'000'000), scope.context());
  // The remembered start was 6 s, so 1.2 s would be ignored if the start floor still held.
  mpv().onPosition(1.2);
  EXPECT_EQ(player->position().value(), 1'200'000);
  // The saved 1200 is the latest report and not the target of the seek.
  clock.advance(VoicePlayer::kSaveDelay);
  drainPending(scope.context());
  EXPECT_EQ(storedPlaces(), nlohmann::json::parse(R"([["7:1", 1200]])"));
}

TEST_F(VoicePlayerTest, ASeekToTheEndStillGoesOnToTheNextUnheardMessage) {
  auto player = makePlayer();
  next = Playable::message(voiceMessage(7, 2, 4000));
  playTo(*player, Playable::message(voiceMessage(7, 1, 4000)));
  // Leaves 0.1 s of the four. The message counts as heard at the next position past one second,
  // even though the part before was skipped, and being unheard at its start is what leads on to
  // 7:2.
  runTask(player->seek(3'900'000), scope.context());
  mpv().onPosition(3.95);
  EXPECT_EQ(heard, (std::vector<std::string>{"7:1"}));
  mpv().onEnded(0, MpvEnd::eof, "");
  drainPending(scope.context());
  ASSERT_NE(player->current(), nullptr);
  EXPECT_EQ(player->current()->key(), "7:2");
  EXPECT_EQ(player->placeOf(Playable::message(voiceMessage(7, 1, 4000))), 0) << "an ended message starts over";
}

TEST_F(VoicePlayerTest, APreviewPlaysItsOwnSourceAtNormalSpeedAndLeavesNoPlace) {
  // A stored voice rate of 2.0 makes a preview that wrongly followed it visible in the speed
  // property.
  store.set(VoicePlayer::kRateKey, "2.0");
  auto player = makePlayer();
  runTask(player->play(Playable::preview(PlaySource{"/clips/take.ogg", {}, false})), scope.context());
  drainPending(scope.context());
  ASSERT_NE(player->current(), nullptr);
  EXPECT_EQ(player->current()->kind, PlayableKind::preview);
  EXPECT_EQ(lastUrl(), "/clips/take.ogg");
  EXPECT_EQ(fake.properties["speed"], "1.000000");
  EXPECT_EQ(player->shownRate().value(), 1.0);
  // The preview carries its own source, so the callback that finds sources for messages is not
  // asked.
  EXPECT_TRUE(sourceAsks.empty());
  // For a message, this position and the stop would leave a place of 800 ms.
  mpv().onPosition(0.8);
  runTask(player->stop(), scope.context());
  EXPECT_TRUE(player->places().empty());

  // One preview item toggles; another object with the same source is another preview.
  const Playable take = Playable::preview(PlaySource{"/clips/take.ogg", {}, false});
  // Toggling this same object pauses it. The item built afterwards has an equal address but counts
  // as another preview, so it is opened anew: the third load, after the first preview and this
  // take.
  playTo(*player, take);
  mpv().onPlaying(true);
  runTask(player->toggle(take), scope.context());
  EXPECT_TRUE(fake.paused);
  runTask(player->toggle(Playable::preview(PlaySource{"/clips/take.ogg", {}, false})), scope.context());
  drainPending(scope.context());
  EXPECT_FALSE(fake.paused);
  EXPECT_EQ(fake.loads.size(), 3u);
}

// ---- Readings ----

TEST_F(VoicePlayerTest, AReadingPlaysItsSegmentsAsOnePlaylistAndEndsAtTheLast) {
  auto player = makePlayer();
  playTo(*player, Playable::speech(voiceMessage(7, 1, 0), 0, "Đọc to", 1.25));
  ASSERT_EQ(fake.loads.size(), 1u);
  // The five segments go to the engine as a single load, so moving from one to the next needs no
  // action from the player.
  EXPECT_EQ(fake.loads[0].size(), 5u);
  EXPECT_EQ(fake.properties["speed"], "1.250000");
  // The ends of segments 0 to 3 must leave the reading current; the end of the last one finishes
  // it. Taking the first end for the whole would cut the reading off.
  for (int i = 0; i < 4; ++i) {
    mpv().onIndex(i);
    mpv().onEnded(i, MpvEnd::eof, "");
    EXPECT_NE(player->current(), nullptr);
  }
  mpv().onIndex(4);
  EXPECT_EQ(player->segment().value(), 4);
  mpv().onEnded(4, MpvEnd::eof, "");
  EXPECT_EQ(player->current(), nullptr);
  EXPECT_TRUE(speechErrors.empty());
}

TEST_F(VoicePlayerTest, AFailingSegmentGetsOneMoreReadingFromThatSegment) {
  auto player = makePlayer();
  playTo(*player, Playable::speech(voiceMessage(7, 1, 0)));
  // Prefetched while segment 1 still plays: the failure is segment 2's.
  mpv().onIndex(1);
  // A segment that cannot be opened is known from this log line, and its address tells which
  // segment failed.
  mpv().onLog("Failed to open http://h/speech/2.");
  drainPending(scope.context());
  // The second chance asks for a new plan instead of reusing the old addresses, then loads it from
  // segment 2, so segments 0 and 1 are not read again.
  EXPECT_EQ(planAsks, 2);
  ASSERT_EQ(fake.loads.size(), 2u);
  EXPECT_EQ(fake.loadStarts.back(), 2);
  EXPECT_TRUE(speechErrors.empty());

  mpv().onIndex(2);
  // The same segment fails once more. The chance is used up, so the error is reported and the
  // reading ends.
  mpv().onLog("Failed to open http://h/speech/2.");
  drainPending(scope.context());
  ASSERT_EQ(speechErrors.size(), 1u);
  // An exception_ptr can only be looked into by throwing it again. An exception of another type
  // would escape this catch and fail the test.
  try {
    std::rethrow_exception(speechErrors[0]);
  } catch (const SpeechSegmentFailed& e) {
    EXPECT_EQ(e.segment(), 2);
  }
  EXPECT_EQ(player->current(), nullptr);
}

TEST_F(VoicePlayerTest, TheSecondReadingStartsAtTheSegmentTheFailureNames) {
  struct Case {
    const char* name;
    int playing;
    std::string failed;
    int start;
  };
  // The failed address decides where to start, not the segment that plays: with 3 playing and
  // address 2 failing, the start is 2. Only an address that is not in the plan falls back to the
  // playing segment, here 3.
  const Case cases[] = {
      {"prefetched after the one that plays", 1, "http://h/speech/2", 2},
      {"skipped by libmpv before the failure was taken", 3, "http://h/speech/2", 2},
      {"an address of no segment", 3, "http://elsewhere/4", 3},
  };
  for (const Case& c : cases) {
    // The fake outlives the player of each case, so the loads of the case before must go, or the
    // count of two below would not hold.
    fake.loads.clear();
    fake.loadStarts.clear();
    auto player = makePlayer();
    playTo(*player, Playable::speech(voiceMessage(7, 1, 0)));
    mpv().onIndex(c.playing);
    mpv().onLog("Failed to open " + c.failed + ".");
    drainPending(scope.context());
    // One start for the first reading and one for the second chance.
    ASSERT_EQ(fake.loadStarts.size(), 2u) << c.name;
    EXPECT_EQ(fake.loadStarts.back(), c.start) << c.name;
    EXPECT_TRUE(speechErrors.empty()) << c.name;
    runTask(player->dispose(), scope.context());
  }
}

TEST_F(VoicePlayerTest, ARetryWhosePlanIsTooShortEndsTheReading) {
  auto player = makePlayer();
  playTo(*player, Playable::speech(voiceMessage(7, 1, 0)));
  mpv().onIndex(3);
  // Changed after the first plan of five was taken, so it affects only the second. Two sources
  // have the indices 0 and 1, and segment 3 cannot be a start in them.
  planSegments = 2;
  mpv().onLog("Failed to open http://h/speech/3.");
  drainPending(scope.context());
  ASSERT_EQ(speechErrors.size(), 1u);
  EXPECT_THROW(std::rethrow_exception(speechErrors[0]), SpeechSegmentFailed);
}

TEST_F(VoicePlayerTest, CyclingTheReadingRateLeavesTheVoiceRate) {
  auto player = makePlayer();
  // Starts the reading at 1.0, so one cycle gives the next reading step, 1.25. That goes out
  // through onSpeechRate, and the rate for voice messages stays as it was.
  playTo(*player, Playable::speech(voiceMessage(7, 1, 0), 0, "", 1.0));
  player->cycleRate();
  EXPECT_EQ(player->shownRate().value(), 1.25);
  EXPECT_EQ(speechRates, (std::vector<double>{1.25}));
  EXPECT_EQ(player->rate().value(), 1.0);
  // 2.0 is the last reading step too, but the cycle wraps to 0.8, below normal speed, where the
  // voice rate wraps to 1.0.
  player->setSpeechRate(2.0);
  player->cycleRate();
  EXPECT_EQ(speechRates.back(), 0.8);
}

// The owner of the player (the application state) may go while a reading waits for its plan, or a
// message for its source, with the caller's step still running: the step then ends without touching
// the player again, whether the wait ends with an answer or a failure.
TEST_F(VoicePlayerTest, AStartStillWaitingWhenThePlayerGoesNeverTouchesItAgain) {
  struct Case {
    const char* name;
    bool speech;
    bool fails;
  };
  // Both waits are tried with an answer and with a failure, since each of the four resumes the
  // start on a path of its own.
  for (const Case& c : {Case{"plan answered", true, false}, Case{"plan failed", true, true},
                        Case{"source answered", false, false}, Case{"source failed", false, true}}) {
    SCOPED_TRACE(c.name);
    async::Deferred<SpeechPlan> plan;
    async::Deferred<PlaySource> source;
    VoicePlayer::Callbacks callbacksNow = callbacks();
    // These replace the recording callbacks with ones that stay suspended until the test settles
    // the wait, which can then happen after the player is gone.
    callbacksNow.speechPlan = [&](Playable) -> async::Task<SpeechPlan> { co_return co_await plan.wait(); };
    callbacksNow.sourceFor = [&](Playable) -> async::Task<PlaySource> { co_return co_await source.wait(); };
    auto player = std::make_unique<VoicePlayer>(clock, store, callbacksNow);
    runTask(player->ready(), scope.context());
    // The fake and the lists keep what earlier cases added, so the checks compare with these
    // counts and not with zero.
    const size_t loadsBefore = fake.loads.size();
    const size_t errorsBefore = speechErrors.size(), failedBefore = failed.size();
    async::Task<void> start = c.speech ? player->play(Playable::speech(voiceMessage(7, 1, 0), 0, "Đọc to", 1.0))
                                       : player->play(Playable::message(voiceMessage(7, 2, 4000)));
    drainPending(scope.context());
    // If the start had already finished, the rest of the case would prove nothing about a resume
    // after the player's end.
    ASSERT_FALSE(start.done()) << "the start waits";
    // Destroyed without dispose(), while the start is still held by the test as its caller.
    player.reset();
    if (c.speech) {
      SpeechPlan answer;
      answer.sources.push_back({"http://h/speech/0", {}, true});
      if (c.fails) {
        plan.reject(std::make_exception_ptr(std::runtime_error("gone")));
      } else {
        plan.resolve(answer);
      }
    } else if (c.fails) {
      source.reject(std::make_exception_ptr(std::runtime_error("gone")));
    } else {
      source.resolve(PlaySource{"/clips/7:2.ogg", {}, false});
    }
    // The caller's task must still run to its end and must not throw, even where the wait itself
    // failed.
    runTask(std::move(start), scope.context());
    drainPending(scope.context());
    EXPECT_EQ(fake.loads.size(), loadsBefore) << "nothing was opened for a gone player";
    EXPECT_EQ(speechErrors.size(), errorsBefore);
    EXPECT_EQ(failed.size(), failedBefore);
    EXPECT_EQ(outputs.count(), 0);
  }
}

TEST(ShapeReadingTest, AWindowOrAStartPicksThePartToRead) {
  struct Case {
    const char* name;
    std::optional<std::pair<int, int>> window;
    int from;
    size_t sources;
    int start;
  };
  // The second number of a window bounds the sources kept: 9 is held to the 5 there are, and 0
  // still leaves one. The first is the start, held inside what is kept, so 7 over a single source
  // becomes 0. Without a window the sources stay whole and the item's own start, 3, is used.
  const Case cases[] = {
      {"window (2, 9) over 5", std::pair{2, 9}, 0, 5, 2},
      {"window (7, 0) over 5", std::pair{7, 0}, 0, 1, 0},
      {"no window", std::nullopt, 3, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechPlan plan;
    // Five empty sources are enough, as only their number and the start are checked.
    plan.sources.resize(5);
    Playable item = Playable::speech(ChatMessage{}, c.from);
    // The pair is copied into the lambda, which ignores its argument and gives the same window for
    // whatever it is passed.
    if (c.window) item.window = [w = *c.window](int) { return w; };
    auto [shaped, start] = shapeReading(item, plan);
    EXPECT_EQ(shaped.sources.size(), c.sources);
    EXPECT_EQ(start, c.start);
  }
}

}  // namespace
}  // namespace plimo::voice
