/*
 * Checks how TURN tickets are fetched, shared, kept and renewed, and how call reports are retried,
 * by counting the requests that reach a demo service. Replies are either the service's own or
 * queued beforehand with answerNext. Two kinds of time are in play: the virtual clock drives
 * expiry and timers and moves only on advance, while waitReal lets real time pass so that requests
 * and replies can travel. A test therefore has to let a reply arrive before it advances the clock
 * past a deadline that depends on it.
 */
#include "app/calls/turn_tickets.h"

#include <gtest/gtest.h>

#include "app/api/api_exception.h"
#include "app/api/calls_api.h"
#include "app/calls/call_quality.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

using calls::CallReporter;
using calls::TurnTickets;

class CallServiceTest : public DemoTest {
 protected:
  // Counts over the whole log, so a test compares either totals or the difference from an earlier
  // count.
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : log()) n += r.rawPath == path ? 1 : 0;
    return n;
  }
  // Keeps the log's order, so index 0 is the first attempt and index 1 the retry.
  std::vector<LoggedRequest> requestsOf(const std::string& path) {
    std::vector<LoggedRequest> out;
    for (auto& r : log()) {
      if (r.rawPath == path) out.push_back(r);
    }
    return out;
  }

  TurnTickets tickets{[this] { return CallsApi::turnTicket(*api); }, clock};
};

TEST_F(CallServiceTest, TwoFreshCallsShareOneRequestAndItsTicket) {
  // Both are started before either is awaited; run one after the other, the second would simply
  // find the stored ticket.
  auto first = start(tickets.fresh());
  auto second = start(tickets.fresh());
  ASSERT_TRUE(waitReal([&] { return first->done && second->done; }));
  TurnTicket got = first->get();
  EXPECT_EQ(got, second->get());
  EXPECT_FALSE(got.iceServers.empty());
  EXPECT_EQ(requestsTo("/api/v1/calls/turn"), 1u);
  // A ticket with time left is handed out without asking.
  finish(tickets.fresh());
  EXPECT_EQ(requestsTo("/api/v1/calls/turn"), 1u);
}

TEST_F(CallServiceTest, AFailedRequestFailsEveryWaiterAndKeepsTheOldTicket) {
  // An expiry of 0 is long past, so the ticket is stored but the next fresh() has to ask again.
  answerNext("POST", "/api/v1/calls/turn", {{"ice_servers", nlohmann::json::array()}, {"expires_at", 0}});
  TurnTicket expired = finish(tickets.fresh());
  EXPECT_EQ(epochMs(expired.expiresAt), 0);
  answerNext("POST", "/api/v1/calls/turn", {{"error", "down"}}, 500);
  auto a = start(tickets.fresh());
  auto b = start(tickets.fresh());
  ASSERT_TRUE(waitReal([&] { return a->done && b->done; }));
  EXPECT_EQ(a->errorAs<ApiException>()->status, 500);
  EXPECT_EQ(b->errorAs<ApiException>()->status, 500);
  // One request fetched the expired ticket and one was shared by both failing waiters.
  EXPECT_EQ(requestsTo("/api/v1/calls/turn"), 2u);
  EXPECT_EQ(*tickets.ticket(), expired);
  finish(tickets.fresh());
  // The failure is not remembered: the next call asks again, making the third request.
  EXPECT_EQ(requestsTo("/api/v1/calls/turn"), 3u);
}

TEST_F(CallServiceTest, ATicketWithUnderAMinuteLeftIsHandedOutOnceThenRenewed) {
  struct Case {
    nlohmann::json body;
    size_t requests;  // for two fresh() calls 1 ms apart
  };
  // The limit is 60 s. With a ttl of 59 the second call renews, giving 2 requests; with 61 there
  // are still 60.999 s left after the 1 ms step, giving 1.
  const Case cases[] = {
      {{{"ice_servers", nlohmann::json::array()}, {"ttl", 59}}, 2},
      {{{"ice_servers", nlohmann::json::array()}, {"ttl", 61}}, 1},
      {{{"ice_servers", nlohmann::json::array()}}, 1},  // 600 s
      {{{"ice_servers", nlohmann::json::array()}, {"expires_at", 0}}, 2},
  };
  for (const Case& c : cases) {
    // A new object for each case, so no ticket is left over from the one before.
    TurnTickets own([this] { return CallsApi::turnTicket(*api); }, clock);
    size_t before = requestsTo("/api/v1/calls/turn");
    answerNext("POST", "/api/v1/calls/turn", c.body);
    finish(own.fresh());
    clock.advance(Millis(1));
    finish(own.fresh());
    EXPECT_EQ(requestsTo("/api/v1/calls/turn") - before, c.requests) << c.body.dump();
  }
}

