// The sync keepers of the application state: the session check's retry job "me" on the home
// server's keeper, and the marks a restored chat cache hands to the keepers; against the service
// double on the virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/kit/json_read.h"
#include "app/kit/sha256.h"
#include "app/localstores/chat_cache.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/origins/origins_state.h"
#include "app/state/server_sync.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

class AppStateSyncTest : public StateTest {
 protected:
  // The next start of a device on which anna signed in (not yet booted).
  void signedInBefore() {
    runStep(state->boot());
    signIn();
    restart();
  }
  // A start with the device knowing the account while the service drops every connection.
  void startOffline() {
    signedInBefore();
    service.addRule(Rule{.path = "*", .times = 0, .drop = true});
    runStep(state->boot());
    ASSERT_TRUE(state->awaitingServer());
    ASSERT_EQ(state->user(), nullptr);
  }
  // Lets real I/O run for `ms` of real time while the virtual clock stands still.
  void settle(int ms) {
    clock.runUntil([] { return false; }, Millis(0), Millis(ms));
  }
};

// Before the keeper existed the splash stayed until the next start; now the check is retried after
// 5 s, 15 s, then every 60 s, and the first answer enters the account.
TEST_F(AppStateSyncTest, AnOfflineStartEntersTheAccountWhenTheServerComesBack) {
  startOffline();
  EXPECT_FALSE(state->booting());
  EXPECT_TRUE(state->origins().syncFor("").owes("me"));

  clock.advance(Millis(5000));  // the first retry, still offline
  settle(200);
  EXPECT_TRUE(state->awaitingServer());
  EXPECT_TRUE(state->origins().syncFor("").owes("me"));

  service.clearRules();
  clock.advance(Millis(14900));
  settle(100);
  EXPECT_TRUE(state->awaitingServer()) << "the second retry waits 15 s";
  clock.advance(Millis(100));
  ASSERT_TRUE(clock.runUntil([&] { return state->user() != nullptr; }));
  EXPECT_EQ(state->user()->id, anna.id);
  EXPECT_FALSE(state->awaitingServer());
  EXPECT_TRUE(state->signInShown() == false);
  EXPECT_FALSE(state->origins().syncFor("").owes("me"));
}

TEST_F(AppStateSyncTest, AnAnsweredCheckOwesNothing) {
  signedInBefore();
  runStep(state->boot());
  ASSERT_NE(state->user(), nullptr);
  EXPECT_FALSE(state->origins().syncFor("").owes("me"));
}

// The job belongs to the session that failed: after a sign-out it drops itself and checks nothing.
TEST_F(AppStateSyncTest, ASignOutDropsTheOwedCheck) {
  startOffline();
  runStep(state->signOut(), Millis(10000));
  service.clearRules();
  clock.advance(Millis(5000));
  settle(200);
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->signInShown());
  EXPECT_FALSE(state->origins().syncFor("").owes("me"));
}

// The marks the last run kept beside its chats are where the keepers continue from.
TEST_F(AppStateSyncTest, ARestoredChatCacheHandsItsMarksToTheKeepers) {
  leaveAnEarlierRun(anna.token, anna.token,
                    {{"", SyncMark{"home-epoch", 7}}, {"https://node.example", SyncMark{"node-epoch", 3}}});
  // No greeting: its epoch differs from the restored one, and its catch-up would reload the list.
  service.helloFrames(false);
  restart();

  runStep(state->boot());
  ASSERT_NE(state->user(), nullptr);
  ASSERT_TRUE(state->origins().syncFor("").mark().has_value());
  EXPECT_EQ(state->origins().syncFor("").mark()->epoch, "home-epoch");
  EXPECT_EQ(state->origins().syncFor("").mark()->pts, 7);
  ASSERT_TRUE(state->origins().syncFor("https://node.example").mark().has_value());
  EXPECT_EQ(state->origins().syncFor("https://node.example").mark()->pts, 3);

  // The next account starts from unknown marks: the home keeper's is the one its first chat list
  // brought, never the earlier run's.
  runStep(state->signOut(), Millis(10000));
  signIn();
  Json listed =
      service.call("GET", "/api/v1/chats", nullptr, {{"Authorization", "Bearer " + state->api().session().token}}).json();
  EXPECT_EQ(state->origins().syncFor("").mark(),
            (SyncMark{listed["sync"]["epoch"].get<std::string>(), listed["sync"]["pts"].get<int64_t>()}));
  EXPECT_EQ(state->origins().syncFor("https://node.example").mark(), std::nullopt);
}

// What the keepers know is written beside the chats, so the next start continues from there rather
// than from unknown marks.
TEST_F(AppStateSyncTest, TheKeepersMarksGoIntoTheSnapshotAndComeBack) {
  runStep(state->boot());
  signIn();
  state->origins().syncFor("").took(SyncMark{"home-epoch", 12});
  state->origins().syncFor("https://node.example").took(SyncMark{"node-epoch", 4});
  runStep(state->copies().flushChatCache());
  // The double's greeting names its own epoch, whose catch-up would rightly reload the list and take
  // the server's mark: what is checked here is what the start itself restores.
  service.helloFrames(false);
  restart();

  runStep(state->boot());
  ASSERT_NE(state->user(), nullptr);
  ASSERT_TRUE(state->origins().syncFor("").mark().has_value());
  EXPECT_EQ(state->origins().syncFor("").mark()->epoch, "home-epoch");
  EXPECT_EQ(state->origins().syncFor("").mark()->pts, 12);
  ASSERT_TRUE(state->origins().syncFor("https://node.example").mark().has_value());
  EXPECT_EQ(state->origins().syncFor("https://node.example").mark()->epoch, "node-epoch");
  EXPECT_EQ(state->origins().syncFor("https://node.example").mark()->pts, 4);
}

}  // namespace
}  // namespace plimo::testing
