// Tickets: the cache of one other origin, the home server's ticket operation and derived clients.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/api/ticket_box.h"
#include "app/async/deferred.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// A box whose fetches the test settles by hand, on a clock the test sets.
class TicketBoxTest : public LoopTest {
 protected:
  // The box gets a lambda that calls fetch(), so each fetch it makes is counted and parked. The
  // clock is set in the body, when nowMs already has its value.
  TicketBoxTest() : box([this] { return fetch(); }, clock) { clock.setWallMs(nowMs); }

  // Counts the fetch and then suspends on a Deferred whose copy sits in waiting. Settling that
  // copy resumes this coroutine, so a fetch lasts exactly until the test ends it.
  async::Task<Ticket> fetch() {
    ++fetches;
    async::Deferred<Ticket> pending;
    waiting.push_back(pending);
    co_return co_await pending.wait();
  }
  // Settles the oldest waiting fetch. The entry is taken out before it is resolved, so a fetch
  // started by the resumed code joins a list without settled entries. The settle call then lets
  // the waiting callers run.
  void answer(const std::string& ticket, int64_t expiryMs) {
    ASSERT_FALSE(waiting.empty());
    auto pending = waiting.front();
    waiting.erase(waiting.begin());
    pending.resolve(Ticket{ticket, expiryMs});
    scope.settle(1);
  }
  // Holds a ticket that expires `leftMs` after now.
  void holdTicket(int64_t leftMs) {
    // renew forces a fetch even when the box still holds a good ticket from an earlier round;
    // without it, answer() could find nothing waiting.
    auto first = start(box.freshUntil(0ms, /*renew=*/true));
    answer("held", nowMs + leftMs);
    ASSERT_TRUE(first->done);
    // Resets the count so that a test sees just the fetches made after this setup.
    fetches = 0;
  }

  int64_t nowMs = 1700000000000;
  int fetches = 0;
  std::vector<async::Deferred<Ticket>> waiting;
  // Declared last, so it is destroyed before the counter and the list that its fetch function
  // uses.
  TicketBox box;
};

TEST_F(TicketBoxTest, ConcurrentCallersShareOneFetch) {
  std::vector<std::shared_ptr<Outcome<std::string>>> callers;
  // All ten callers start before any answer exists, so the first one begins the fetch and the
  // other nine wait for the same result.
  for (int i = 0; i < 10; ++i) callers.push_back(start(box.fresh()));
  EXPECT_EQ(fetches, 1);
  EXPECT_TRUE(box.fetching());
  answer("t1", nowMs + 600000);
  for (auto& c : callers) {
    ASSERT_TRUE(c->done);
    EXPECT_EQ(c->get(), "t1");
  }
  EXPECT_FALSE(box.fetching());
  EXPECT_EQ(box.expiryMs(), nowMs + 600000);
}

// The time left must be strictly greater than the spare. With 60 s to spare, 60000 ms left fetches
// again and 60001 ms does not.
TEST_F(TicketBoxTest, ReusesATicketOnlyWithMoreThanTheSpareLeft) {
  struct Case {
    int64_t leftMs;
    std::chrono::milliseconds spare;
    bool fetched;
  } cases[] = {
      {61000, 60s, false},
      {60000, 60s, true},
      {60001, 60s, false},
      {200000, 300s, true},
      {300001, 300s, false},
  };
  for (const auto& c : cases) {
    // Each round replaces the held ticket and zeroes the count, so the cases do not affect each
    // other.
    holdTicket(c.leftMs);
    auto out = start(box.freshUntil(c.spare));
    EXPECT_EQ(fetches, c.fetched ? 1 : 0) << c.leftMs;
    // A case that fetches stays pending until it is answered here; otherwise the done check below
    // would fail.
    if (c.fetched) answer("new", nowMs + 900000);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->get().ticket, c.fetched ? "new" : "held") << c.leftMs;
  }
}

TEST_F(TicketBoxTest, RenewFetchesAnywayButJoinsARunningFetch) {
  holdTicket(600000);
  // 600000 ms left is well above the 60 s spare, so renew is the reason for this fetch. The second
  // renewal finds it running and joins it, and one answer serves both.
  auto renewed = start(box.freshUntil(60s, /*renew=*/true));
  EXPECT_EQ(fetches, 1);
  auto joined = start(box.freshUntil(60s, /*renew=*/true));
  EXPECT_EQ(fetches, 1);
  answer("renewed", nowMs + 600000);
  EXPECT_EQ(renewed->get().ticket, "renewed");
  EXPECT_EQ(joined->get().ticket, "renewed");
}

