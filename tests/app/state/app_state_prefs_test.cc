// Synced preferences and owed drafts: the three-way join of an owed draft with the server's, a draft
// the server did not take surviving a restart in the private unsent-draft file and landing on the
// next connection, group drafts that never leave the device, entries of other accounts kept, and one
// preference load at a time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/chat_id.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/events/live_events.h"
#include "app/state/sections/home_sections.h"
#include "app/state/health/connection_health.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

constexpr int64_t kPerson = 77;
constexpr int64_t kGroup = -kGroupChatBase - 5;

class AppStatePrefsTest : public StateTest {
 protected:
  std::filesystem::path draftFile() const { return environment->folders().config / "unsent-drafts.json"; }
  std::optional<Json> fileJson() const {
    std::ifstream in(draftFile());
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return kit::parseJsonObject(text.str());
  }
  // The chat owes `text`, edited from the server's `base` (a draft upload that failed for a lost
  // connection leaves exactly that).
  void owe(int64_t chat, const std::string& base, const std::string& text) {
    state->accountPrefs()._setDraft(chat, text);
    state->accountPrefs()._draftFailed(chat, base, std::make_exception_ptr(ApiException::noConnection()));
  }
  std::optional<app_state::OwedDraft> owedFor(int64_t chat) const {
    for (const auto& [id, draft] : state->accountPrefs().owedDrafts()) {
      if (id == chat) return draft;
    }
    return std::nullopt;
  }
  size_t draftPuts(int64_t chat) { return service.requestsTo("PUT", "/api/v1/drafts/" + std::to_string(chat)).size(); }
  std::string serverDraft(int64_t chat) {
    Answer answer = service.call("GET", "/api/v1/prefs", nullptr, {{"Authorization", "Bearer " + anna.token}});
    Json drafts = answer.json().value("drafts", Json::object());
    auto found = drafts.find(std::to_string(chat));
    return found == drafts.end() ? "" : found->value("text", "");
  }
  // Waits for the uploads the state runs on its own, without moving virtual time.
  void settleUntil(const std::function<bool()>& done) { ASSERT_TRUE(clock.runUntil(done)) << "never happened"; }
};

TEST_F(AppStatePrefsTest, AnOwedDraftJoinsTheServersDraftThreeWays) {
  struct Case {
    const char* name;
    std::optional<std::string> server;  // the answer's draft; none when it holds none
    std::string base;
    std::string mine;
    std::string shown;  // the draft after the merge ("" when the chat has none)
    std::optional<std::string> stillOwed;
  };
  const std::vector<Case> cases{
      {"server unchanged since the edit", "hi", "hi", "hi\nthere", "hi\nthere", "hi\nthere"},
      {"no draft on the server joins against nothing", std::nullopt, "", "fresh", "fresh", "fresh"},
      {"the server already holds the edit", "hi\nthere", "hi", "hi\nthere", "hi\nthere", std::nullopt},
      {"both devices appended a line", "a\nfrom phone", "a", "a\nfrom here", "a\nfrom phone\nfrom here",
       "a\nfrom phone\nfrom here"},
      {"this device emptied an unchanged draft", "old", "old", "", "", ""},
      {"only a blank line was added here", "b", "a", "a\n", "b", std::nullopt},
  };
  signIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owe(kPerson, c.base, c.mine);
    Prefs answer;
    if (c.server) answer.drafts[kPerson] = *c.server;
    Prefs merged = state->accountPrefs()._withOwed(answer);
    auto shown = merged.drafts.find(kPerson);
    EXPECT_EQ(shown == merged.drafts.end() ? "" : shown->second, c.shown);
    EXPECT_EQ(shown != merged.drafts.end() && shown->second.empty(), false) << "empty drafts are dropped";
    std::optional<app_state::OwedDraft> owed = owedFor(kPerson);
    EXPECT_EQ(owed ? std::optional<std::string>(owed->text) : std::nullopt, c.stillOwed);
    if (owed) EXPECT_EQ(owed->base, c.server.value_or("")) << "the server's draft is the next base";
    state->accountPrefs()._draftLanded(kPerson, state->accountPrefs().draftFor(kPerson));
  }
}

