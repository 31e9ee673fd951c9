/*
 * Runs the network watcher against a fake NetworkManager and a test network monitor, and compares
 * the exact list of online (true) and away (false) values its callback receives. The fixture
 * begins with a fake that is not started and a monitor that reports a network, and each test
 * starts the fake if it wants one. Signals arrive only while the main loop runs, which happens
 * inside the waiting helpers. A test therefore waits for the watcher to be ready, or for its first
 * value, before it sends signals the watcher must see.
 */
#include "runner/network_back.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "tests/support/loop_until.h"
#include "tests/runner/fake_network_manager.h"
#include "tests/runner/private_bus.h"
#include "tests/runner/test_network_monitor.h"

namespace plimo::testing {
namespace {

constexpr uint32_t kOnlineState = 70;
constexpr uint32_t kOfflineState = 20;
constexpr uint32_t kFull = 4;
constexpr uint32_t kPortal = 2;

// `data` is the list given to newWatcher(), so that list must outlive the watching.
void record(gboolean online, gpointer data) { static_cast<std::vector<bool>*>(data)->push_back(online); }

// Waits until NetworkManager's name has lost its owner and lets every handler of that change
// run. The bus sends NameOwnerChanged before it answers a later NameHasOwner on the same
// connection, so once the answer says "no owner" the signal is already queued here.
void waitForManagerGone() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  bool gone = runUntil([&] {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.NetworkManager"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A failed call leaves this TRUE, so it counts as "still owned" and the question is asked
    // again.
    gboolean has = TRUE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return !has;
  });
  drainPending();
  g_object_unref(bus);
  ASSERT_TRUE(gone);
}

class NetworkBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only created here: the name has no owner until a test calls start().
    manager = std::make_unique<FakeNetworkManager>(systemBus().address());
    setTestNetworkAvailable(true);
  }

  void TearDown() override {
    // The watchers go before the fake stops, so that its leaving isn't taken for a change of the
    // network.
    for (auto* watcher : watchers) g_object_unref(watcher);
    manager.reset();
    drainPending();
    setTestNetworkAvailable(true);
  }

  // Watches and waits until the watcher's proxy has read NetworkManager's properties: signals
  // sent from then on reach it.
  void watchReady(PlimoNetworkBack* watcher) {
    // The count keeps growing over restarts of the fake, so the wait is for a rise above the
    // present number.
    int reads = manager->stateReads();
    plimo_network_back_watch(watcher);
    ASSERT_TRUE(runUntil([&] { return manager->stateReads() > reads; }));
    drainPending();
  }

  PlimoNetworkBack* newWatcher(std::vector<bool>& sink) {
    // The fixture keeps the reference and drops it in TearDown(); a test that releases a watcher
    // itself must also take it off this list.
    watchers.push_back(plimo_network_back_new(record, &sink));
    return watchers.back();
  }

  // Waits until `count` values were sent, then lets everything already queued run, so that a
  // value sent by mistake shows up in the comparison.
  std::vector<bool> waitSent(const std::vector<bool>& sink, size_t count) {
    // A timeout is recorded but does not end the test, so the caller's comparison still shows
    // which values did arrive.
    EXPECT_TRUE(runUntil([&] { return sink.size() >= count; })) << "only " << sink.size() << " sent";
    drainPending();
    return sink;
  }

  std::unique_ptr<FakeNetworkManager> manager;
  std::vector<PlimoNetworkBack*> watchers;
  std::vector<bool> sent;
};

using Sent = std::vector<bool>;

TEST_F(NetworkBackTest, WatchingWhileOnlineSendsNothingThenAwayAndBack) {
  manager->start(kOnlineState, kFull);
  watchReady(newWatcher(sent));
  manager->setProperties(kOnlineState, kPortal);
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  // Only Connectivity is announced here, so the return to online depends on the watcher still
  // knowing State 70 from before.
  manager->setProperties(std::nullopt, kFull);
  EXPECT_EQ(waitSent(sent, 2), Sent({false, true}));
}

TEST_F(NetworkBackTest, WatchingWhileOfflineSendsAwayOnceAndEqualValuesNothingMore) {
  manager->start(50, kFull);
  plimo_network_back_watch(newWatcher(sent));
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  // States 50, 50 again and 20 are all offline and add nothing to the first false; 60 turns it
  // online. After that 60 with connectivity 3 is still online, and 20 sends the last false.
  manager->emitStateChanged(50);
  manager->setProperties(50, std::nullopt);
  manager->setProperties(kOfflineState, kFull);
  manager->emitStateChanged(60);
  EXPECT_EQ(waitSent(sent, 2), Sent({false, true}));
  manager->setProperties(60, 3);
  manager->emitStateChanged(kOfflineState);
  EXPECT_EQ(waitSent(sent, 3), Sent({false, true, false}));
}

