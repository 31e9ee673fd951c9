// Account and preference writes: a chat preference shows at once and is undone with the server's
// text when the write fails (never repeated), every answer keeps the drafts this device still owes
// and sends them, a refused setting is told and never applied, and a new account takes the device's
// language.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/records/privacy.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/people/people_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/voice/voice_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Runs the app state against a scripted service double and checks both ends of a write: what the
// state shows and which requests reached the service. Most tests sign in, load the preferences,
// arm a failure for a coming request, run the write and then read the state, the request log and
// the collected error texts. The log and the errors build up over a whole test, so exact counts
// depend on where a test clears them. Some effects, such as a store write or an owed draft, come
// after the write's own task has ended, and those are awaited by running the clock.
constexpr int64_t kBot = 501;
constexpr int64_t kPerson = 77;

class AppStateWritesTest : public StateTest {
 protected:
  AppStateWritesTest() {
    listening = state->errors().connect([this](const std::string& text) { errors.push_back(text); });
  }
  // The listener appends to errors, which is destroyed before the base fixture's members, so it
  // must be cut here or a late error would write into a dead vector.
  ~AppStateWritesTest() override { listening.disconnect(); }
  // Counts from the last service.clearLog(), not from the start of the step being checked.
  size_t puts(const std::string& path) { return service.requestsTo("PUT", path).size(); }
  // The voice of each settings save sent, in order.
  std::vector<std::string> voicesSent() {
    std::vector<std::string> sent;
    // Expects a tts_voice string in each logged save, so clear the log first if other settings
    // were saved earlier in the test.
    for (const auto& request : service.requestsTo("PUT", "/api/v1/prefs/settings")) sent.push_back(request.json()["tts_voice"]);
    return sent;
  }

  std::vector<std::string> errors;
  sigc::connection listening;
};

TEST_F(AppStateWritesTest, AMuteThatCannotBeSavedShowsAtOnceAndIsUndoneWithItsErrorAndNeverSentAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> fail;
    size_t puts;  // what the double saw of the failed write
  };
  // The two drops cover the one extra try. With a single drop that second try could get through,
  // the mute would be saved, and there would be no undo to see.
  const std::vector<Case> cases{
      // The HTTP stack itself may try a dropped request once more on a fresh connection.
      {"offline", [this](const std::string& path) { service.addRule(Rule{.method = "PUT", .path = path, .times = 2, .drop = true}); }, 0},
      {"refused", [this](const std::string& path) { service.failNext("PUT", path, 503, {}, Json{{"error", "Bảo trì."}}); }, 1},
  };
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  const std::string path = "/api/v1/prefs/chats/" + std::to_string(kBot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    service.clearLog();
    c.fail(path);
    // Only begins the task, so the next line can look at the state between the local change and
    // the server's answer.
    auto muting = beginStep(state->sections().setMute(kBot, "always"));
    EXPECT_TRUE(state->sections().isMuted(kBot)) << "shown before the server answers";
    ASSERT_TRUE(clock.runUntil([&] { return muting->done; }));
    // The task is expected to end normally although its write failed; the failure is reported
    // through the errors signal alone.
    muting->get();
    EXPECT_FALSE(state->sections().isMuted(kBot));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors.front().empty());
    // Taken once the failure has settled, as the baseline that the loads and the reconnect below
    // must not raise.
    const size_t seen = puts(path);
    // 0 means the count is left open: a dropped request may be tried once or twice. The comparison
    // with seen below holds in either case.
    if (c.puts > 0) EXPECT_EQ(seen, c.puts);
    // Not owed: neither the next load nor the next connection sends it again.
    runStep(state->accountPrefs().loadPrefs());
    state->accountPrefs()._homeOnline();
    runStep(state->accountPrefs().loadPrefs(true));
    EXPECT_EQ(puts(path), seen);
    EXPECT_FALSE(state->sections().isMuted(kBot));
    // If the dropped request was not tried again, one of the two drops is still armed and would
    // hit the next case's write in place of its 503.
    service.clearRules();
  }
}

