// The share-links state of a signed-in account against the service double: the timing of quiet
// reloads, live alerts that outlive an older scan, sign-out, the ban learnt from writes, and an
// account without sharing.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <string>

#include "app/api/api_exception.h"
#include "app/state/app_state.h"
#include "app/state/events/live_events.h"
#include "app/state/health/connection_health.h"
#include "app/state/search/share_links_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLinks = "/api/v1/share-links";
constexpr const char* kFiles = "/api/v1/share-links/files";

// The id is taken as Json, not as a number, so that a test can pass the string "3" and build a
// malformed event.
Json alertEvent(Json linkId, const std::string& alert) {
  return Json{{"type", "share_alert"}, {"link_id", std::move(linkId)}, {"alert", alert}};
}

// Signs in an account that may share and waits for its first scan, so every test starts with
// exactly one file load counted and link f1 of bot 5 known. A later loadsReach(2) therefore means
// one reload.
class ShareLinksStateTest : public StateTest {
 protected:
  void SetUp() override {
    sara = service.createAccount("sara", "Sara", Json{{"features", Json{{"share_links", true}}}});
    // The rule has to outlast the first scan: the sign-out test expects f1 again from the scan of
    // the second session.
    service.addRule(Rule{.method = "GET", .path = kFiles, .times = 0, .status = 200,
                         .body = Json{{"files", Json::array({Json{{"bot_id", 5}, {"file_id", "f1"}}})}}});
    signIn("sara");
    // Events posted to the service's control paths reach the state through this socket, so it must
    // be up before a test posts one.
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
    shares = &state->shares();
    // The first full scan runs at once.
    ASSERT_TRUE(clock.runUntil([&] { return fileLoads() == 1 && shares->hasShareLink(5, "f1"); }, 1ms));
  }
  size_t fileLoads() { return service.requestsTo("GET", kFiles).size(); }
  // Proves a lower bound only. A test that wants exactly one reload advances the clock further and
  // compares fileLoads() again.
  bool loadsReach(size_t count) { return clock.runUntil([&] { return fileLoads() >= count; }); }
  const Json changed = Json{{"type", "share_links_changed"}};

  DevService::Account sara;
  ShareLinksState* shares = nullptr;
};

TEST_F(ShareLinksStateTest, OneChangeFromTheServerReloadsTheFilesOnce300MsLater) {
  int64_t version = shares->linksVersion();
  service.control("POST", "/_control/share-links/changed", Json{{"account", sara.id}});
  ASSERT_TRUE(clock.runUntil([&] { return shares->refreshScheduled(); }));
  // Both sides of the limit are checked: at 299 ms the reload is still waiting and nothing was
  // asked, and 1 ms later the wait is over.
  clock.advance(299ms);
  EXPECT_TRUE(shares->refreshScheduled());
  EXPECT_EQ(fileLoads(), 1u);
  clock.advance(1ms);
  EXPECT_FALSE(shares->refreshScheduled());
  ASSERT_TRUE(loadsReach(2));
  ASSERT_TRUE(clock.runUntil([&] { return shares->linksVersion() == version + 1; }));
  // Long enough for a second reload to show, had the first one or its answer scheduled another.
  clock.advance(5000ms);
  EXPECT_EQ(fileLoads(), 2u);
}

TEST_F(ShareLinksStateTest, ABurstReloadsOnceAfterItsLastEventButNeverLaterThan1500MsAfterItsFirst) {
  // Ten events 100 ms apart: one reload, 300 ms after the last.
  for (int i = 0; i < 10; ++i) {
    shares->onEvent(changed);
    // No pause follows the tenth event, so the 299 ms below count from it. The events fall at 0 to
    // 900 ms and the reload at 1200 ms, before the 1500 ms limit could play a part.
    if (i < 9) clock.advance(100ms);
  }
  clock.advance(299ms);
  EXPECT_TRUE(shares->refreshScheduled());
  clock.advance(1ms);
  EXPECT_FALSE(shares->refreshScheduled());
  ASSERT_TRUE(loadsReach(2));
  clock.advance(3000ms);
  EXPECT_EQ(fileLoads(), 2u);

  // Events every 200 ms without pause: one reload every 1500 ms.
  std::vector<int64_t> flushedAt;
  int64_t start = clock.monotonicMs();
  // Events at 0, 200, ... 1400 keep pushing the quiet time back, so the limit ends the first wait
  // at 1500. The next event, at 1600, opens a new wait that ends at 1600 + 1500 = 3100, within the
  // last of the 16 steps.
  for (int step = 0; step < 16; ++step) {
    shares->onEvent(changed);
    for (int slice = 0; slice < 4; ++slice) {
      clock.advance(50ms);
      // Looks every 50 ms, which is fine enough because both expected times are multiples of 50.
      // Going on after a flush would record the same one again at the next slice, as nothing is
      // scheduled until another event comes.
      if (!shares->refreshScheduled()) {
        flushedAt.push_back(clock.monotonicMs() - start);
        break;  // the next event comes with the next step
      }
    }
    // Returns to the 200 ms grid after an early break: at 1500 the remainder is 100, so 100 ms
    // more puts the next event at 1600.
    int64_t used = (clock.monotonicMs() - start) % 200;
    if (used != 0) clock.advance(Millis(200 - used));
  }
  EXPECT_EQ(flushedAt, (std::vector<int64_t>{1500, 3100}));
  // One load from the set-up, one from the first burst and two from the steady events.
  ASSERT_TRUE(loadsReach(4));
}