struct OnlineCase {
  uint32_t state;
  std::optional<uint32_t> connectivity;
  bool online;
};

TEST_F(NetworkBackTest, OnlineNeedsStateFromSixtyAndAConnectivityOtherThanNoneOrPortal) {
  // The rows 59 and 60 stand on both sides of the limit. Without a Connectivity property State
  // decides alone, and the largest 32-bit values count as online, so neither number may be treated
  // as signed or limited to known values.
  const std::vector<OnlineCase> cases = {
      {70, kPortal, false}, {70, 1, false},           {60, 0, true},  {60, 3, true},
      {70, kFull, true},    {50, kFull, false},       {59, 0, false}, {70, std::nullopt, true},
      {40, std::nullopt, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " connectivity "
                                      << (c.connectivity ? std::to_string(*c.connectivity) : "absent"));
    Sent sink;
    manager->start(c.state, c.connectivity);
    watchReady(newWatcher(sink));
    // Then online, then offline: an offline start shows as an extra away-back pair.
    manager->setProperties(kOnlineState, kFull);
    manager->setProperties(kOfflineState, std::nullopt);
    // From an online start only the last change shows. From an offline start there is a false at
    // once, a true for the first change and a false for the second.
    Sent expected = c.online ? Sent{false} : Sent{false, true, false};
    EXPECT_EQ(waitSent(sink, expected.size()), expected);
    // Unwatching comes before the stop, so this watcher doesn't turn to the monitor and add to the
    // list. The wait then lets the next case begin with the name unowned.
    plimo_network_back_unwatch(watchers.back());
    manager->stop();
    waitForManagerGone();
  }
}

TEST_F(NetworkBackTest, SignalsOfOtherNamesOrShapesAndEmptyChangesAreIgnored) {
  manager->start(kOfflineState, kFull);
  plimo_network_back_watch(newWatcher(sent));
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  // In turn: another signal name, one number too many, a string in place of the number, and a
  // change that names no property. The proper StateChanged at the end shows that the watcher is
  // still listening after them.
  manager->emitOther("DeviceAdded", g_variant_new("(u)", kOnlineState));
  manager->emitOther("StateChanged", g_variant_new("(uu)", kOnlineState, kOnlineState));
  manager->emitOther("StateChanged", g_variant_new("(s)", "70"));
  manager->setProperties(std::nullopt, std::nullopt);
  manager->emitStateChanged(kOnlineState);
  EXPECT_EQ(waitSent(sent, 2), Sent({false, true}));
}

TEST_F(NetworkBackTest, WithoutNetworkManagerTheMonitorDecides) {
  // The fake is never started in this test, so the monitor's value is the only one there is.
  setTestNetworkAvailable(false);
  plimo_network_back_watch(newWatcher(sent));
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  setTestNetworkAvailable(true);
  EXPECT_EQ(waitSent(sent, 2), Sent({false, true}));
}

TEST_F(NetworkBackTest, ManagerStoppingWithTheNetworkAvailableSendsNothingUntilTheMonitorChanges) {
  manager->start(kOfflineState, kFull);
  plimo_network_back_watch(newWatcher(sent));
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  manager->stop();
  waitForManagerGone();
  EXPECT_EQ(sent, Sent({false})) << "an available network at fallback start sends nothing";
  // Away was the last value sent, so losing the network adds nothing and only its return is sent.
  setTestNetworkAvailable(false);
  setTestNetworkAvailable(true);
  EXPECT_EQ(waitSent(sent, 2), Sent({false, true}));
}

TEST_F(NetworkBackTest, ManagerStoppingWhileOnlineWithNoNetworkSendsAway) {
  manager->start(kOnlineState, kFull);
  watchReady(newWatcher(sent));
  // Going away and back proves that the watcher follows the fake, and leaves it online before the
  // monitor takes over.
  manager->emitStateChanged(kOfflineState);
  manager->emitStateChanged(kOnlineState);
  EXPECT_EQ(waitSent(sent, 2), Sent({false, true}));
  // Set before the stop, so that the watcher finds no network when it falls back to the monitor.
  setTestNetworkAvailable(false);
  manager->stop();
  EXPECT_EQ(waitSent(sent, 3), Sent({false, true, false}));
}