TEST_F(AppStateWritesTest, EveryWriteAnswerKeepsAndSendsTheDraftsStillOwed) {
  struct Case {
    const char* name;
    std::function<async::Task<void>(AppState&)> write;
  };
  const std::vector<Case> cases{
      {"a pin", [](AppState& s) { return s.sections().setPinned(kBot, true); }},
      {"a setting", [](AppState& s) { return s.accountPrefs().saveSettings(Json{{"sound", false}}); }},
  };
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    // Edited from what the server holds now.
    const std::string base = state->accountPrefs().draftFor(kPerson);
    state->accountPrefs()._setDraft(kPerson, std::string("owed before ") + c.name);
    // Reports the draft's save as failed for want of a connection, which makes it owed. The one
    // draft PUT counted below is then the resend set off by the write.
    state->accountPrefs()._draftFailed(kPerson, base, std::make_exception_ptr(ApiException::noConnection()));
    runStep(c.write(*state));
    // The server holds no draft yet, but the answer shown keeps this device's.
    EXPECT_EQ(state->accountPrefs().draftFor(kPerson), std::string("owed before ") + c.name);
    // The owed draft goes out apart from the write, so the write's end does not mean that it has
    // been sent.
    ASSERT_TRUE(clock.runUntil([&] { return state->accountPrefs().owedDrafts().empty(); }));
    EXPECT_EQ(puts("/api/v1/drafts/" + std::to_string(kPerson)), 1u);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(AppStateWritesTest, ARefusedSettingIsToldAndNeverApplied) {
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  // Fails just the next matching request. The identical save further down gets through, and the
  // error count stays at 1 because errors is not cleared in between.
  service.failNext("PUT", "/api/v1/prefs/settings", 400, {}, Json{{"error", "Cài đặt không hợp lệ: sound."}});
  runStep(state->accountPrefs().saveSettings(Json{{"sound", false}}));
  EXPECT_TRUE(state->accountPrefs().settings().sound);
  EXPECT_EQ(errors, (std::vector<std::string>{"Cài đặt không hợp lệ: sound."}));

  runStep(state->accountPrefs().saveSettings(Json{{"sound", false}}));
  EXPECT_FALSE(state->accountPrefs().settings().sound);
  EXPECT_TRUE(state->accountPrefs().prefsLoaded());
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(AppStateWritesTest, AVoiceSettingTheServerDoesNotKnowIsKeptHereUntilTheServerTakesIt) {
  runStep(state->boot());
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  service.failNext("PUT", "/api/v1/prefs/settings", 400, {}, Json{{"error", "Không có cài đặt voice_hold_to_talk."}});
  runStep(state->accountPrefs().saveVoiceSettings(Json{{"voice_hold_to_talk", true}}));
  EXPECT_TRUE(errors.empty()) << "kept here, so the save counts as done";
  EXPECT_TRUE(state->accountPrefs().settings().voiceHoldToTalk);
  // settings() lays the values kept on this device over the server's copy, while prefs() holds the
  // server's copy alone: here true against false.
  EXPECT_FALSE(state->accountPrefs().prefs().settings.voiceHoldToTalk);
  // The store is written behind the save, so the value is awaited; restarting before it lands
  // would lose what the next start must read.
  ASSERT_TRUE(clock.runUntil([&] { return stored(AccountPrefs::kVoiceSettingsKey).has_value(); }));
  EXPECT_EQ(kit::parseJsonObject(*stored(AccountPrefs::kVoiceSettingsKey)), (Json{{"voice_hold_to_talk", true}}));

  // The next start reads it back.
  restart();
  runStep(state->boot());
  // There is no second sign-in: boot has to bring the user back by itself before the kept setting
  // can be checked.
  ASSERT_NE(state->user(), nullptr);
  EXPECT_TRUE(state->accountPrefs().settings().voiceHoldToTalk);

  // Once the server holds the key its value counts, and this device forgets its own.
  runStep(state->accountPrefs().saveVoiceSettings(Json{{"voice_hold_to_talk", false}}));
  EXPECT_FALSE(state->accountPrefs().settings().voiceHoldToTalk);
  // settings() would read false even if this device still kept its own false, so only the emptied
  // object shows that the value was dropped.
  ASSERT_TRUE(clock.runUntil([&] { return stored(AccountPrefs::kVoiceSettingsKey) == "{}"; }));
}

TEST_F(AppStateWritesTest, AVoiceTheServerRefusesIsSavedAsItsAliasAndKeptHere) {
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  service.clearLog();
  service.failNext("PUT", "/api/v1/prefs/settings", 400, {}, Json{{"error", "Giọng đọc không được hỗ trợ."}});
  runStep(state->accountPrefs().saveVoiceSettings(Json{{"tts_voice", "saro_vel"}}));
  // The refusal covers the first request only: "saro_vel" is turned down, "male" is sent next and
  // accepted. The server's copy then reads "beno_lak", while this device goes on showing
  // "saro_vel".
  EXPECT_EQ(voicesSent(), (std::vector<std::string>{"saro_vel", "male"}));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(state->accountPrefs().prefs().settings.ttsVoice, "beno_lak");
  EXPECT_EQ(state->accountPrefs().settings().ttsVoice, "saro_vel");

  // A refusal that is not about the voice is told and not tried again.
  service.clearLog();
  // Same status and same method as the refusal above. What differs is the error's wording and the
  // extra tts_rate, and this time no alias may follow.
  service.failNext("PUT", "/api/v1/prefs/settings", 400, {}, Json{{"error", "Tốc độ không hợp lệ."}});
  runStep(state->accountPrefs().saveVoiceSettings(Json{{"tts_voice", "lumi_tok"}, {"tts_rate", 9}}));
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/prefs/settings").size(), 1u);
  EXPECT_EQ(errors, (std::vector<std::string>{"Tốc độ không hợp lệ."}));
}

// A voice the server's list offers (and the built-in list does not) is saved as the alias of its
// own gender when the settings store refuses the exact voice.
TEST_F(AppStateWritesTest, AVoiceOnlyTheServersListOffersIsSavedAsTheAliasOfItsGender) {
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  service.addRule(Rule{.method = "GET", .path = "/api/v1/voices", .status = 200,
                       .body = Json{{"voices", Json::array({Json{{"id", "toan_minh"}, {"name", "Toàn Minh"},
                                                                 {"gender", "male"}, {"region", "trung"}},
                                                            Json{{"id", "mira_sol"}, {"name", "Mira Sol"},
                                                                 {"gender", "female"}, {"region", "bac"}}})},
                                    {"default", "mira_sol"}}});
  // The list must be loaded before the save, since the gender of "toan_minh" is found only there.
  runStep(state->playback().loadVoices());
  ASSERT_TRUE(state->playback().voiceList().has_value());
  service.clearLog();
  service.failNext("PUT", "/api/v1/prefs/settings", 400, {}, Json{{"error", "Giọng đọc không được hỗ trợ."}});
  runStep(state->accountPrefs().saveVoiceSettings(Json{{"tts_voice", "toan_minh"}}));
  // The list's default voice is female, so an alias taken from the default instead of the saved
  // voice would fail here.
  EXPECT_EQ(voicesSent(), (std::vector<std::string>{"toan_minh", "male"}));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(state->accountPrefs().settings().ttsVoice, "toan_minh");
}

TEST_F(AppStateWritesTest, ReadReceiptsOffClearTheGroupReadMarksAtOnce) {
  constexpr int64_t kGroup = -kGroupChatBase - 3;
  signIn();
  // Both chats start with a mark other than 0 so that a clear can be seen: the group's goes from
  // 40 to 0, the bot's stays at 30.
  state->chatsState()._sawReads(kGroup, ReadState{.readId = 10, .botReadId = 40});
  state->chatsState()._sawReads(kBot, ReadState{.readId = 10, .botReadId = 30});
  Privacy answer = run(state->accountPrefs().putPrivacy(Json{{"read_receipts", false}}))->get();
  EXPECT_FALSE(answer.readReceipts);
  EXPECT_FALSE(state->chatsState().readReceiptsOn());
  // The entry is kept and set to 0, not removed; at() would throw if it were gone.
  EXPECT_EQ(state->chatsState().botReadIds().at(kGroup), 0);
  EXPECT_EQ(state->chatsState().botReadIds().at(kBot), 30) << "a bot chat's mark is not a group mark";
  EXPECT_TRUE(state->chatsState().changedRows().contains(kGroup));
}

TEST_F(AppStateWritesTest, AConsentCheckNeverBlocksSendingAndIsAskedOnlyWhileUnknown) {
  signIn();
  DevService::Account bot = service.createBot("helperbot");
  const std::string path = "/api/v1/consents/" + std::to_string(bot.id);
  // Saved messages, groups and person chats never need one, and nothing is asked for them.
  EXPECT_FALSE(run(state->prefsState().consentNeeded(anna.id))->get());
  EXPECT_FALSE(run(state->prefsState().consentNeeded(-kGroupChatBase - 9))->get());
  // A failed or slow check counts as not needed.
  service.failNext("GET", path, 500);
  EXPECT_FALSE(run(state->prefsState().consentNeeded(bot.id))->get());
  service.holdNext("GET", path);
  // The service holds its answer, so this false comes from the check giving up by itself, which
  // must happen within the 6000 ms allowed here.
  EXPECT_FALSE(run(state->prefsState().consentNeeded(bot.id), Millis(6000))->get());
  service.release();
  // Neither false above was remembered as an answer: the same bot now turns out to need consent.
  EXPECT_TRUE(run(state->prefsState().consentNeeded(bot.id))->get());
  runStep(state->prefsState().giveConsent(bot.id))->get();
  service.clearLog();
  EXPECT_FALSE(run(state->prefsState().consentNeeded(bot.id))->get());
  state->prefsState().forgetConsent(bot.id);
  // Forgetting leaves the bot known as needing consent, not unknown, which is why this true comes
  // without a request.
  EXPECT_TRUE(run(state->prefsState().consentNeeded(bot.id))->get());
  EXPECT_TRUE(service.requestsTo("GET", path).empty()) << "known answers are not asked again";
}

TEST_F(AppStateWritesTest, TheAvatarCatalogueIsFetchedOnEnteringAndThenOnlyWhenStale) {
  signIn();
  // The stored copy shows that the fetch begun by signing in has finished; clearing the log
  // earlier could let that fetch be counted below.
  ASSERT_TRUE(clock.runUntil([&] { return stored(AvatarCatalogBook::kStoreKey).has_value(); }));
  EXPECT_FALSE(state->people().avatarCatalog().stale());
  service.clearLog();
  // Even when called with true, a catalogue that is not stale causes no request.
  runStep(state->people().refreshAvatarCatalog(true));
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/avatars/presets").empty());
}

TEST_F(AppStateWritesTest, ANewAccountStartsInTheDevicesLanguage) {
  setDeviceLanguage("en");
  runStep(state->signUp("bruno", "secret123", "Bruno", true))->get();
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->accountPrefs().settings().language, "en");
  // Asks the service directly with the new session's token, so the check does not rest on the
  // state's own copy.
  Answer prefs = service.call("GET", "/api/v1/prefs", nullptr,
                              {{"Authorization", "Bearer " + state->api().session().token}});
  EXPECT_EQ(prefs.json()["settings"].value("language", ""), "en");
  setDeviceLanguage("vi");
}

}  // namespace
}  // namespace plimo::testing