// The account's links live on its home server: another server may only say they changed, which
// makes the home server's list be read again; an alert on one of them is the home server's to give.
TEST_F(ShareLinksStateTest, AnotherServerMayAskForAReloadButNotRaiseAnAlert) {
  const std::string other = "https://node.example";
  state->events().onEvent(alertEvent(6, "locked"), other);
  // alertFor has two empty answers: nullopt for a link without any alert state, and "" for one
  // whose alert was cleared. Here the event must leave no entry at all.
  EXPECT_EQ(shares->alertFor(6), std::nullopt);
  state->events().onEvent(changed, other);
  EXPECT_TRUE(shares->refreshScheduled());
  clock.advance(ShareLinksState::kQuiet);
  ASSERT_TRUE(loadsReach(2));
  // The same event under the empty origin, which stands for the home server, is accepted. So it
  // was the origin, not the event's shape, that had it refused above.
  state->events().onEvent(alertEvent(6, "locked"), "");
  EXPECT_EQ(shares->alertFor(6), "locked");
}

TEST_F(ShareLinksStateTest, AnAlertThatArrivesDuringASlowScanSurvivesIt) {
  // Holding the list's answer keeps the scan under way while the alert arrives. The scan was asked
  // first, so its answer must not be read as news about link 3.
  service.holdNext("GET", kLinks);
  auto scan = beginStep(shares->refresh());
  ASSERT_TRUE(waitHeld());
  // Through the home socket, as the service sends it.
  service.control("POST", "/_control/share-links/alert", Json{{"account", sara.id}, {"link_id", 3}, {"alert", "locked"}});
  ASSERT_TRUE(clock.runUntil([&] { return shares->alertFor(3) == "locked"; }));
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return scan->done; }));
  // Rules out a scan that failed and left the alert alone for that reason.
  EXPECT_NO_THROW(scan->get());
  EXPECT_EQ(shares->alertFor(3), "locked");
  EXPECT_TRUE(shares->hasAlert());
}

TEST_F(ShareLinksStateTest, ALinkSeenHereDuringAScanStaysWithoutAlertThoughTheOlderPageShowsOne) {
  shares->onEvent(alertEvent(4, "daily_cap"));
  // The page as it was before the link was seen, still carrying the alert. It is released last, so
  // taking it as it stands would bring the alert back.
  Json link{{"id", 4}, {"status", "active"}, {"alert", "daily_cap"}, {"created_at", 1}};
  service.addRule(Rule{.method = "GET", .path = kLinks, .hold = true, .status = 200,
                       .body = Json{{"links", Json::array({link})}, {"more", false}}});
  auto scan = beginStep(shares->refresh());
  ASSERT_TRUE(waitHeld());
  // With status 200, failNext scripts a single good answer.
  service.failNext("POST", std::string(kLinks) + "/4/seen", 200, {}, Json{{"ok", true}});
  runStep(shares->client().shareLinkSeen(4));
  // The seen mark must have taken effect before the page is released; otherwise the test would not
  // show which of the two wins.
  ASSERT_TRUE(clock.runUntil([&] { return !shares->hasAlert(); }));
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return scan->done; }));
  EXPECT_NO_THROW(scan->get());
  EXPECT_EQ(shares->alertFor(4), "");
  EXPECT_FALSE(shares->hasAlert());
}

TEST_F(ShareLinksStateTest, MalformedAlertsChangeNothingAndASeenAlertIsGone) {
  shares->onEvent(alertEvent("3", "locked"));
  shares->onEvent(alertEvent(3, ""));
  EXPECT_FALSE(shares->hasAlert());
  // Tests for nullopt: an entry holding "" would fail here, so the event with an empty alert must
  // not create one.
  EXPECT_FALSE(shares->alertFor(3));
  shares->onEvent(alertEvent(4, "daily_cap"));
  service.failNext("POST", std::string(kLinks) + "/4/seen", 200, {}, Json{{"ok", true}});
  runStep(shares->client().shareLinkSeen(4));
  ASSERT_TRUE(clock.runUntil([&] { return !shares->hasAlert(); }));
  EXPECT_EQ(shares->alertFor(4), "");
}

