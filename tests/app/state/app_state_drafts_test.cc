// Drafts: the three-way join of a draft changed here and on another device, saving (blank drafts
// removed, person and bot drafts uploaded to the double, group drafts kept here), the book of drafts
// still owed to the server as writes land or fail, keeping a notification reply once, and the speech
// voice merge rule.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/records/chat_id.h"
#include "app/records/voice_list.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/health/connection_health.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// A positive id stands for a chat whose draft goes to the server; an id below -kGroupChatBase
// marks a group, whose draft is never sent.
constexpr int64_t kBot = 501;
constexpr int64_t kGroup = -kGroupChatBase - 7;

TEST(JoinDraftTest, TheJoinKeepsEachDevicesOwnLinesOnce) {
  struct Case {
    const char* name;
    std::string theirs;
    std::string mine;
    // The text this device's edit started from. It decides which part of mine is new.
    std::string base;
    std::string joined;
  };
  // When mine starts with the base and a line break, only what follows is joined to theirs:
  // "base\nmine" over "base" leaves "mine", which goes on a new line below "base\ntheirs". Without
  // that line break mine stays whole, so "basemine" is not cut to "mine". A remainder that is
  // blank, or that theirs already ends with, adds nothing. If theirs was cleared, the base is not
  // brought back, only the new line.
  const std::vector<Case> cases = {
      {"only this device changed it", "base", "base\nmine", "base", "base\nmine"},
      {"both reached the same text", "same", "same", "old", "same"},
      {"both appended a line to the base", "base\ntheirs", "base\nmine", "base", "base\ntheirs\nmine"},
      {"this device appended nothing new", "base\ntheirs", "base\n  ", "base", "base\ntheirs"},
      {"mine blank gives theirs unchanged", "theirs", " \n ", "", "theirs"},
      {"theirs already ends with my line", "x\nmine", "base\nmine", "base", "x\nmine"},
      {"theirs equals my appended line", "mine", "base\nmine", "base", "mine"},
      {"theirs blank gives mine", "  ", "mine", "old", "mine"},
      {"no common base: both kept", "theirs", "mine", "", "theirs\nmine"},
      {"a base without a line break is not cut", "theirs", "basemine", "base", "theirs\nbasemine"},
      {"theirs cleared while mine kept the base", "", "base\nmine", "base", "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AccountPrefs::_joinDraft(c.theirs, c.mine, c.base), c.joined);
  }
}

TEST(NamedOverAliasTest, ALocalVoiceSurvivesOnlyWhenItsAliasDefaultsToTheServersVoice) {
  // The list gives nela_pim as male, while the rows below expect female when no list is passed.
  // That difference shows which source is asked first.
  VoiceList server = VoiceList::fromJson(
      Json{{"voices", Json::array({Json{{"id", "nela_pim"}, {"name", "Nela"}, {"gender", "male"}},
                                   Json{{"id", "zen_oka"}, {"name", "Zen"}, {"gender", "male"}}})}});
  UserSettings onMale;
  onMale.ttsVoice = "beno_lak";
  UserSettings onFemale;
  onFemale.ttsVoice = "mira_sol";
  struct Case {
    const char* name;
    std::string key;
    Json value;
    // Holds the voice that the local voice's gender alias must default to for the local one to be
    // kept.
    const UserSettings* settings;
    // Null means no server list is known, so the gender comes from the built-in list.
    const VoiceList* voices;
    bool kept;
  };
  // Two steps decide each row: find the voice's gender, then compare that alias's default with the
  // voice in the settings. With the server list, nela_pim is male and fits onMale; without it she
  // is female and fits onFemale. An id found in neither list, such as ghost, counts as female. The
  // last three rows fail for other reasons: the value is itself an alias, the key is not
  // tts_voice, or the value is not text.
  const std::vector<Case> cases = {
      {"male voice of the built-in list", "tts_voice", "saro_vel", &onMale, nullptr, true},
      {"the server's list decides first", "tts_voice", "nela_pim", &onMale, &server, true},
      {"built-in female where the server says nothing", "tts_voice", "nela_pim", &onFemale, nullptr, true},
      {"a voice of the server's list only", "tts_voice", "zen_oka", &onMale, &server, true},
      {"an unknown voice counts as female", "tts_voice", "ghost", &onFemale, &server, true},
      {"alias defaults elsewhere", "tts_voice", "saro_vel", &onFemale, nullptr, false},
      {"an alias itself", "tts_voice", "male", &onMale, nullptr, false},
      {"another key", "tts_rate", "saro_vel", &onMale, nullptr, false},
      {"not a text", "tts_voice", 3, &onFemale, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AccountPrefs::_namedOverAlias(c.key, c.value, *c.settings, c.voices), c.kept);
  }
}

class AppStateDraftsTest : public StateTest {
 protected:
  // Runs the save to its end. True means the server holds the text, even if no request was needed;
  // false covers a failed upload as well as a group draft that stays here.
  bool save(int64_t chat, const std::string& text) { return run(state->accountPrefs().saveDraft(chat, text))->get(); }
  size_t uploads(int64_t chat) { return service.requestsTo("PUT", "/api/v1/drafts/" + std::to_string(chat)).size(); }
  // Reads the newest PUT, so at least one must have been sent: back() on an empty list is
  // undefined.
  std::string uploaded(int64_t chat) {
    return service.requestsTo("PUT", "/api/v1/drafts/" + std::to_string(chat)).back().json()["text"].get<std::string>();
  }
  std::string path(int64_t chat) const { return "/api/v1/drafts/" + std::to_string(chat); }
  // Gives a copy, so a result stays valid while later writes change the book; nullopt means
  // nothing is owed for the chat.
  std::optional<app_state::OwedDraft> owedFor(int64_t chat) const {
    for (const auto& [id, draft] : state->accountPrefs().owedDrafts()) {
      if (id == chat) return draft;
    }
    return std::nullopt;
  }
};

struct Owed {
  std::string base;
  std::string text;
};

void expectOwed(const std::optional<app_state::OwedDraft>& owed, const std::optional<Owed>& expected) {
  // The assertion leaves only this helper, not the calling test. It must come first, because the
  // lines below dereference both optionals.
  ASSERT_EQ(owed.has_value(), expected.has_value());
  if (!owed) return;
  EXPECT_EQ(owed->base, expected->base);
  EXPECT_EQ(owed->text, expected->text);
}

TEST_F(AppStateDraftsTest, TextTypedDuringAWriteStaysOwedOnTopOfTheWrittenText) {
  signIn();
  // Both writes are held, so the test can look at the book between the first landing and the
  // second.
  service.addRule(Rule{.method = "PUT", .path = path(kBot), .times = 2, .hold = true});
  auto first = begin(state->accountPrefs().saveDraft(kBot, "đang"));
  ASSERT_TRUE(waitHeld(1));
  auto second = begin(state->accountPrefs().saveDraft(kBot, "đang gõ"));
  // The condition never holds, so the full wait passes and a second PUT sent too early would have
  // time to show up.
  waitReal([] { return false; }, 100);
  EXPECT_EQ(uploads(kBot), 1u) << "a write waits for the one before it";

  // Released by id, so that only the first write lands.
  service.release(service.held().at(0).id);
  ASSERT_TRUE(waitReal([&] { return first->done; }));
  EXPECT_TRUE(first->get());
  // The base has moved from empty to "đang", the text the server now has, and the longer text is
  // still owed on top of it.
  expectOwed(owedFor(kBot), Owed{"đang", "đang gõ"});

  ASSERT_TRUE(waitHeld(1));
  service.release();
  ASSERT_TRUE(waitReal([&] { return second->done; }));
  EXPECT_TRUE(second->get());
  expectOwed(owedFor(kBot), std::nullopt);
  EXPECT_EQ(uploaded(kBot), "đang gõ");
}

TEST_F(AppStateDraftsTest, AWriteTheServerRefusesForGoodIsNoLongerOwedOtherFailuresStay) {
  signIn();
  struct Case {
    const char* name;
    unsigned status;  // 0: the connection drops
    bool stillOwed;
  };
  // 400, 404 and 413 are final answers to this text, so owing it further would be pointless. 429,
  // 500 and a dropped connection may pass, so the draft stays in the book.
  const std::vector<Case> cases = {{"bad request", 400, false}, {"the chat is gone", 404, false},
                                   {"too long", 413, false},    {"a server failure", 500, true},
                                   {"slow down", 429, true},    {"no connection", 0, true}};
  int64_t chat = kBot;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh chat for each case keeps an earlier failure from leaking in, and makes the expected
    // base empty.
    ++chat;
    if (c.status == 0) {
      service.dropNext("PUT", path(chat));
    } else {
      service.failNext("PUT", path(chat), c.status, {}, Json{{"error", "Không lưu được."}});
    }
    EXPECT_FALSE(run(state->accountPrefs().saveDraft(chat, "nháp"))->get());
    expectOwed(owedFor(chat), c.stillOwed ? std::optional<Owed>(Owed{"", "nháp"}) : std::nullopt);
    EXPECT_EQ(state->accountPrefs().draftFor(chat), "nháp") << "the device keeps showing it";
  }
}

