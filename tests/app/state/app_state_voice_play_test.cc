// The voice player's glue in the application state: listened marks here and on the server, the
// next unheard message of a chat, and read-aloud failures as the user sees them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/records/speech_start.h"
#include "app/state/chats/chats_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/file_voice_outbox.h"
#include "app/voice/private_voice_files.h"
#include "app/voice/voice_player.h"
#include "tests/app/state/app_state_voice_fixture.h"

namespace plimo::testing {
namespace {

using voice::Playable;

// Plays voice messages and readings through the real voice player over a scripted fake, and checks
// what reaches the user, the server and the device's store. A test starts playback, then acts as
// the audio backend by calling the fake's listener with positions, ends, segment indexes or log
// lines. The state's reaction shows in the fake's recorded loads, in the requests logged by the
// service double and in the collected warnings. Work that runs off the hand-driven clock is
// awaited with waitReal, so checks on it must follow such a wait.
class AppStateVoicePlayTest : public VoiceStateTest {
 protected:
  void SetUp() override {
    VoiceStateTest::SetUp();
    state->warnings().connect([this](const std::string& text) { warnings.push_back(text); });
  }

  // The copy of message `id` in the chat's loaded window.
  const ChatMessage* loaded(int64_t chat, int64_t id) const {
    // The pointer leads into the state's own window, so use it before anything can change that
    // window; at() needs a chat that has been settled first.
    for (const ChatMessage& m : state->chatsState().history().at(chat)) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  size_t listenedPosts() {
    size_t n = 0;
    // The comparison adds 1 or 0 for each logged request. The path is matched by its end only, so
    // marks for every chat are counted.
    for (const auto& r : service.requestLog()) n += r.method == "POST" && r.rawPath.ends_with("/listened");
    return n;
  }

  // Returns once something was loaded or a warning was told, so a refused item does not hang the
  // test. Loads are never cleared here: a test that plays several items must compare the number of
  // loads before and after.
  void play(Playable item) {
    runStep(state->playback().voicePlayer().play(std::move(item)));
    ASSERT_TRUE(waitReal([&] { return !fake.loads.empty() || !warnings.empty(); }));
  }

  std::vector<std::string> warnings;
};

TEST_F(AppStateVoicePlayTest, AHeardVoiceIsMarkedOnceAndTheNextUnheardOnePlays) {
  chats_setup::settle(*state, bot, {voiceIn(bot, 10), voiceIn(bot, 11, false), voiceIn(bot, 12, true, true),
                                      voiceIn(bot, 13)},
                        true);
  // Settling the chat may have sent requests of its own; only those of the playback should count.
  service.clearLog();
  play(Playable::message(voiceIn(bot, 10)));
  // Two positions are reported although one is enough for the mark: the count of one request
  // further down shows that the second position does not send another.
  fake.listener->onPosition(1.2);
  fake.listener->onPosition(2.5);
  ASSERT_TRUE(waitReal([&] { return listenedPosts() > 0; }));
  EXPECT_TRUE(loaded(bot, 10)->file->voice->listened);
  // The natural end of the file, unlike a stop, is what makes the player look for the next unheard
  // message.
  fake.listener->onEnded(0, voice::MpvEnd::eof, "");
  ASSERT_TRUE(waitReal([&] { return fake.loads.size() == 2; }));
  EXPECT_EQ(listenedPosts(), 1u);
  // 11 is the user's own and 12 was heard already: 13 is next.
  EXPECT_NE(fake.loads.back()[0].url.find("/files/v13"), std::string::npos) << fake.loads.back()[0].url;
  EXPECT_EQ(state->playback().voicePlayer().current()->key(), std::to_string(bot) + ":13");
}

TEST_F(AppStateVoicePlayTest, AHeardVoiceInAGroupIsMarkedHereOnly) {
  const int64_t group = -1'000'000'000'123;
  chats_setup::settle(*state, group, {voiceIn(group, 20)}, true);
  service.clearLog();
  play(Playable::message(voiceIn(group, 20)));
  fake.listener->onPosition(1.5);
  // Checked without waiting, since the mark in the loaded window is set while the position is
  // being handled.
  EXPECT_TRUE(loaded(group, 20)->file->voice->listened);
  // The condition is never true, so this simply lets 100 ms of real time pass, in which a request
  // sent by mistake could still arrive.
  waitReal([] { return false; }, 100);
  EXPECT_EQ(listenedPosts(), 0u);
}

// Refusals, and an answer that claims more segments than any reading has: nothing reaches the player.
TEST_F(AppStateVoicePlayTest, AReadingTheServerRefusesIsToldAndRemembered) {
  // failedMark tells whether the message is remembered as failed. A message with nothing to read
  // (422) is told to the user but not marked. The default body serves the refusals; the last case
  // replaces it.
  struct Case {
    unsigned status;
    std::string notice;
    bool failedMark;
    nlohmann::json body = {{"error", "refused"}};
  };
  const std::vector<Case> cases = {
      {503, "Máy đọc đang bận", true},
      {409, "Đọc to đang tắt", true},
      {422, "Tin này không có chữ để đọc", false},
      {500, "Chưa đọc được đoạn này", true},
      {200, "Chưa đọc được đoạn này", true,
       {{"sid", "s1"}, {"segments", SpeechStart::kMostSegments + 1}, {"voice", "mira_sol"}, {"stream", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new message for each case, with a rule bound to its id, so neither the rule nor the
    // failure mark of an earlier case applies to it.
    const int64_t id = post(1).at(0);
    ChatMessage m = message(id);
    m.text = "Một câu để đọc.";
    Rule refuse;
    refuse.method = "POST";
    refuse.path = "*/messages/" + std::to_string(id) + "/speech";
    refuse.status = c.status;
    refuse.body = c.body;
    service.addRule(refuse);
    warnings.clear();
    const int revision = state->playback().speechRevision();
    runStep(state->playback().speak(m));
    ASSERT_TRUE(waitReal([&] { return !warnings.empty(); }));
    EXPECT_EQ(warnings, (std::vector<std::string>{c.notice}));
    EXPECT_EQ(state->playback().speechFailed(m), c.failedMark);
    // The revision rises by exactly one for each refusal, also for 422, where no mark is set.
    EXPECT_EQ(state->playback().speechRevision(), revision + 1);
    EXPECT_TRUE(fake.loads.empty());
  }
}

TEST_F(AppStateVoicePlayTest, SignOutStopsThePlayerAndForgetsItsPlacesAndFailures) {
  chats_setup::settle(*state, bot, {voiceIn(bot, 30)}, true);
  play(Playable::message(voiceIn(bot, 30)));
  // Gives the player a place in this message, so that there is something for the sign-out to
  // forget.
  fake.listener->onPosition(2.0);
  // Written straight into the store, as a setting left from earlier use; after the sign-out the
  // entry must be an empty object.
  store->set("plimochat.voice_settings", R"({"voice_autoread":false})");
  runStep(state->signOut(), Millis(10000));
  ASSERT_TRUE(waitReal([&] { return stored("plimochat.voice_places") == "[]"; }));
  EXPECT_EQ(state->playback().voicePlayer().current(), nullptr);
  EXPECT_EQ(state->playback().voicePlayer().placeOf(Playable::message(voiceIn(bot, 30))), 0);
  EXPECT_TRUE(waitReal([&] { return stored("plimochat.voice_settings") == "{}"; }));
  EXPECT_EQ(state->playback().audioOutput().count(), 0);
}

TEST_F(AppStateVoicePlayTest, DisposingTheStateEndsThePlayerAndItsSoundOutput) {
  chats_setup::settle(*state, bot, {voiceIn(bot, 40)}, true);
  play(Playable::message(voiceIn(bot, 40)));
  ASSERT_EQ(state->playback().audioOutput().count(), 1);
  int notices = 0;
  // Connected after playback began, so the count going up to 1 is not noticed; the only change
  // left to hear would be the drop to 0 during dispose, and that must stay silent.
  state->playback().audioOutput().signalChanged().connect([&] { ++notices; });
  state->dispose();
  EXPECT_EQ(state->playback().voicePlayerIfMade(), nullptr);
  EXPECT_EQ(state->playback().audioOutput().count(), 0);
  EXPECT_EQ(notices, 0) << "a disposed count tells nobody";
  // The fake's shared record belongs to the fixture and outlives the player, so it can still be
  // read after the dispose.
  EXPECT_EQ(fake.listener, nullptr) << "the engine's player is gone";
}

TEST_F(AppStateVoicePlayTest, AStagedVoiceMessagePlaysFromItsClipInTheOutbox) {
  // The recorder's clip, then moved into the outbox by saving its entry.
  const auto clips = environment->folders().cache / "voice";
  // The recorder's folder must exist before a clip is created in it, and the clip before the
  // outbox takes it over.
  ASSERT_TRUE(voice::openPrivateFolder(clips));
  ASSERT_TRUE(voice::createPrivateFile(clips / "c1.ogg", "OggS-voice"));
  voice::FileVoiceOutbox outbox(environment->folders().data / "voice-outbox", clips, clock);
  voice::OutboxEntry entry;
  entry.clientId = "c1";
  entry.account = anna.id;
  entry.chat = bot;
  entry.seq = 1;
  entry.durationMs = 5000;
  entry.mime = "audio/ogg";
  entry.ext = "ogg";
  entry.clipPath = (clips / "c1.ogg").string();
  outbox.put(entry);
  // put has changed the entry's clipPath to the new place inside the outbox folder. The cases
  // below rely on this path, not on the recorder's.
  ASSERT_TRUE(entry.clipPath && entry.clipPath->starts_with((environment->folders().data / "voice-outbox").string()));

  // A message not sent yet: it has a negative id and is pending, and only the client id ties it to
  // its outbox entry.
  ChatMessage staged = voiceIn(bot, -1, false);
  staged.pending = true;
  staged.clientId = "c1";
  const std::string planted = (home.root() / "planted.ogg").string();
  struct Case {
    const char* name;
    std::optional<std::string> clip;
    std::string url;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"the entry's clip", entry.clipPath, *entry.clipPath},
      {"a file outside the application's folders", planted, ""},
      {"an entry without its clip any more", std::nullopt, service.url("/api/v1/files/v-1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, because the lambda holds a reference to the case of the current
    // round.
    state->playback().stagedVoiceClip = [&](const ChatMessage& m) -> std::optional<std::string> {
      return m.clientId == entry.clientId ? c.clip : std::nullopt;
    };
    const size_t loads = fake.loads.size();
    warnings.clear();
    play(Playable::message(staged));
    if (c.url.empty()) {
      EXPECT_EQ(fake.loads.size(), loads);
      EXPECT_EQ(warnings, (std::vector<std::string>{"Không phát được tin thoại này."}));
    } else {
      ASSERT_EQ(fake.loads.size(), loads + 1);
      // Only the beginning is compared, so anything that follows the expected path or address does
      // not matter.
      EXPECT_EQ(fake.loads.back()[0].url.substr(0, c.url.size()), c.url);
      EXPECT_TRUE(warnings.empty());
    }
    // The cases all play the same message, so it must be stopped before the next one starts it
    // again.
    runStep(state->playback().voicePlayer().stop());
  }
}

TEST_F(AppStateVoicePlayTest, AReadingAsksAgainAsTheVoicesGenderOnlyWhenTheServerRefusedTheVoice) {
  struct Case {
    const char* name;
    unsigned status;
    nlohmann::json answer;
    std::vector<std::string> voices;
  };
  // voices lists the voice of each speech request in order. The refused voice is asked for once
  // and then once more as "female", although that answer is refused too. The other refusal shares
  // the status 400, so the text decides, and an empty reading id fails without a second request.
  const std::vector<Case> cases = {
      {"a refused voice", 400, {{"error", "Giọng đọc này chưa được hỗ trợ."}}, {"mira_sol", "female"}},
      {"another refusal", 400, {{"error", "Tốc độ đọc không hợp lệ."}}, {"mira_sol"}},
      {"an answer without a reading id",
       200,
       {{"sid", ""}, {"segments", 1}, {"voice", "mira_sol"}, {"links", nlohmann::json::array()}, {"stream", true}},
       {"mira_sol"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = post(1).at(0);
    ChatMessage m = message(id);
    m.text = "Một câu để đọc.";
    Rule answer{.method = "POST", .path = "*/messages/" + std::to_string(id) + "/speech", .status = c.status,
                .body = c.answer};
    service.addRule(answer);
    // Cleared after the message was posted, so the log holds only what speak sends.
    service.clearLog();
    runStep(state->playback().speak(m));
    std::vector<std::string> asked;
    for (const auto& r : service.requestLog()) {
      if (r.method == "POST" && r.rawPath.ends_with("/speech")) asked.push_back(r.json()["voice"].get<std::string>());
    }
    EXPECT_EQ(asked, c.voices);
    runStep(state->playback().voicePlayer().stop());
  }
}

TEST_F(AppStateVoicePlayTest, AReadingThatFailedAtASegmentStartsThereNextTime) {
  const int64_t id = service.control("POST", "/_control/messages",
                                     {{"chat", chatKey()}, {"from", bot}, {"text", std::string(900, 'a')}})["id"];
  ChatMessage m = message(id);
  m.text = std::string(900, 'a');
  runStep(state->playback().speak(m));
  ASSERT_TRUE(waitReal([&] { return !fake.loads.empty(); }));
  // The server splits the 900 characters into five segments, so index 2 below is the middle one.
  ASSERT_EQ(fake.loads.back().size(), 5u);
  fake.listener->onIndex(2);
  // The first failure of segment 2 makes the player load the reading again; the second makes it
  // give up with a warning. The address is taken from the newest load in each round, since the
  // retry may have brought new ones.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const size_t loads = fake.loads.size();
    fake.listener->onLog("Failed to open " + fake.loads.back()[2].url + ".");
    if (attempt == 0) ASSERT_TRUE(waitReal([&] { return fake.loads.size() == loads + 1; }));
  }
  ASSERT_TRUE(waitReal([&] { return !warnings.empty(); }));
  EXPECT_EQ(warnings, (std::vector<std::string>{"Máy đọc đang bận"}));
  EXPECT_TRUE(state->playback().speechFailed(m));

  const int revision = state->playback().speechRevision();
  // Counted again here, because the retry above has added a load of its own.
  const size_t loads = fake.loads.size();
  runStep(state->playback().speak(m));
  ASSERT_TRUE(waitReal([&] { return fake.loads.size() == loads + 1; }));
  // The new reading starts at segment 2, where the last one failed, instead of at 0. Starting it
  // also clears the failure mark, which is the one step in the revision checked below.
  EXPECT_EQ(fake.loadStarts.back(), 2);
  EXPECT_FALSE(state->playback().speechFailed(m));
  EXPECT_EQ(state->playback().speechRevision(), revision + 1);
}

// The reading speed chosen on the player (or on the settings page) is the account's "tts_rate": a
// reading under way takes a saved speed at once and goes back to the settings' own when the save
// failed.
TEST_F(AppStateVoicePlayTest, ASavedReadingSpeedReachesTheReadingUnderWay) {
  const int64_t id = service.control("POST", "/_control/messages",
                                     {{"chat", chatKey()}, {"from", bot}, {"text", "Một câu để đọc."}})["id"];
  ChatMessage m = message(id);
  m.text = "Một câu để đọc.";
  runStep(state->playback().speak(m));
  ASSERT_TRUE(waitReal([&] { return !fake.loads.empty(); }));
  ASSERT_NE(state->playback().voicePlayer().current(), nullptr);
  EXPECT_EQ(state->playback().voicePlayer().current()->rate, 1.0);

  // Saved through the settings and not through the player, to show that the reading under way
  // follows them without being started again.
  runStep(state->accountPrefs().saveVoiceSettings(Json{{"tts_rate", 1.5}}));
  EXPECT_EQ(state->accountPrefs().settings().ttsRate, 1.5);
  ASSERT_NE(state->playback().voicePlayer().current(), nullptr);
  EXPECT_EQ(state->playback().voicePlayer().current()->rate, 1.5);
  EXPECT_EQ(state->playback().voicePlayer().shownRate().value(), 1.5);

  // The player's own speed button moves on to 2.0 and saves it; the server refuses it.
  service.failNext("PUT", "/api/v1/prefs/settings", 500);
  std::vector<std::string> errors;
  state->errors().connect([&](const std::string& text) { errors.push_back(text); });
  state->playback().voicePlayer().cycleRate();
  // The new speed applies at once, before the server has answered the save.
  EXPECT_EQ(state->playback().voicePlayer().current()->rate, 2.0);
  // The error is the sign that the refused save has come back; only then are the speeds compared.
  ASSERT_TRUE(waitReal([&] { return !errors.empty(); }));
  EXPECT_EQ(state->accountPrefs().settings().ttsRate, 1.5);
  // Back to 1.5, the last speed the server accepted, and not to the 1.0 the reading began with.
  EXPECT_EQ(state->playback().voicePlayer().current()->rate, 1.5);
  EXPECT_EQ(state->playback().voicePlayer().shownRate().value(), 1.5);
  runStep(state->playback().voicePlayer().stop());
}

}  // namespace
}  // namespace plimo::testing