TEST_F(AppStatePrefsTest, WithNothingOwedTheServersDraftsShowBesideTheLocalGroupDrafts) {
  signIn();
  state->accountPrefs()._setDraft(kGroup, "group note");
  Prefs answer;
  answer.drafts[kPerson] = "server text";
  answer.drafts[kGroup] = "a group draft the server should not have";
  Prefs merged = state->accountPrefs()._withOwed(answer);
  EXPECT_EQ(merged.drafts, (std::map<int64_t, std::string>{{kGroup, "group note"}, {kPerson, "server text"}}));
}

TEST_F(AppStatePrefsTest, ADraftTheServerDidNotTakeSurvivesARestartAndLandsOnTheNextConnection) {
  runStep(state->boot());
  signIn();
  // Unreachable until the restart, however often it is tried.
  service.addRule(Rule{.method = "PUT", .path = "/api/v1/drafts/" + std::to_string(kPerson), .times = 0, .drop = true});
  EXPECT_FALSE(run(state->accountPrefs().saveDraft(kPerson, "see you at 8"))->get());
  ASSERT_TRUE(owedFor(kPerson));
  runStep(state->accountPrefs().owedKept());
  struct stat info {};
  ASSERT_EQ(::stat(draftFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::optional<Json> kept = fileJson();
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)[std::to_string(anna.id)][std::to_string(kPerson)],
            (Json{{"text", "see you at 8"}, {"base", ""}}));

  restart();
  service.clearRules();
  service.clearLog();
  runStep(state->boot());
  settleUntil([&] { return state->accountPrefs().owedDrafts().empty() && !std::filesystem::exists(draftFile()); });
  EXPECT_EQ(draftPuts(kPerson), 1u);
  EXPECT_EQ(serverDraft(kPerson), "see you at 8");
  EXPECT_EQ(state->accountPrefs().draftFor(kPerson), "see you at 8");
}

TEST_F(AppStatePrefsTest, ADraftTypedInAStartWithoutTheServerKeepsTheLastRunsOwedDraftsInTheFile) {
  constexpr int64_t kOther = 78;
  runStep(state->boot());
  signIn();
  // Unreachable until the server is back, however often it is tried.
  service.addRule(Rule{.method = "PUT", .path = "/api/v1/drafts/*", .times = 0, .drop = true});
  EXPECT_FALSE(run(state->accountPrefs().saveDraft(kPerson, "see you at 8"))->get());
  runStep(state->accountPrefs().owedKept());
  // The chats come back from the device's copy at the next start.
  runStep(state->copies().flushChatCache())->get();

  restart();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/me", .times = 0, .status = 503});
  runStep(state->boot());
  ASSERT_NE(state->user(), nullptr);
  EXPECT_FALSE(run(state->accountPrefs().saveDraft(kOther, "bring the map"))->get());
  runStep(state->accountPrefs().owedKept());
  std::optional<Json> kept = fileJson();
  ASSERT_TRUE(kept);
  const Json entry = (*kept)[std::to_string(anna.id)];
  EXPECT_EQ(entry[std::to_string(kPerson)], (Json{{"text", "see you at 8"}, {"base", ""}}));
  EXPECT_EQ(entry[std::to_string(kOther)], (Json{{"text", "bring the map"}, {"base", ""}}));

  // The server is back: both land.
  service.clearRules();
  runStep(state->recheckSession());
  settleUntil([&] { return state->accountPrefs().owedDrafts().empty() && !std::filesystem::exists(draftFile()); });
  EXPECT_EQ(serverDraft(kPerson), "see you at 8");
  EXPECT_EQ(serverDraft(kOther), "bring the map");
}

TEST_F(AppStatePrefsTest, APreferenceAnswerThatCrossesADraftUploadKeepsTheDraft) {
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  service.clearLog();
  service.holdNext("PUT", "/api/v1/drafts/" + std::to_string(kPerson));
  auto saving = begin(state->accountPrefs().saveDraft(kPerson, "typed just now"));
  settleUntil([&] { return !service.held().empty(); });
  // Answered before the server has the draft.
  runStep(state->accountPrefs().loadPrefs());
  EXPECT_EQ(state->accountPrefs().draftFor(kPerson), "typed just now");
  service.release();
  settleUntil([&] { return saving->done; });
  EXPECT_TRUE(saving->get());
  EXPECT_TRUE(state->accountPrefs().owedDrafts().empty());
  EXPECT_EQ(draftPuts(kPerson), 1u);
}

