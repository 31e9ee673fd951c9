/*
 * Runs NetworkChanges on the app end of a messenger link while the fixture plays the runner on the
 * platform end. Outgoing "watch" and "unwatch" calls land in a shared record, and tell() sends
 * values the other way and waits for the answer. Calls are answered through the running loop, so
 * the tests drain pending work before they compare the record.
 */
#include "app/desktop/gtk/network_changes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "embed/messenger.h"
#include "embed/method_channel.h"
#include "tests/support/loop_until.h"

namespace plimo {
namespace {

using embed::EncodableValue;
using embed::MethodCall;
using embed::MethodChannel;
using embed::MethodResponse;
using embed::MethodResult;
using testing::drainPending;
using testing::runUntil;

// The runner's end of the channel: records every call and answers as told.
class NetworkChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      calls.push_back(call.method);
      // The call is recorded before the answer is chosen, so a refused call still shows up in the
      // record.
      if (failCalls) {
        result.error("broken", "the runner refuses");
      } else {
        result.success();
      }
    });
  }
  // Leftover callbacks run here, while the members that the handler reaches through `this` still
  // exist.
  void TearDown() override { drainPending(); }

  // Sends "back" or "away" from the runner and waits for the library's answer.
  MethodResponse tell(const std::string& method) {
    std::optional<MethodResponse> response;
    runner.invokeMethod(method, EncodableValue(), [&](const MethodResponse& r) { response = r; });
    // EXPECT and not ASSERT, because ASSERT returns without a value; a missing answer gives a
    // default response.
    EXPECT_TRUE(runUntil([&] { return response.has_value(); }));
    return response.value_or(MethodResponse{});
  }

  std::vector<std::string> settledCalls() {
    drainPending();
    return calls;
  }

  // Declared before the channel built on it, so it is destroyed after that channel.
  embed::MessengerLink link;
  MethodChannel runner{link.platform(), NetworkChanges::kChannel};
  std::vector<std::string> calls;
  bool failCalls = false;
};

using Calls = std::vector<std::string>;
using Values = std::vector<bool>;

TEST_F(NetworkChangesTest, TheFirstListenerWatchesAndTheLastOneUnwatches) {
  NetworkChanges changes(link.app());
  EXPECT_EQ(settledCalls(), Calls{});
  auto first = changes.listen([](bool) {});
  auto second = changes.listen([](bool) {});
  EXPECT_EQ(settledCalls(), Calls{"watch"});
  // One listener is left, so the record must not grow yet.
  first.cancel();
  EXPECT_EQ(settledCalls(), Calls{"watch"});
  second.cancel();
  // Cancelling twice must neither send a second "unwatch" nor disturb the count checked below.
  second.cancel();
  EXPECT_EQ(settledCalls(), (Calls{"watch", "unwatch"}));
  EXPECT_EQ(changes.listenerCount(), 0u);

  auto again = changes.listen([](bool) {});
  EXPECT_EQ(settledCalls(), (Calls{"watch", "unwatch", "watch"}));
}

TEST_F(NetworkChangesTest, BackIsTrueAndAwayIsFalseForEveryListener) {
  NetworkChanges changes(link.app());
  Values first, second;
  auto a = changes.listen([&](bool online) { first.push_back(online); });
  auto b = changes.listen([&](bool online) { second.push_back(online); });
  EXPECT_TRUE(tell("away").ok());
  EXPECT_TRUE(tell("back").ok());
  // Unknown names, the empty one included, must add no value: both lists stay at false, true.
  tell("reload");
  tell("");
  EXPECT_EQ(first, (Values{false, true}));
  EXPECT_EQ(second, (Values{false, true}));
}

TEST_F(NetworkChangesTest, NothingArrivesWithoutListeners) {
  NetworkChanges changes(link.app());
  Values seen;
  {
    // The end of this scope cancels the subscription without a call to cancel().
    auto subscription = changes.listen([&](bool online) { seen.push_back(online); });
  }
  EXPECT_EQ(tell("away").kind, MethodResponse::Kind::kNotImplemented) << "the handler is gone";
  EXPECT_TRUE(seen.empty());
}

TEST_F(NetworkChangesTest, FailedWatchAndUnwatchCallsAreIgnored) {
  // Set before listen(), so that "watch" itself is refused; values must arrive all the same.
  failCalls = true;
  NetworkChanges changes(link.app());
  Values seen;
  auto subscription = changes.listen([&](bool online) { seen.push_back(online); });
  EXPECT_EQ(settledCalls(), Calls{"watch"});
  tell("back");
  EXPECT_EQ(seen, Values{true});
  subscription.cancel();
  EXPECT_EQ(settledCalls(), (Calls{"watch", "unwatch"}));

  // Nobody answers at all: still nothing breaks.
  runner.setMethodCallHandler(nullptr);
  auto later = changes.listen([](bool) {});
  later.cancel();
  drainPending();
}

TEST_F(NetworkChangesTest, ListenersMayLeaveOrJoinWhileBeingTold) {
  NetworkChanges changes(link.app());
  Values firstSeen, joinedSeen;
  // Declared ahead of the callbacks, which capture them by reference and assign to them while a
  // value is being delivered.
  NetworkChanges::Subscription first, joined;
  first = changes.listen([&](bool online) {
    firstSeen.push_back(online);
    first.cancel();
    joined = changes.listen([&](bool value) { joinedSeen.push_back(value); });
  });
  // Keeps the count above zero when the first listener cancels itself, which is why the record
  // ends with a single "watch".
  auto keep = changes.listen([](bool) {});
  tell("away");
  EXPECT_EQ(firstSeen, Values{false});
  EXPECT_TRUE(joinedSeen.empty()) << "a listener that joins during a value does not hear it";
  tell("back");
  EXPECT_EQ(firstSeen, Values{false});
  EXPECT_EQ(joinedSeen, Values{true});
  EXPECT_EQ(settledCalls(), Calls{"watch"});
}

TEST_F(NetworkChangesTest, AThrowingListenerDoesNotStopTheOthers) {
  NetworkChanges changes(link.app());
  Values seen;
  // Registered ahead of the good listener, so in order of registration its exception comes first.
  auto bad = changes.listen([](bool) { throw std::runtime_error("listener broke"); });
  auto good = changes.listen([&](bool online) { seen.push_back(online); });
  tell("away");
  EXPECT_EQ(seen, Values{false});
}

TEST_F(NetworkChangesTest, TheStreamGoingAwayUnwatchesAndLeavesSubscriptionsHarmless) {
  auto changes = std::make_unique<NetworkChanges>(link.app());
  auto subscription = changes->listen([](bool) {});
  EXPECT_TRUE(subscription.active());
  // The subscription is still active here, so the destructor has to send "unwatch" itself; the
  // later cancel() must add nothing.
  changes.reset();
  EXPECT_EQ(settledCalls(), (Calls{"watch", "unwatch"}));
  EXPECT_FALSE(subscription.active());
  subscription.cancel();
  EXPECT_EQ(settledCalls(), (Calls{"watch", "unwatch"}));
}

}  // namespace
}  // namespace plimo