TEST_F(TicketBoxTest, FailedFetchFailsItsCallersAndKeepsTheOldTicket) {
  // 30 s left is too little for fresh(), so both callers wait on one shared fetch.
  holdTicket(30000);
  auto a = start(box.fresh());
  auto b = start(box.fresh());
  // Rejects the fetch by hand, since answer() can only resolve one, and then empties the list so
  // that the later answer() meets the new fetch.
  waiting.front().reject(std::make_exception_ptr(ApiException(503, "Bận.")));
  waiting.clear();
  scope.settle(1);
  EXPECT_EQ(a->errorAs<ApiException>()->status, 503);
  EXPECT_EQ(b->errorAs<ApiException>()->status, 503);
  // The failure does not clear the box: the old ticket remains, though it is still too near its
  // expiry for the next fresh() to reuse.
  EXPECT_EQ(box.ticket(), "held");
  auto again = start(box.fresh());
  EXPECT_EQ(fetches, 2);  // the next call fetches again
  answer("later", nowMs + 600000);
  EXPECT_EQ(again->get(), "later");
}

// ---- Against the service double -------------------------------------------------------------------

class OriginsTest : public ServiceTest {
 protected:
  // home talks to the home server with the account's token. other is derived from it for the
  // peer's origin and signs its requests with tickets fetched through home.
  void SetUp() override {
    account = service.createAccount("bao");
    home = homeApi(account.token);
    home->session().onUnauthorized = [this] { ++unauthorized; };
    other = home->at(peer.origin());
  }
  // Both services get a release before the members are destroyed, because a test may leave an
  // answer held: the stalled ticket body below is never released by its own test.
  void TearDown() override {
    service.release(0);
    peer.release(0);
  }

  // Built from the inherited service's options, so service must exist first. As peer is declared
  // ahead of both clients, it also outlives them.
  DevService peer{service.peerOptions("other")};
  DevService::Account account;
  std::unique_ptr<Api> home;
  std::unique_ptr<Api> other;
  int unauthorized = 0;
};

TEST_F(OriginsTest, TicketForReadsTheExpiryToTheMillisecond) {
  // expires_at is in seconds with a fraction: 1700000000.5 becomes 1700000000500 ms, so the half
  // second is not cut off.
  service.failNext("POST", "/api/v1/ticket", 200, {}, {{"ticket", "abc"}, {"expires_at", 1700000000.5}});
  Ticket t = finish(home->ticketFor("https://b.example"));
  EXPECT_EQ(t.ticket, "abc");
  EXPECT_EQ(t.expiryMs, 1700000000500);
  auto log = service.requestsTo("POST", "/api/v1/ticket");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].json(), (nlohmann::json{{"url", "https://b.example"}}));
}

TEST_F(OriginsTest, TicketAnswerWithoutItsValuesFailsTheFetch) {
  // In order: no ticket, a ticket that is not a string, no expiry, an expiry sent as a string, and
  // a number too large for int64_t milliseconds.
  const nlohmann::json answers[] = {
      {{"expires_at", 1700000000}},
      {{"ticket", 5}, {"expires_at", 1700000000}},
      {{"ticket", "x"}},
      {{"ticket", "x"}, {"expires_at", "1700000000"}},
      {{"ticket", "x"}, {"expires_at", 1e300}},
  };
  for (const auto& body : answers) {
    service.failNext("POST", "/api/v1/ticket", 200, {}, body);
    auto out = start(home->ticketFor("https://b.example"));
    ASSERT_TRUE(waitReal([&] { return out->done; }));
    EXPECT_TRUE(out->errorAs<FormatError>()) << body.dump();
  }
}

TEST_F(OriginsTest, TenConcurrentRequestsWithAnEmptyBoxMakeOneTicketRequest) {
  std::vector<std::shared_ptr<Outcome<Json>>> requests;
  // The box is empty and none of the ten requests can be signed yet, so all of them wait on the
  // first one's ticket fetch.
  for (int i = 0; i < 10; ++i) requests.push_back(start(ApiAccess::get(*other, "/api/v1/me")));
  ASSERT_TRUE(waitReal([&] {
    for (auto& r : requests) {
      if (!r->done) return false;
    }
    return true;
  }));
  for (auto& r : requests) EXPECT_EQ(r->get()["user"]["username"], "bao");
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/ticket").size(), 1u);
  auto onPeer = peer.requestsTo("GET", "/api/v1/me");
  ASSERT_EQ(onPeer.size(), 10u);
  // Each request must carry the ticket, and the account's own token must not travel to the other
  // origin.
  for (const auto& entry : onPeer) {
    EXPECT_EQ(entry.header("Authorization"), "Bearer " + other->tickets->ticket());
    EXPECT_NE(entry.header("Authorization"), "Bearer " + account.token);
  }
}