TEST_F(AppStatePrefsTest, AnAnswerAskedForBeforeADraftLandedKeepsTheLandedDraft) {
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  // The server's answer as it stood before the draft reached it.
  service.addRule(Rule{.method = "GET", .path = "/api/v1/prefs", .hold = true, .status = 200,
                       .body = Json{{"settings", Json::object()}, {"chats", Json::object()}, {"drafts", Json::object()}}});
  auto loading = beginStep(state->accountPrefs().loadPrefs());
  settleUntil([&] { return !service.held().empty(); });
  EXPECT_TRUE(run(state->accountPrefs().saveDraft(kPerson, "landed first"))->get());
  service.release();
  settleUntil([&] { return loading->done; });
  EXPECT_EQ(state->accountPrefs().draftFor(kPerson), "landed first");
}

TEST_F(AppStatePrefsTest, AGroupDraftNeverLeavesTheDeviceAndStillSurvivesARestart) {
  runStep(state->boot());
  signIn();
  EXPECT_FALSE(run(state->accountPrefs().saveDraft(kGroup, "for the team"))->get());
  restart();
  runStep(state->boot());
  settleUntil([&] { return state->accountPrefs().draftFor(kGroup) == "for the team"; });
  EXPECT_EQ(draftPuts(kGroup), 0u);
  EXPECT_TRUE(state->accountPrefs().owedDrafts().empty());
}

TEST_F(AppStatePrefsTest, TheFileKeepsOtherAccountsAndGoesWithTheLastEntry) {
  std::filesystem::create_directories(draftFile().parent_path());
  const Json other{{"999", Json{{"5", Json{{"text", "theirs"}, {"base", ""}}}}}};
  std::ofstream(draftFile()) << other.dump();
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  owe(kPerson, "", "mine");
  runStep(state->accountPrefs().owedKept());
  std::optional<Json> both = fileJson();
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)["999"], other["999"]);
  EXPECT_EQ((*both)[std::to_string(anna.id)][std::to_string(kPerson)]["text"], "mine");

  // The draft landed: the account has nothing left to keep.
  state->accountPrefs()._draftLanded(kPerson, "mine");
  runStep(state->accountPrefs().owedKept());
  EXPECT_EQ(fileJson(), other);
  std::ofstream(draftFile()) << Json{{std::to_string(anna.id), Json{{"1", Json{{"text", "x"}, {"base", ""}}}}}}.dump();
  state->accountPrefs()._keepOwed(true);
  runStep(state->accountPrefs().owedKept());
  EXPECT_FALSE(std::filesystem::exists(draftFile()));
}

TEST_F(AppStatePrefsTest, ASharedLoadJoinsTheOneInFlightAndAnUnsharedOneRunsAfterIt) {
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  service.clearLog();
  service.holdNext("GET", "/api/v1/prefs");
  auto first = beginStep(state->accountPrefs().loadPrefs());
  auto shared = beginStep(state->accountPrefs().loadPrefs(true));
  auto queued = beginStep(state->accountPrefs().loadPrefs());
  settleUntil([&] { return !service.held().empty(); });
  service.release();
  settleUntil([&] { return first->done && shared->done && queued->done; });
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/prefs").size(), 2u);
}

TEST_F(AppStatePrefsTest, AFailedLoadShowsWhatThisDeviceStillOwes) {
  signIn();
  runStep(state->accountPrefs().loadPrefs(true));
  owe(kPerson, "", "unsent words");
  state->accountPrefs()._setDraft(kPerson, "");
  service.failNext("GET", "/api/v1/prefs", 503);
  runStep(state->accountPrefs().loadPrefs());
  EXPECT_EQ(state->accountPrefs().draftFor(kPerson), "unsent words");
}