TEST_F(AppStateDraftsTest, TwoFailedWritesInARowKeepTheBaseOfTheFirst) {
  signIn();
  EXPECT_TRUE(save(kBot, "gốc"));
  service.failNext("PUT", path(kBot), 500);
  EXPECT_FALSE(save(kBot, "gốc\n1"));
  service.failNext("PUT", path(kBot), 503);
  EXPECT_FALSE(save(kBot, "gốc\n12"));
  // The server never received "gốc\n1", so the base must stay at "gốc", the last text that landed.
  // Otherwise a later join would take the unsent line for one the server already knew.
  expectOwed(owedFor(kBot), Owed{"gốc", "gốc\n12"});
  // Landing later clears it.
  EXPECT_TRUE(save(kBot, "gốc\n123"));
  expectOwed(owedFor(kBot), std::nullopt);
}

TEST_F(AppStateDraftsTest, ABotDraftIsStoredAndUploadedAndABlankOneRemoved) {
  signIn();
  EXPECT_TRUE(save(kBot, "chào"));
  EXPECT_EQ(state->accountPrefs().draftFor(kBot), "chào");
  EXPECT_EQ(uploaded(kBot), "chào");
  // Blank text is sent as an empty PUT rather than skipped, which is why two uploads are counted
  // below.
  EXPECT_TRUE(save(kBot, "   "));
  EXPECT_FALSE(state->accountPrefs().prefs().drafts.contains(kBot));
  EXPECT_EQ(state->accountPrefs().draftFor(kBot), "");
  EXPECT_EQ(uploaded(kBot), "");
  EXPECT_EQ(uploads(kBot), 2u);
}