TEST_F(CallServiceTest, BackgroundRefreshRunsOneTimerEvery480Seconds) {
  tickets.start();
  // The second start must add neither a request nor a timer.
  tickets.start();
  ASSERT_TRUE(waitReal([&] { return tickets.ticket().has_value(); }));
  EXPECT_EQ(requestsTo("/api/v1/calls/turn"), 1u);
  clock.advance(Millis(480000));
  ASSERT_TRUE(waitReal([&] { return requestsTo("/api/v1/calls/turn") == 2; }));
  tickets.stop();
  // Two full periods, enough for a timer that survived stop to fire.
  clock.advance(Millis(960000));
  // The condition is never true, so this only lets 100 ms of real time pass for a stray request to
  // show up.
  waitReal([] { return false; }, 100);
  EXPECT_EQ(requestsTo("/api/v1/calls/turn"), 2u);
}

TEST_F(CallServiceTest, AReportRefusedForItsLevelsIsSentOnceMoreWithoutThem) {
  CallReporter reporter(clock, [this](std::string id, std::optional<Json> quality, std::optional<int64_t> rating) {
    return CallsApi::reportCall(*api, std::move(id), std::move(quality), rating);
  });
  const std::string path = "/api/v1/calls/abc/report";
  Json quality{{"rtt_ms", 80.0}, {"loss_pct", 1.0}, {"jitter_ms", 3.0}, {"relay", true}, {"codec", "opus"},
               {"tx_level", 0.5}, {"rx_level", 0.25}};
  answerNext("POST", path, {{"error", "bad"}}, 400);
  // The retry is refused as well, so the test also shows that there is no third attempt.
  answerNext("POST", path, {{"error", "bad"}}, 400);
  reporter.send("abc", quality, 4);
  ASSERT_TRUE(waitReal([&] { return requestsTo(path) == 2; }));
  waitReal([] { return false; }, 200);
  auto sent = requestsOf(path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"rating":4,"quality":{"rtt_ms":80.0,"loss_pct":1.0,"jitter_ms":3.0,"relay":true,"codec":"opus","tx_level":0.5,"rx_level":0.25}})");
  // The same report without tx_level and rx_level; the rating and the other values are kept.
  EXPECT_EQ(sent[1].body, R"({"rating":4,"quality":{"rtt_ms":80.0,"loss_pct":1.0,"jitter_ms":3.0,"relay":true,"codec":"opus"}})");
}

TEST_F(CallServiceTest, AReportForAnUnknownCallIsTriedOnceMoreAfterThreeSeconds) {
  CallReporter reporter(clock, [this](std::string id, std::optional<Json> quality, std::optional<int64_t> rating) {
    return CallsApi::reportCall(*api, std::move(id), std::move(quality), rating);
  });
  const std::string path = "/api/v1/calls/unknown/report";
  reporter.send("unknown", Json{{"rtt_ms", 1.0}});
  ASSERT_TRUE(waitReal([&] { return requestsTo(path) == 1; }));
  // Lets the refusal reach the reporter before the clock moves; otherwise its three seconds could
  // start after the advance.
  waitReal([] { return false; }, 100);
  clock.advance(Millis(2999));
  // 2999 ms is one short of the delay, and the next millisecond triggers the retry.
  EXPECT_EQ(requestsTo(path), 1u);
  clock.advance(Millis(1));
  ASSERT_TRUE(waitReal([&] { return requestsTo(path) == 2; }));
  waitReal([] { return false; }, 100);
  clock.advance(Millis(10000));
  waitReal([] { return false; }, 100);
  EXPECT_EQ(requestsTo(path), 2u);
}

}  // namespace
}  // namespace plimo::testing