TEST_F(OriginsTest, TicketFetchWithoutConnectionMarksOnlyWritesRejectedBeforeWrite) {
  // Dropping the ticket request gives status 0, meaning no answer came. The write itself never
  // left for the peer, so it is marked as rejected before it took effect.
  service.dropNext("POST", "/api/v1/ticket");
  auto write = start(ApiAccess::send(*other, "POST", "/api/v1/echo"));
  ASSERT_TRUE(waitReal([&] { return write->done; }));
  auto w = write->errorAs<ApiException>();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 0);
  EXPECT_TRUE(w->rejectedBeforeWrite);

  // The same drop under a read: the failure has status 0 again, but the mark stays false because
  // it is for writes.
  service.dropNext("POST", "/api/v1/ticket");
  auto read = start(ApiAccess::get(*other, "/api/v1/me"));
  ASSERT_TRUE(waitReal([&] { return read->done; }));
  auto r = read->errorAs<ApiException>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(r->rejectedBeforeWrite);
  // Covers both attempts: neither the write nor the read reached the peer.
  EXPECT_TRUE(peer.requestLog().empty());
}

TEST_F(OriginsTest, TicketRefusedByTheHomeServerFailsAWriteUnmarked) {
  // Here the home server did answer, with a 400. That refusal is passed to the writer as it is,
  // without the mark that a failed connection gets.
  service.failNext("POST", "/api/v1/ticket", 400, {}, {{"error", "Địa chỉ máy chủ không hợp lệ."}});
  auto write = start(ApiAccess::send(*other, "POST", "/api/v1/echo"));
  ASSERT_TRUE(waitReal([&] { return write->done; }));
  auto e = write->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 400);
  EXPECT_FALSE(e->rejectedBeforeWrite);
}

TEST_F(OriginsTest, RefusedTicketOnAnotherOriginSignsNobodyOut) {
  // The 401 comes from the peer and refuses a ticket, not the home token, so the caller gets the
  // error while the home client's sign-out hook stays silent.
  peer.failNext("GET", "/api/v1/me", 401, {}, {{"error", "Hết phiên."}});
  auto out = start(ApiAccess::get(*other, "/api/v1/me"));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_EQ(out->errorAs<ApiException>()->status, 401);
  EXPECT_EQ(unauthorized, 0);
}

// Not even when the hook is set through the derived client (it is the shared session's): a refused
// ticket is no sign-out.
TEST_F(OriginsTest, RefusedWriteOnAnotherOriginCallsNoHook) {
  int derivedUnauthorized = 0;
  // The session is shared, so this replaces the counting hook from SetUp, and derivedUnauthorized
  // is the counter that would move.
  other->session().onUnauthorized = [&] { ++derivedUnauthorized; };
  peer.failNext("POST", "/api/v1/echo", 401, {}, {{"error", "Hết phiên."}});
  auto out = start(ApiAccess::send(*other, "POST", "/api/v1/echo", Json{{"x", 1}}));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 401);
  EXPECT_EQ(e->error, "Hết phiên.");
  EXPECT_EQ(derivedUnauthorized, 0);
  EXPECT_EQ(unauthorized, 0);
  // The refused write was sent once; it is not repeated with a new ticket.
  EXPECT_EQ(peer.requestsTo("POST", "/api/v1/echo").size(), 1u);
}