TEST_F(AppStateDraftsTest, TheSameTextAgainSendsNothingAndAFailedUploadIsNotHeld) {
  signIn();
  EXPECT_TRUE(save(kBot, "chào"));
  // Still true without a request, since the server already holds this text.
  EXPECT_TRUE(save(kBot, "chào"));
  EXPECT_EQ(uploads(kBot), 1u);
  service.failNext("PUT", "/api/v1/drafts/" + std::to_string(kBot), 500);
  EXPECT_FALSE(save(kBot, "tạm biệt"));
  EXPECT_EQ(state->accountPrefs().draftFor(kBot), "tạm biệt");
}

TEST_F(AppStateDraftsTest, AGroupDraftStaysOnThisDeviceAndGivesFalse) {
  signIn();
  EXPECT_FALSE(save(kGroup, "nhóm"));
  EXPECT_EQ(state->accountPrefs().draftFor(kGroup), "nhóm");
  // False again does not mean the save failed: the draft is stored, but not on the server.
  EXPECT_FALSE(save(kGroup, "nhóm"));
  EXPECT_EQ(uploads(kGroup), 0u);
}

TEST_F(AppStateDraftsTest, SettingADraftKeepsTheOtherPreferencesAndDropsEmptyDrafts) {
  signIn();
  EXPECT_TRUE(save(kBot, "a"));
  // A copy taken before the change, so the comparison is not made against the live preferences.
  Prefs before = state->accountPrefs().prefs();
  Prefs after = state->accountPrefs()._setDraft(kBot + 1, "b");
  EXPECT_EQ(after.settings, before.settings);
  EXPECT_EQ(after.chats, before.chats);
  EXPECT_EQ(after.drafts, (std::map<int64_t, std::string>{{kBot, "a"}, {kBot + 1, "b"}}));
  EXPECT_EQ(state->accountPrefs().prefs(), after);
  // An empty text erases the map entry instead of storing an empty string under the chat.
  state->accountPrefs()._setDraft(kBot, "");
  EXPECT_EQ(state->accountPrefs().prefs().drafts, (std::map<int64_t, std::string>{{kBot + 1, "b"}}));
}