TEST_F(ShareLinksStateTest, SignOutEmptiesFilesAndAlertsAndTells) {
  shares->onEvent(alertEvent(3, "locked"));
  ASSERT_TRUE(shares->hasAlert());
  int told = 0;
  sigc::connection listening = shares->signalChanged().connect([&] { ++told; });
  runStep(state->signOut(), 10000ms);
  EXPECT_GE(told, 1);
  EXPECT_FALSE(shares->enabled());
  // Back in, before the new scan answers: nothing of the old session is left.
  service.holdNext("GET", kLinks);
  signIn("sara");
  // The new session's scan is now waiting for its list, so whatever the checks below found could
  // only be left from the old session.
  ASSERT_TRUE(waitHeld());
  EXPECT_TRUE(shares->enabled());
  EXPECT_FALSE(shares->hasShareLink(5, "f1"));
  EXPECT_FALSE(shares->hasAlert());
  EXPECT_FALSE(shares->alertFor(3));
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return shares->hasShareLink(5, "f1"); }));
  // The slot writes to a local counter, and the state outlives this function.
  listening.disconnect();
}

TEST_F(ShareLinksStateTest, AWriteRefusedAsBannedSetsTheBanAndTheNextGoodWriteClearsIt) {
  service.failNext("POST", kLinks, 403, {}, Json{{"error", "Bị cấm."}, {"code", "share_banned"}});
  // The outcome is kept without get(), which would rethrow the refusal before the ban could be
  // checked.
  auto refused = run(shares->client().createShareLink(false, 5, "f1", std::nullopt, std::nullopt));
  EXPECT_TRUE(refused->errorAs<ApiException>());
  ASSERT_TRUE(clock.runUntil([&] { return shares->banned(); }));
  Json link{{"id", 9}, {"status", "active"}, {"created_at", 1}};
  service.failNext("PATCH", std::string(kLinks) + "/9", 200, {}, Json{{"link", link}});
  run(shares->client().updateShareLink(9))->get();
  ASSERT_TRUE(clock.runUntil([&] { return !shares->banned(); }));
}

TEST_F(ShareLinksStateTest, ABanTheFeaturesReportDuringAWriteWinsOverTheWritesResult) {
  // The account's features now say "share_banned": true.
  Json me = service.call("GET", "/api/v1/me", nullptr, {{"Authorization", "Bearer " + sara.token}}).json();
  ASSERT_TRUE(me.contains("user"));
  me["user"]["features"]["share_banned"] = true;
  Json link{{"id", 9}, {"status", "active"}, {"created_at", 1}};
  service.addRule(Rule{.method = "PATCH", .path = std::string(kLinks) + "/9", .hold = true, .status = 200,
                       .body = Json{{"link", link}}});
  auto write = begin(shares->client().updateShareLink(9));
  ASSERT_TRUE(waitHeld());
  service.failNext("GET", "/api/v1/me", 200, {}, me);
  runStep(state->refreshMe());
  // The ban is set while the PATCH is still held. A good write normally clears a ban, but this one
  // was sent before the ban was reported.
  ASSERT_TRUE(shares->banned());
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return write->done; }));
  write->get();
  // Lets the work that follows the write run out; without it the last check could pass before the
  // result was applied.
  clock.drain();
  EXPECT_TRUE(shares->banned());
}

// Derives from the plain fixture, since the other one's set-up grants the sharing feature and
// waits for a scan that never comes here.
class ShareLinksOffTest : public StateTest {};

TEST_F(ShareLinksOffTest, AnAccountWithoutSharingAsksNothingAndShowsNothing) {
  signIn();
  ShareLinksState& shares = state->shares();
  shares.onEvent(Json{{"type", "share_alert"}, {"link_id", 3}, {"alert", "locked"}});
  shares.onEvent(Json{{"type", "share_links_changed"}});
  // Far beyond both the 300 ms quiet time and the 1500 ms limit, so a scheduled reload would have
  // been logged by now.
  clock.advance(5000ms);
  EXPECT_FALSE(shares.enabled());
  EXPECT_FALSE(shares.hasAlert());
  EXPECT_FALSE(shares.banned());
  EXPECT_FALSE(shares.alertFor(3));
  EXPECT_FALSE(shares.hasShareLink(5, "f1"));
  EXPECT_TRUE(service.requestsTo("GET", kFiles).empty());
  EXPECT_TRUE(service.requestsTo("GET", kLinks).empty());
}

}  // namespace
}  // namespace plimo::testing