// The headers of a ticket answer have a deadline of their own; a body that stalls after them
// would keep the shared fetch, and every request of the other origin, waiting for good.
TEST_F(OriginsTest, TicketAnswerThatStallsAfterItsHeadersFailsAtTheRequestDeadline) {
  // Sends the headers and the start of the JSON, then keeps the body open.
  service.streamNext("POST", "/api/v1/ticket", {"{\"ticket\":"}, 0, /*holdEnd=*/true);
  auto first = start(ApiAccess::get(*other, "/api/v1/me"));
  auto second = start(ApiAccess::get(*other, "/api/v1/me"));
  // The clock may not move before the answer is in its body, or the test would meet the header
  // deadline instead of the one for the whole request.
  ASSERT_TRUE(waitReal([&] {
    auto held = service.held();
    return held.size() == 1 && held[0].state == "body";
  }));
  // One millisecond short of the deadline the shared fetch must still be running; the last
  // millisecond below ends it for both requests.
  clock.advance(Api::kWriteTimeout - 1ms);
  scope.settle(5);
  EXPECT_FALSE(first->done);
  EXPECT_TRUE(other->tickets->fetching());
  clock.advance(1ms);
  ASSERT_TRUE(waitReal([&] { return first->done && second->done; }));
  for (const auto& out : {first, second}) {
    auto e = out->errorAs<ApiException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 0);
    EXPECT_TRUE(e->timedOut);
  }
  EXPECT_FALSE(other->tickets->fetching());
  EXPECT_TRUE(peer.requestLog().empty());
  // The next request fetches again and goes through.
  auto next = start(ApiAccess::get(*other, "/api/v1/me"));
  ASSERT_TRUE(waitReal([&] { return next->done; }));
  EXPECT_EQ(next->get()["user"]["username"], "bao");
  // Two ticket requests in total: the stalled one shared by the first two reads, and the one made
  // for the third.
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/ticket").size(), 2u);
}

// The whole-request deadline ends with the header deadline; the header deadline still decides how a
// request that got no headers is reported.
TEST_F(OriginsTest, TicketHeadersHeldToTheDeadlineAreReportedAsAHeaderDeadline) {
  std::vector<std::pair<bool, bool>> results;
  home->session().onNetworkResult = [&](bool success, bool degraded) { results.emplace_back(success, degraded); };
  // Holds the answer before its headers, unlike the stalled body in the test above.
  service.holdNext("POST", "/api/v1/ticket");
  auto out = start(home->ticketFor(peer.origin()));
  ASSERT_TRUE(waitHeld());
  clock.advance(Api::kWriteTimeout);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->timedOut);
  // Both deadlines fall at kWriteTimeout, yet one result is reported: no success, and degraded
  // set.
  EXPECT_EQ(results, (std::vector<std::pair<bool, bool>>{{false, true}}));
}

// The hook is the shared session's, and so is the trigger it reads: a request of the derived client
// shows its own trigger there.
TEST_F(OriginsTest, TheSharedHookSeesTheDerivedRequestsAbortTrigger) {
  async::AbortTrigger trigger;
  std::vector<bool> sawTrigger;
  // Records, for each network result, whether the session's current trigger is the one passed to
  // the request below.
  home->session().onNetworkResult = [&](bool, bool) {
    const auto& current = home->session().currentAbortTrigger;
    sawTrigger.push_back(current && *current == trigger);
  };
  auto out = start(ApiAccess::get(*other, "/api/v1/me", {}, std::nullopt, trigger));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_EQ(out->get()["user"]["username"], "bao");
  // First the home client's ticket fetch (no trigger of the caller's), then the request itself.
  EXPECT_EQ(sawTrigger, (std::vector<bool>{false, true}));
  // The trigger does not stay in the shared session once the request is over.
  EXPECT_FALSE(home->session().currentAbortTrigger);
}

TEST_F(OriginsTest, SigningOutOnAnotherOriginKeepsTheHomeSession) {
  std::vector<std::string> taken;
  home->session().onTokenTaken = [&](const std::string& t) { taken.push_back(t); };
  // The lambda captures nothing because its closure is a temporary that is gone before the
  // coroutine ends; the client is passed as a parameter, which the coroutine frame keeps.
  auto out = start([](Api& a) -> async::Task<bool> {
    co_await AccountApi::logout(a);
    co_return true;
  }(*other));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // Signing out through the derived client leaves the home token in place and never calls the
  // token hook.
  EXPECT_EQ(home->session().token, account.token);
  EXPECT_TRUE(taken.empty());
}

TEST_F(OriginsTest, AbortRequestsLeavesARequestWaitingForItsTicket) {
  service.holdNext("POST", "/api/v1/ticket");
  auto out = start(ApiAccess::get(*other, "/api/v1/me"));
  ASSERT_TRUE(waitHeld());
  // The read has not been sent yet; it is waiting for a ticket that the home client is fetching.
  // Aborting the derived client's requests therefore does not touch it, and it completes once the
  // ticket is released.
  other->abortRequests();
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_EQ(out->get()["user"]["username"], "bao");
}

}  // namespace
}  // namespace plimo::testing