TEST_F(NetworkBackTest, ManagerReturningDropsTheFallbackAndItsValuesDecide) {
  manager->start(kOfflineState, kFull);
  plimo_network_back_watch(newWatcher(sent));
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  manager->stop();
  // Without this wait the fake could be back before the watcher had turned to the monitor, and the
  // change back would not be tested.
  waitForManagerGone();
  manager->start(kOnlineState, kFull);
  EXPECT_EQ(waitSent(sent, 2), Sent({false, true}));
  // The monitor no longer counts.
  setTestNetworkAvailable(false);
  setTestNetworkAvailable(true);
  // Had the monitor still counted, its two changes would have put another false and true before
  // this last false.
  manager->emitStateChanged(kOfflineState);
  EXPECT_EQ(waitSent(sent, 3), Sent({false, true, false}));
}

TEST_F(NetworkBackTest, AProxyCompletingAfterUnwatchIsIgnored) {
  manager->start(kOfflineState, kFull);
  Sent late;
  PlimoNetworkBack* first = newWatcher(late);
  plimo_network_back_watch(first);
  // The main loop has not run since the watch began, so the proxy's completion is still
  // outstanding when the watch ends.
  plimo_network_back_unwatch(first);
  // A second watcher started later completes later: once it has spoken, the first one's
  // completion has run too.
  plimo_network_back_watch(newWatcher(sent));
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  EXPECT_TRUE(late.empty());
  manager->emitStateChanged(kOnlineState);
  EXPECT_EQ(waitSent(sent, 2), Sent({false, true}));
  EXPECT_TRUE(late.empty());
}

TEST_F(NetworkBackTest, QuickWatchUnwatchWatchKeepsOnlyTheLastWatch) {
  manager->start(kOfflineState, kFull);
  PlimoNetworkBack* watcher = newWatcher(sent);
  plimo_network_back_watch(watcher);
  plimo_network_back_unwatch(watcher);
  plimo_network_back_watch(watcher);
  plimo_network_back_watch(watcher);  // already watching: nothing
  // The first watch was given up before it completed and the last call does nothing, so the start
  // and the two changes after it give one value each.
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  manager->emitStateChanged(kOnlineState);
  manager->emitStateChanged(kOfflineState);
  EXPECT_EQ(waitSent(sent, 3), Sent({false, true, false}));
}

TEST_F(NetworkBackTest, WatchingAgainWhileOnlineSendsNothingEvenAfterAway) {
  manager->start(kOfflineState, kFull);
  PlimoNetworkBack* watcher = newWatcher(sent);
  plimo_network_back_watch(watcher);
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  plimo_network_back_unwatch(watcher);
  // Nobody is watching during these three changes, so they must leave no trace in the list.
  manager->setProperties(kOnlineState, kFull);
  manager->emitStateChanged(kOfflineState);
  manager->emitStateChanged(kOnlineState);
  watchReady(watcher);
  manager->emitStateChanged(kOfflineState);
  // The new watch found the network online and sent nothing, although the last value sent was
  // false. The second false comes from the signal after it, so a new watch does not compare with
  // values sent in an earlier one.
  EXPECT_EQ(waitSent(sent, 2), Sent({false, false}));
}

TEST_F(NetworkBackTest, NothingIsSentAfterUnwatchOrDispose) {
  manager->start(kOnlineState, kFull);
  Sent other;
  PlimoNetworkBack* watcher = newWatcher(sent);
  watchReady(watcher);
  watchReady(newWatcher(other));
  manager->emitStateChanged(kOfflineState);
  EXPECT_EQ(waitSent(other, 1), Sent({false}));
  EXPECT_EQ(waitSent(sent, 1), Sent({false}));
  plimo_network_back_unwatch(watcher);
  // This releases the second watcher while it is still watching, to cover disposal without an
  // unwatch; taking it off the list keeps TearDown() from releasing it again.
  g_object_unref(watchers.back());
  watchers.pop_back();
  manager->emitStateChanged(kOnlineState);
  setTestNetworkAvailable(false);
  // A fresh watcher is the barrier: once it has seen the change, the others would have too.
  Sent barrier;
  watchReady(newWatcher(barrier));
  // The fake went online above, so the fresh watcher starts without sending and this change gives
  // its first value.
  manager->emitStateChanged(kOfflineState);
  EXPECT_EQ(waitSent(barrier, 1), Sent({false}));
  EXPECT_EQ(sent, Sent({false}));
  EXPECT_EQ(other, Sent({false}));
}

}  // namespace
}  // namespace plimo::testing