TEST_F(AppStateDraftsTest, ADeferredSaveNotifiesAfterTheCurrentStep) {
  signIn();
  // The entry's own notifications come first.
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  int notified = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++notified; });
  // The third argument defers only the notification; the new text can be read at once.
  auto saving = begin(state->accountPrefs().saveDraft(kBot, "x", true));
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(state->accountPrefs().draftFor(kBot), "x");
  ASSERT_TRUE(clock.runUntil([&] { return saving->done; }));
  EXPECT_EQ(notified, 1);
  auto now = begin(state->accountPrefs().saveDraft(kBot, "y"));
  EXPECT_EQ(notified, 2) << "a save without deferring notifies at once";
  ASSERT_TRUE(clock.runUntil([&] { return now->done; }));
  // The slot writes to a local variable of this test, while the state lives on in the fixture, so
  // it must be cut off before the test returns.
  listening.disconnect();
}

TEST_F(AppStateDraftsTest, ANotificationReplyIsKeptInTheDraftOnce) {
  signIn();
  EXPECT_TRUE(run(state->accountPrefs()._keepReply(kBot, "ok"))->get());
  EXPECT_EQ(state->accountPrefs().draftFor(kBot), "ok");
  EXPECT_TRUE(run(state->accountPrefs()._keepReply(kBot, "ok"))->get());
  EXPECT_EQ(state->accountPrefs().draftFor(kBot), "ok");
  // Replaces the draft with text that lacks the reply, so the next call appends "ok" on its own
  // line and the one after finds it there and adds nothing.
  EXPECT_TRUE(save(kBot, "viết dở"));
  EXPECT_TRUE(run(state->accountPrefs()._keepReply(kBot, "ok"))->get());
  EXPECT_TRUE(run(state->accountPrefs()._keepReply(kBot, "ok"))->get());
  EXPECT_EQ(state->accountPrefs().draftFor(kBot), "viết dở\nok");
  EXPECT_EQ(uploaded(kBot), "viết dở\nok");
}

TEST_F(AppStateDraftsTest, AWriteQueuedBehindAnotherNeverGoesOutAfterSignOut) {
  signIn();
  service.addRule(Rule{.method = "PUT", .path = path(kBot), .times = 1, .hold = true});
  auto first = begin(state->accountPrefs().saveDraft(kBot, "một"));
  ASSERT_TRUE(waitHeld(1));
  auto second = begin(state->accountPrefs().saveDraft(kBot, "hai"));
  // Signs out while one write is held and the other still queued behind it. The release comes
  // afterwards, so the queued write gets its turn only once its account has left.
  runStep(state->signOut(), Millis(10000));
  service.release();
  ASSERT_TRUE(waitReal([&] { return first->done && second->done; }));
  EXPECT_FALSE(second->get()) << "the queued write belonged to the account that left";
  waitReal([] { return false; }, 100);
  EXPECT_EQ(uploads(kBot), 1u) << "only the write already under way reached the server";
}

// The composer hands its saves on and waits for none of them: the waits outlive the view, and the
// state may go first (the end of the application).
TEST_F(AppStateDraftsTest, WritesStillRunningWhenTheStateGoesEndWithItAndTouchNothingOfIt) {
  signIn();
  service.addRule(Rule{.method = "PUT", .path = path(kBot), .times = 2, .hold = true});
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns all
  // it needs and does not depend on the closure.
  auto handOn = [](async::Task<bool> save, std::shared_ptr<std::optional<bool>> into) -> async::Task<void> {
    *into = co_await std::move(save);
  };
  // Shared with the spawned task, so the result has a place to go whichever side ends first. It
  // stays empty until the save finishes, which tells "not done" from false.
  auto first = std::make_shared<std::optional<bool>>();
  auto second = std::make_shared<std::optional<bool>>();
  async::spawn(handOn(state->accountPrefs().saveDraft(kBot, "một"), first), "test");
  ASSERT_TRUE(waitHeld(1));
  async::spawn(handOn(state->accountPrefs().saveDraft(kBot, "một hai"), second), "test");
  // Destroys the state with one write held at the server and one queued. Both saves must still
  // complete, or whoever awaits them would hang.
  state.reset();
  ASSERT_TRUE(waitReal([&] { return first->has_value() && second->has_value(); }))
      << "a write of a state that is gone never ends";
  EXPECT_FALSE(**first) << "the write under way was cut off with the state";
  EXPECT_FALSE(**second);
  service.release();
  EXPECT_EQ(uploads(kBot), 1u) << "the queued write never went out";
}

}  // namespace
}  // namespace plimo::testing