// Another device of the account changes a mute, a pin, a setting and a draft while this one's home
// socket is away; the reconnection brings all of them in, with no "prefs" frame to tell.
TEST_F(AppStatePrefsTest, WhatAnotherDeviceChangedDuringAnOutageShowsAfterTheReconnection) {
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  ASSERT_TRUE(state->accountPrefs().settings().sound);
  const HeaderList otherDevice{{"Authorization", "Bearer " + anna.token}};
  const std::string chat = std::to_string(kPerson);
  homeOutage(anna.id, [&] {
    ASSERT_EQ(
        service.call("PUT", "/api/v1/prefs/chats/" + chat, Json{{"mute", "always"}, {"pinned", true}}, otherDevice)
            .status,
        200u);
    ASSERT_EQ(service.call("PUT", "/api/v1/prefs/settings", Json{{"sound", false}}, otherDevice).status, 200u);
    ASSERT_EQ(service.call("PUT", "/api/v1/drafts/" + chat, Json{{"text", "từ máy kia"}}, otherDevice).status, 200u);
    ASSERT_FALSE(state->sections().isMuted(kPerson));
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(clock.runUntil([&] {
    return state->sections().isMuted(kPerson) && state->sections().isPinned(kPerson) && !state->accountPrefs().settings().sound &&
           state->accountPrefs().draftFor(kPerson) == "từ máy kia";
  })) << "muted " << state->sections().isMuted(kPerson) << " pinned " << state->sections().isPinned(kPerson) << " sound "
      << state->accountPrefs().settings().sound << " draft '" << state->accountPrefs().draftFor(kPerson) << "'";
}

// Several returns of the home socket in a row, each reloading the preferences while the one before
// is still out, and each ending the health probe that the outage started, whose answer may be in
// just then; at last the application quits while a reload's answer is half read. Every reload runs
// in turn and each ending lets go of its exchange without touching what libsoup freed.
TEST_F(AppStatePrefsTest, ReloadsOverReturnsInARowAndAQuitDuringAReloadEndCleanly) {
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  const size_t before = service.requestsTo("GET", "/api/v1/prefs").size();
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/prefs",
                       .times = 2,
                       .hold = true,
                       .stream = Rule::Stream{.parts = 2, .holdEnd = true}});
  const auto prefsAsked = [&] { return service.requestsTo("GET", "/api/v1/prefs").size() - before; };
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(service.dropSockets(anna.id), 1);
    ASSERT_TRUE(clock.runUntil([&] { return !state->health().homeSocketUp(); }));
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }, Millis(60000)));
  }
  // One load at a time: the first return's reload is out, the later ones wait behind it.
  ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1u; }));
  EXPECT_EQ(prefsAsked(), 1u);
  ASSERT_EQ(service.release(), 1);
  ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1u && service.held()[0].state == "body"; }));
  ASSERT_EQ(service.release(), 1);
  // The second reload is held in turn; its answer stops half way and the application quits.
  ASSERT_TRUE(clock.runUntil([&] { return prefsAsked() == 2u && service.held().size() == 1u; }));
  ASSERT_EQ(service.release(), 1);
  ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1u && service.held()[0].state == "body"; }));
  state->dispose();
  EXPECT_EQ(state->api().runningRequests(), 0u);
  service.release();
  scope.settle(50);
  EXPECT_EQ(prefsAsked(), 2u);
  EXPECT_FALSE(state->health().homeSocketUp());
}

// The preferences feed the chat order, the badges and the language: each change of them wakes both
// their own listeners and the core's, the sign-out's forgetting included.
TEST_F(AppStatePrefsTest, EveryChangeOfThePreferencesIsToldToTheirListenersAndToTheCore) {
  signIn();
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases{
      {"a group draft typed here", [&] { EXPECT_FALSE(run(state->accountPrefs().saveDraft(kGroup, "note"))->get()); }},
      {"another device's preferences",
       [&] { state->events().onEvent(Json{{"type", "prefs"}, {"settings", {{"sound", false}}}}); }},
      {"another device's draft",
       [&] {
         state->events().onEvent(Json{{"type", "draft"}, {"bot_id", kPerson}, {"text", "from the phone"}, {"device", "phone"}});
       }},
      {"a chat muted", [&] { ASSERT_TRUE(runStep(state->sections().setMute(kPerson, "always"))->done); }},
      {"the sign-out", [&] { ASSERT_TRUE(runStep(state->signOut())->done); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int told = 0;
    int core = 0;
    sigc::connection own = state->accountPrefs().changes().signalChanged().connect([&] { ++told; });
    sigc::connection whole = state->coreChanges().signalChanged().connect([&] { ++core; });
    c.change();
    EXPECT_GE(told, 1);
    EXPECT_GE(core, 1);
    own.disconnect();
    whole.disconnect();
  }
  EXPECT_FALSE(state->accountPrefs().prefsLoaded());
  EXPECT_TRUE(state->accountPrefs().prefs().drafts.empty());
}

}  // namespace
}  // namespace plimo::testing
