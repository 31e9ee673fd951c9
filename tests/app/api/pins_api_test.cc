// Pins against the service double: pin, remember, list, unpin, the pin bar with its plan row, and
// the pin bar's own 15 s deadline on the virtual clock.

#include <gtest/gtest.h>

#include "app/api/pins_api.h"
#include "app/records/pin_bar_data.h"
#include "app/records/pin_page.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class PinsTest : public DemoTest {
 protected:
  template <class T>
  T run(async::Task<T> task) {
    return finish(std::move(task));
  }
  void runVoid(async::Task<void> task) { finish(completed(std::move(task))); }
};

TEST_F(PinsTest, PinningFillsTheBarAndTheList) {
  int64_t first = postMessage(bot, "Việc cần nhớ");
  int64_t second = postMessage(bot, "Ghi chú thứ hai");
  runVoid(PinsApi::pin(*api, bot, first));
  runVoid(PinsApi::pin(*api, bot, second, true));

  PinBarData bar = run(PinsApi::pinBar(*api, bot));
  EXPECT_EQ(bar.total, 2);
  EXPECT_EQ(bar.rememberCount, 1);
  EXPECT_EQ(bar.rememberChars, 15);
  ASSERT_EQ(bar.pins.size(), 2u);
  EXPECT_EQ(bar.pins[0].messageId, second);  // newest first
  EXPECT_TRUE(bar.pins[0].remember);
  EXPECT_EQ(bar.pins[1].preview, "Việc cần nhớ");
  EXPECT_EQ(bar.pins[1].kind, "text");
  // The demo world's echo bot has its plan from the start.
  ASSERT_TRUE(bar.plan);
  EXPECT_EQ(bar.plan->planId, "demoplan");

  PinPage all = run(PinsApi::pinList(*api, bot, 0, false));
  EXPECT_EQ(all.total, 2);
  EXPECT_EQ(all.maxCount, 10);
  ASSERT_EQ(all.items.size(), 2u);
  EXPECT_EQ(all.items[0].message.id, second);
  EXPECT_EQ(all.items[0].message.text, "Ghi chú thứ hai");
  EXPECT_EQ(all.items[0].pinnedById, me);
  PinPage remembered = run(PinsApi::pinList(*api, bot, 0, true));
  ASSERT_EQ(remembered.items.size(), 1u);
  EXPECT_EQ(remembered.items[0].message.id, second);
  EXPECT_TRUE(run(PinsApi::pinList(*api, bot, 5, false)).items.empty());

  runVoid(PinsApi::unpin(*api, bot, second));
  EXPECT_EQ(run(PinsApi::pinBar(*api, bot)).total, 1);
  EXPECT_EQ(run(PinsApi::unpinAll(*api, bot)), 1);
  EXPECT_EQ(run(PinsApi::unpinAll(*api, bot)), 0);
  EXPECT_EQ(run(PinsApi::pinBar(*api, bot)).pins.size(), 0u);
}

TEST_F(PinsTest, PinningAMessageOfAnotherChatFails) {
  int64_t elsewhere = postMessage(person, "riêng");
  auto out = start(completed(PinsApi::pin(*api, bot, elsewhere)));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 404);
  EXPECT_EQ(e->code, "message_not_found");
}

TEST_F(PinsTest, HidingThePlanShowsInThePinBar) {
  runVoid(PinsApi::hidePlan(*api, bot, "ab12cd34"));
  EXPECT_GT(run(PinsApi::pinBar(*api, bot)).hiddenAt, 1e9);
  runVoid(PinsApi::showPlan(*api, bot));
  EXPECT_EQ(run(PinsApi::pinBar(*api, bot)).hiddenAt, 0);
}

TEST_F(PinsTest, UnpinAllWithoutRemovedReportsZero) {
  answerNext("DELETE", "/api/v1/chats/" + std::to_string(bot) + "/pins", nlohmann::json::object());
  EXPECT_EQ(run(PinsApi::unpinAll(*api, bot)), 0);
}

TEST_F(PinsTest, PinBarWithoutPinsObjectIsAFormatError) {
  answerNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/pinbar", {{"pins", nlohmann::json::array()}});
  auto out = start(PinsApi::pinBar(*api, bot));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<FormatError>());
}

TEST_F(PinsTest, PinBarGivesUpAtFifteenSecondsAndDropsTheLateAnswer) {
  int results = 0;
  api->session().onNetworkResult = [&](bool, bool) { ++results; };
  service.holdNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/pinbar");
  auto out = start(PinsApi::pinBar(*api, bot));
  ASSERT_TRUE(waitHeld());
  clock.advance(14999ms);
  EXPECT_FALSE(out->done);
  clock.advance(1ms);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(e->error, "Không kết nối được máy chủ.");
  EXPECT_FALSE(e->timedOut);
  EXPECT_FALSE(e->rejectedBeforeWrite);
  EXPECT_EQ(e->code, "");
  EXPECT_TRUE(e->body.empty());
  // The request was not cancelled: its answer still arrives (and is reported) after the failure.
  clock.advance(1000ms);
  service.release(0);
  // The result is reported when the headers arrive, but the request runs until its body is read,
  // which may take later turns of the loop: wait for both.
  ASSERT_TRUE(waitReal([&] { return results == 1 && api->runningRequests() == 0; }));
  EXPECT_EQ(results, 1);
  EXPECT_EQ(api->runningRequests(), 0u);
}

TEST_F(PinsTest, ALateRequestEndsWithItsClient) {
  service.holdNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/pinbar");
  auto out = start(PinsApi::pinBar(*api, bot));
  ASSERT_TRUE(waitHeld());
  clock.advance(15000ms);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // Dropping the client with the request still held must not touch it later.
  api.reset();
  service.release(0);
  scope.settle(50);
  SUCCEED();
}

}  // namespace
}  // namespace plimo::testing
