/*
 * Exercises method calls between the two ends of a MessengerLink, app and platform, in one
 * process. A call is encoded, queued and handed to the platform's handler on a later turn of the
 * loop, and its answer travels back the same way, so tests must run the loop before they look at a
 * result. The handler belongs to the link's messenger under the channel name, not to the
 * MethodChannel object that set it. Some tests skip MethodChannel and send raw bytes, to reach
 * malformed messages and the lifetime of the link itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "embed/messenger.h"
#include "embed/method_channel.h"
#include "tests/support/loop_until.h"

namespace plimo::embed {
namespace {

using plimo::testing::drainPending;
using plimo::testing::runUntil;

constexpr const char* kChannel = "test/channel";

class ChannelTest : public ::testing::Test {
 protected:
  // Runs what is still queued while the link is alive, so that no delivery is left for the next
  // test.
  void TearDown() override { drainPending(); }

  // Calls `method` from the library's end and waits for the answer.
  MethodResponse call(const std::string& method, const EncodableValue& arguments = EncodableValue()) {
    std::optional<MethodResponse> response;
    // The channel object is a temporary and is gone before the answer arrives; the callback does
    // not need it. `response` is captured by reference, so this function must not return while an
    // answer could still come.
    MethodChannel(link.app(), kChannel).invokeMethod(method, arguments, [&](const MethodResponse& r) {
      response = r;
    });
    EXPECT_TRUE(runUntil([&] { return response.has_value(); }));
    // If no answer came, the failure is already recorded and an empty response lets the test go
    // on.
    return response.value_or(MethodResponse{});
  }

  MessengerLink link;
};

TEST_F(ChannelTest, DeliversCallsAndRepliesOnLaterLoopTurns) {
  MethodChannel platform(link.platform(), kChannel);
  std::vector<std::string> seen;
  platform.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    seen.push_back(call.method);
    result.success(call.arguments);
  });

  std::optional<MethodResponse> response;
  // int32_t is spelled out because the width is part of the value: the echo must come back as the
  // same kind.
  MethodChannel(link.app(), kChannel).invokeMethod("echo", EncodableValue(int32_t{42}), [&](const MethodResponse& r) {
    response = r;
  });
  EXPECT_TRUE(seen.empty()) << "delivery must not happen inside invokeMethod";
  ASSERT_TRUE(runUntil([&] { return response.has_value(); }));
  EXPECT_EQ(seen, std::vector<std::string>{"echo"});
  EXPECT_TRUE(response->ok());
  EXPECT_EQ(response->value, EncodableValue(int32_t{42}));
}

TEST_F(ChannelTest, AnswersNotImplementedWithoutAHandler) {
  // No handler was ever set, and the caller still gets an answer instead of waiting forever.
  EXPECT_EQ(call("anything").kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(ChannelTest, AnswersNotImplementedForAnUnknownMethod) {
  MethodChannel platform(link.platform(), kChannel);
  platform.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "known") {
      result.success();
    } else {
      result.notImplemented();
    }
  });
  EXPECT_TRUE(call("known").ok());
  EXPECT_EQ(call("unknown").kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(ChannelTest, ADroppedResultAnswersNotImplemented) {
  MethodChannel platform(link.platform(), kChannel);
  // The result is taken by value and destroyed unanswered when the handler returns; that must
  // count as an answer, or the caller would never hear back.
  platform.setMethodCallHandler([](const MethodCall&, MethodResult) {});
  EXPECT_EQ(call("forgotten").kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(ChannelTest, OnlyTheFirstAnswerCounts) {
  MethodChannel platform(link.platform(), kChannel);
  platform.setMethodCallHandler([](const MethodCall&, MethodResult result) {
    result.error("first", "message", EncodableValue("details"));
    // The result is already used up, so this must neither replace the error nor reach the caller
    // as a second answer.
    result.success(EncodableValue("second"));
  });
  MethodResponse response = call("twice");
  EXPECT_EQ(response.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(response.code, "first");
  EXPECT_EQ(response.message, "message");
  EXPECT_EQ(response.details, EncodableValue("details"));
}

TEST_F(ChannelTest, AThrowingHandlerIsContainedAndAnswersNotImplemented) {
  MethodChannel platform(link.platform(), kChannel);
  platform.setMethodCallHandler([](const MethodCall&, MethodResult) { throw std::runtime_error("boom"); });
  EXPECT_EQ(call("explode").kind, MethodResponse::Kind::kNotImplemented);
  // The second call shows that the exception did not unwind through the loop or put the channel
  // out of use.
  EXPECT_EQ(call("again").kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(ChannelTest, MalformedCallsGetAnErrorAndNeverReachTheHandler) {
  MethodChannel platform(link.platform(), kChannel);
  int handled = 0;
  platform.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    ++handled;
    result.success();
  });
  std::optional<ByteArray> reply;
  // Sent as raw bytes, since invokeMethod would encode a proper call: 6 announces a text, 200 its
  // size, and only one byte follows.
  link.app().send(kChannel, ByteArray{6, 200, 'x'}, [&](const ByteArray& r) { reply = r; });
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  // The error comes back as an ordinary error envelope, so the method codec can read it.
  MethodResponse response = StandardMethodCodec::instance().decodeEnvelope(*reply);
  EXPECT_EQ(response.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(response.code, "malformed_call");
  EXPECT_EQ(handled, 0);
}

TEST_F(ChannelTest, MalformedRepliesArriveAsAnError) {
  link.platform().setHandler(kChannel, [](const ByteArray&, BinaryResponder responder) {
    // 0 opens a success envelope, 6 a text, and 9 promises nine bytes that are not there.
    responder.send(ByteArray{0, 6, 9});
  });
  // The handler did answer, but the bytes cannot be decoded, so the caller's own end makes up the
  // error.
  MethodResponse response = call("anything");
  EXPECT_EQ(response.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(response.code, "malformed_reply");
}

TEST_F(ChannelTest, KeepsTheOrderOfMessages) {
  std::vector<int64_t> seen;
  MethodChannel platform(link.platform(), kChannel);
  platform.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    int64_t n = 0;
    call.arguments.asInt64(n);
    seen.push_back(n);
    result.success();
  });
  MethodChannel app(link.app(), kChannel);
  // All twenty are queued before the loop runs once, so only the queue's order decides what the
  // handler sees. No reply callback is given, which is allowed.
  for (int64_t n = 0; n < 20; ++n) app.invokeMethod("n", EncodableValue(n));
  ASSERT_TRUE(runUntil([&] { return seen.size() == 20; }));
  for (int64_t n = 0; n < 20; ++n) EXPECT_EQ(seen[n], n);
}

TEST_F(ChannelTest, AHandlerRemovedBeforeDeliveryIsNotCalled) {
  MethodChannel platform(link.platform(), kChannel);
  bool called = false;
  platform.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    called = true;
    result.success();
  });
  std::optional<MethodResponse> response;
  MethodChannel(link.app(), kChannel).invokeMethod("late", {}, [&](const MethodResponse& r) { response = r; });
  // The call is already queued. The handler is looked up at delivery and not at sending, so
  // removing it now still takes effect.
  platform.setMethodCallHandler(nullptr);
  ASSERT_TRUE(runUntil([&] { return response.has_value(); }));
  EXPECT_FALSE(called);
  EXPECT_EQ(response->kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(ChannelTest, TheHandlerOutlivesItsChannelObject) {
  {
    // This object is destroyed before the call is made; the handler stays registered with the
    // link.
    MethodChannel platform(link.platform(), kChannel);
    platform.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(EncodableValue(true)); });
  }
  EXPECT_EQ(call("still").value, EncodableValue(true));
}

TEST(MessengerLinkTest, NothingIsDeliveredAfterTheLinkIsGone) {
  bool handled = false;
  bool replied = false;
  {
    // The message is still queued when the scope ends and takes the link with it. The flags live
    // outside the scope, so they can be checked after the loop has run.
    MessengerLink link;
    link.platform().setHandler(kChannel, [&](const ByteArray&, BinaryResponder responder) {
      handled = true;
      responder.send({1});
    });
    link.app().send(kChannel, {0}, [&](const ByteArray&) { replied = true; });
  }
  drainPending();
  EXPECT_FALSE(handled);
  EXPECT_FALSE(replied);
}

TEST(MessengerLinkTest, ALinkDroppedByItsOwnHandlerFinishesTheTurnSafely) {
  auto link = std::make_unique<MessengerLink>();
  bool secondHandled = false;
  // Destroys the link, and with it this very handler, in the middle of a delivery. The messenger
  // must not touch its own state after the handler returns.
  link->platform().setHandler("first", [&](const ByteArray&, BinaryResponder) { link.reset(); });
  link->platform().setHandler("second", [&](const ByteArray&, BinaryResponder) { secondHandled = true; });
  link->app().send("first", {});
  // Queued before the first is delivered, so it is pending when the link goes and must be dropped.
  link->app().send("second", {});
  ASSERT_TRUE(plimo::testing::runUntil([&] { return link == nullptr; }));
  drainPending();
  EXPECT_FALSE(secondHandled);
}

}  // namespace
}  // namespace plimo::embed
