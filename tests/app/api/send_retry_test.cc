// The send retry policy on the virtual clock, with tries the test settles by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/send_retry.h"
#include "app/async/deferred.h"
#include "app/async/soup.h"
#include "app/kit/http_date.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Checks how SendRetry decides whether to repeat a failed send, how long it pauses and what ends
// the run. Each try parks on a Deferred that the test rejects or resolves through fail and
// succeed, and the test then advances the virtual clock through the pause or the time limit. A
// pause can also end early when a connection returns. Cancel and the limit end a run at once, even
// with a try still open, and a cancelled or expired policy stays so. The last test covers
// temporarySendFailure, which sorts errors without running a send.
ApiException failure(int status, std::optional<std::string> retryAfter = std::nullopt,
                     bool rejectedBeforeWrite = false) {
  ApiException e(status, "x", std::move(retryAfter));
  e.rejectedBeforeWrite = rejectedBeforeWrite;
  return e;
}

std::exception_ptr errorOf(const ApiException& e) { return std::make_exception_ptr(e); }

// Holds the policy and the record of tries. The jitter source reads the field at each call, so a
// test can change jitter after the policy was built.
class SendRetryTest : public LoopTest {
 protected:
  SendRetryTest() : retry(clock, {[this] { return jitter; }}) {}

  // Each try waits for the test to settle it.
  std::function<async::Task<std::string>()> attempt() {
    return [this]() -> async::Task<std::string> {
      tryTimes.push_back(clock.monotonicMs());
      async::Deferred<std::string> d;
      // The stored copy and the local one share their state, so settling the copy in tries resumes
      // the wait below. It is stored before the wait, so the test can reach it as soon as the try
      // has begun.
      tries.push_back(d);
      co_return co_await d.wait();
    };
  }
  void fail(const std::exception_ptr& error) {
    // Settles the latest try. The settle that follows lets the policy take in the error and arm
    // its pause; advancing the clock before that would not count toward the pause.
    tries.back().reject(error);
    scope.settle(1);
  }
  // SIZE_MAX stands for the latest try; any other value is an index into tries and must be in
  // range.
  void succeed(const std::string& value, size_t which = SIZE_MAX) {
    tries[which == SIZE_MAX ? tries.size() - 1 : which].resolve(value);
    scope.settle(1);
  }

  // Milliseconds added to each pause, zero unless a test sets it, which keeps the expected times
  // exact.
  int jitter = 0;
  SendRetry retry;
  std::vector<async::Deferred<std::string>> tries;
  std::vector<int64_t> tryTimes;
};

// ---- Pauses ----------------------------------------------------------------------------------------

TEST_F(SendRetryTest, PauseFollowsTheBackOffAndTheServersWish) {
  int64_t now = clock.wallMs();
  // The base pause is 3, 10, 30 and then 60 s by attempt, counted from zero. The server's wish
  // counts only if it is longer, and is cut to 60 s: "5" on the first attempt gives 5000 ms, "1"
  // stays at 3000. A date is turned into the time left until it, so 10 s ahead gives 10000 ms on
  // the first attempt but loses to the 30 s base on the third. Text that cannot be read and dates
  // in the past leave the base.
  struct Case {
    const char* name;
    std::optional<std::string> retryAfter;
    int attempt;
    int64_t pauseMs;
  } cases[] = {
      {"first", std::nullopt, 0, 3000},
      {"second", std::nullopt, 1, 10000},
      {"third", std::nullopt, 2, 30000},
      {"fourth", std::nullopt, 3, 60000},
      {"later", std::nullopt, 9, 60000},
      {"wish above base", "5", 0, 5000},
      {"wish below base", "1", 0, 3000},
      {"wish trimmed", " 7 ", 0, 7000},
      {"wish capped", "120", 0, 60000},
      {"wish of forty digits", std::string(40, '9'), 0, 60000},
      {"wish with leading zeros", "0000005", 0, 5000},
      {"wish of zeros", "0000000000", 0, 3000},
      {"negative", "-5", 0, 3000},
      {"not a number", "soon", 1, 10000},
      {"date ahead", kit::formatHttpDate(now + 10000), 0, 10000},
      {"date ahead, third try", kit::formatHttpDate(now + 10000), 2, 30000},
      {"date far ahead", kit::formatHttpDate(now + 3600000), 0, 60000},
      {"date past", kit::formatHttpDate(now - 10000), 0, 3000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry.pauseFor(errorOf(failure(503, c.retryAfter)), c.attempt), Millis(c.pauseMs)) << c.name;
  }
  // This error carries no retry-after, so attempt 1 gets its base of 10 s.
  EXPECT_EQ(retry.pauseFor(std::make_exception_ptr(async::TransportError(G_IO_ERROR, 1, "reset")), 1), 10s);
  // Jitter is added after the cap: "120" is cut to 60000 ms and becomes 60250.
  jitter = 250;
  EXPECT_EQ(retry.pauseFor(errorOf(failure(503, "120")), 0), 60250ms);
}

TEST_F(SendRetryTest, RetryAfterFivePausesFiveSecondsPlusJitter) {
  jitter = 137;
  auto out = start(retry.run(attempt(), true));
  fail(errorOf(failure(503, "5")));
  // The pause is 5000 + 137 = 5137 ms, so at 5136 the second try must not have begun.
  clock.advance(5136ms);
  EXPECT_EQ(tries.size(), 1u);
  clock.advance(1ms);
  ASSERT_EQ(tries.size(), 2u);
  succeed("ok");
  EXPECT_EQ(out->get(), "ok");
}

TEST_F(SendRetryTest, DefaultJitterStaysWithinAQuarterSecond) {
  // Built without a jitter source, so it uses its own. The capped wish fixes the rest of the pause
  // at 60000 ms, and whatever lies above that is jitter.
  SendRetry real(clock);
  for (int i = 0; i < 50; ++i) {
    Millis pause = real.pauseFor(errorOf(failure(503, "120")), 0);
    EXPECT_GE(pause, 60000ms);
    EXPECT_LE(pause, 60250ms);
  }
}

// ---- What is retried --------------------------------------------------------------------------------

struct RetryCase {
  const char* name;
  // A function, so the error is made when the test runs and not when the table is registered.
  std::function<std::exception_ptr()> error;
  bool idempotent;
  bool retried;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTable : public SendRetryTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTable, DecidesByErrorAndIdempotence) {
  const RetryCase& c = GetParam();
  auto out = start(retry.run(attempt(), c.idempotent));
  fail(c.error());
  // Longer than the longest pause of 60 s, so a retry that was due has begun by now.
  clock.advance(61s);
  if (c.retried) {
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_FALSE(out->done);
    succeed("later");
    EXPECT_EQ(out->get(), "later");
  } else {
    EXPECT_EQ(tries.size(), 1u);
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(out->error);
    // An error that is not retried reaches the caller as it was, not as an expired run.
    EXPECT_FALSE(out->errorAs<SendRetryExpired>());
  }
}

// A send that is not idempotent is repeated only if the server cannot have acted on it: a 429 with
// a retry-after, or a 502 marked as rejected before the write. That mark does not help a 404,
// which is final either way. An idempotent send is also repeated after lost connections, aborts
// and the gateway statuses up to 527, but not after 500, 528, a 429 without a retry-after or a
// malformed answer.
INSTANTIATE_TEST_SUITE_P(
    Errors, RetryTable,
    ::testing::Values(
        RetryCase{"status500Idempotent", [] { return errorOf(failure(500)); }, true, false},
        RetryCase{"status429WithRetryAfterNotIdempotent", [] { return errorOf(failure(429, "1")); }, false, true},
        RetryCase{"status429WithoutRetryAfter", [] { return errorOf(failure(429)); }, true, false},
        RetryCase{"status502NotIdempotent", [] { return errorOf(failure(502)); }, false, false},
        RetryCase{"status502RejectedBeforeWrite", [] { return errorOf(failure(502, std::nullopt, true)); }, false,
                  true},
        RetryCase{"status502Idempotent", [] { return errorOf(failure(502)); }, true, true},
        RetryCase{"status0Idempotent", [] { return errorOf(ApiException::noConnection()); }, true, true},
        RetryCase{"timedOutNotIdempotent", [] { return errorOf(ApiException::deadlinePassed()); }, false, false},
        RetryCase{"status404RejectedBeforeWrite", [] { return errorOf(failure(404, std::nullopt, true)); }, true,
                  false},
        RetryCase{"status527Idempotent", [] { return errorOf(failure(527)); }, true, true},
        RetryCase{"status528Idempotent", [] { return errorOf(failure(528)); }, true, false},
        RetryCase{"transportErrorIdempotent",
                  [] { return std::make_exception_ptr(async::TransportError(G_IO_ERROR, 1, "reset")); }, true,
                  true},
        RetryCase{"transportErrorNotIdempotent",
                  [] { return std::make_exception_ptr(async::TransportError(G_IO_ERROR, 1, "reset")); }, false,
                  false},
        RetryCase{"abortIdempotent", [] { return std::make_exception_ptr(async::AbortedError()); }, true, true},
        RetryCase{"timeoutNotIdempotent", [] { return std::make_exception_ptr(TimeoutError("sync")); }, false,
                  false},
        RetryCase{"formatErrorIdempotent", [] { return std::make_exception_ptr(FormatError("bad")); }, true,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendRetryTest, IdempotenceIsAskedAgainAfterEachFailure) {
  int asked = 0;
  SendRetryOptions<std::string> options;
  // Says yes to the second question only, and overrides the false passed to run.
  options.idempotentWhen = [&] { return ++asked == 2; };
  auto out = start(retry.run(attempt(), false, options));
  fail(errorOf(failure(503)));  // asked once: no
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->errorAs<ApiException>()->status, 503);

  SendRetry second(clock, {[] { return 0; }});
  // Sets the count so that the next question is the second one and gets a yes.
  asked = 1;
  // The size of tries then counts the second run alone.
  tries.clear();
  auto again = start(second.run(attempt(), false, options));
  fail(errorOf(failure(503)));  // asked a second time: yes
  EXPECT_EQ(asked, 2);
  clock.advance(3s);
  EXPECT_EQ(tries.size(), 2u);
  second.cancel();
  scope.settle(1);
  EXPECT_TRUE(again->errorAs<SendCancelled>());
}

TEST_F(SendRetryTest, SynchronousFailureOfTheAttemptCountsAsItsFailure) {
  int calls = 0;
  // No coroutine itself: the first call throws before there is a task, and the policy has to treat
  // that like a task that failed. The second call returns a task that gives 7.
  std::function<async::Task<int>()> attempt = [&]() -> async::Task<int> {
    if (++calls == 1) throw ApiException::noConnection();
    return []() -> async::Task<int> { co_return 7; }();
  };
  auto out = start(retry.run(attempt, true));
  clock.advance(3s);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->get(), 7);
  EXPECT_EQ(calls, 2);
}

// ---- Waking ----------------------------------------------------------------------------------------

TEST_F(SendRetryTest, ConnectionWakesThePauseAfterA504) {
  // The tries begin at 0, 3 and 13 s. The third failure starts a 30 s pause that would last until
  // 43 s, but the connection returns at 14 s and the fourth try starts there.
  auto out = start(retry.run(attempt(), true));
  fail(errorOf(failure(504)));
  clock.advance(3s);
  fail(errorOf(failure(504)));
  clock.advance(10s);
  fail(errorOf(failure(504)));  // now a 30 s pause
  clock.advance(1s);
  ASSERT_EQ(tries.size(), 3u);
  retry.wakeOnConnection();
  scope.settle(1);
  ASSERT_EQ(tries.size(), 4u);
  EXPECT_EQ(tryTimes.back(), 14000);
  succeed("done");
  EXPECT_EQ(out->get(), "done");
}

TEST_F(SendRetryTest, ConnectionDoesNotWakeThePauseAfterA503OrARetryAfter) {
  // A 503 came from a server that was reached, and a retry-after names the server's own time, so a
  // new connection changes neither.
  for (const ApiException& e : {failure(503), failure(502, "9")}) {
    // Each round needs its own policy, because cancel ends one for good.
    SendRetry policy(clock, {[] { return 0; }});
    tries.clear();
    auto out = start(policy.run(attempt(), true));
    fail(errorOf(e));
    policy.wakeOnConnection();
    scope.settle(1);
    EXPECT_EQ(tries.size(), 1u) << e.status;
    // Ends the paused run, and the settle lets it finish while policy still exists.
    policy.cancel();
    scope.settle(1);
  }
}

// A returning connection ends the pause after a connection-level failure without a retry-after.
TEST_F(SendRetryTest, ConnectionWakesThePauseOnlyAfterAConnectionLevelFailure) {
  struct Case {
    std::string name;
    std::exception_ptr error;
    bool wakes;
  };
  std::vector<Case> cases{
      {"transport error", std::make_exception_ptr(async::TransportError(G_IO_ERROR, 1, "reset")), true},
      {"aborted", std::make_exception_ptr(async::AbortedError()), true},
      {"time-out", std::make_exception_ptr(TimeoutError("sync")), true},
      {"status 0", errorOf(ApiException::noConnection()), true},
      {"status 0 past its deadline", errorOf(ApiException::deadlinePassed()), true},
      {"status 502", errorOf(failure(502)), true},
      {"status 504", errorOf(failure(504)), true},
      {"status 503", errorOf(failure(503)), false},
      {"status 0 with a retry-after", errorOf(failure(0, "1")), false},
      {"status 522 with a retry-after", errorOf(failure(522, "1")), false},
  };
  // Adds the whole range from 520 to 527, each of which counts as a connection-level failure if it
  // has no retry-after.
  for (int status = 520; status <= 527; ++status) {
    cases.push_back({"status " + std::to_string(status), errorOf(failure(status)), true});
  }
  for (const Case& c : cases) {
    SendRetry policy(clock, {[] { return 0; }});
    tries.clear();
    auto out = start(policy.run(attempt(), true));
    fail(c.error);
    // Without a pause there would be nothing to wake, and a single try would look like the
    // expected result of the rows that do not wake.
    ASSERT_TRUE(policy.pausing()) << c.name;
    policy.wakeOnConnection();
    scope.settle(1);
    EXPECT_EQ(tries.size(), c.wakes ? 2u : 1u) << c.name;
    policy.cancel();
    scope.settle(1);
  }
}

TEST_F(SendRetryTest, ConnectionOutsideAPauseDoesNothing) {
  auto out = start(retry.run(attempt(), true));
  // The first try is still open; a wake here must not start a second send beside it.
  retry.wakeOnConnection();
  scope.settle(1);
  EXPECT_EQ(tries.size(), 1u);
  succeed("x");
  EXPECT_EQ(out->get(), "x");
}

// ---- Limits, cancel and late success ----------------------------------------------------------------

TEST_F(SendRetryTest, ZeroLimitFailsAtOnceWithoutATry) {
  SendRetryOptions<std::string> options;
  // The limit is already used up when the run starts, so it is checked before the first try.
  options.timeLimit = 0ms;
  auto out = start(retry.run(attempt(), true, options));
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->errorAs<SendRetryExpired>());
  EXPECT_TRUE(tries.empty());
}

TEST_F(SendRetryTest, CancelDuringATryFailsAtOnceAndDropsALaterSuccess) {
  int late = 0;
  SendRetryOptions<std::string> options;
  options.onLateSuccess = [&](std::string) { ++late; };
  auto out = start(retry.run(attempt(), true, options));
  retry.cancel();
  scope.settle(1);
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->errorAs<SendCancelled>());
  // The open try succeeds after the cancel. The sender gave this send up, so onLateSuccess stays
  // silent, unlike after an expired limit.
  succeed("arrived");
  EXPECT_EQ(late, 0);
  // The cancel sticks to the policy: a new run fails at once and madeProgress throws.
  auto again = start(retry.run(attempt(), true));
  EXPECT_TRUE(again->errorAs<SendCancelled>());
  EXPECT_THROW(retry.madeProgress(), SendCancelled);
}

TEST_F(SendRetryTest, CancelDuringAPauseFailsAtOnce) {
  auto out = start(retry.run(attempt(), true));
  fail(errorOf(failure(502)));
  clock.advance(1s);
  retry.cancel();
  scope.settle(1);
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->errorAs<SendCancelled>());
  // Well past the 3 s pause, so a timer that outlived the cancel would show as a second try.
  clock.advance(1min);
  EXPECT_EQ(tries.size(), 1u);
}

TEST_F(SendRetryTest, LimitEndsARunningTryAndALateSuccessIsReported) {
  std::vector<std::string> late;
  SendRetryOptions<std::string> options;
  options.onLateSuccess = [&](std::string value) { late.push_back(value); };
  options.timeLimit = 20s;
  auto out = start(retry.run(attempt(), true, options));
  // The try is never settled before this, so the limit alone has to end the run.
  clock.advance(20s);
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->errorAs<SendRetryExpired>());
  EXPECT_TRUE(retry.expired());
  // The send went through after the run had already failed. The caller can learn of it only
  // through onLateSuccess.
  succeed("took it");
  EXPECT_EQ(late, (std::vector<std::string>{"took it"}));
}

TEST_F(SendRetryTest, LimitEndsAPause) {
  SendRetryOptions<std::string> options;
  options.timeLimit = 5s;
  auto out = start(retry.run(attempt(), true, options));
  // The server's wish would end the pause at 30 s, but the limit of 5 s comes first and no second
  // try is made.
  fail(errorOf(failure(503, "30")));  // a pause longer than the limit
  clock.advance(5s);
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->errorAs<SendRetryExpired>());
  EXPECT_EQ(tries.size(), 1u);
  EXPECT_THROW(retry.madeProgress(), SendRetryExpired);
}

TEST_F(SendRetryTest, ProgressKeepsARunAliveBeyondItsLimit) {
  SendRetryOptions<std::string> options;
  options.timeLimit = 10s;
  auto out = start(retry.run(attempt(), true, options));
  // 40 rounds of 5 s make 200 s, twenty times the first limit, while no single gap reaches 10 s.
  for (int i = 0; i < 40; ++i) {
    clock.advance(5s);
    retry.madeProgress();
  }
  EXPECT_FALSE(out->done);
  // Progress restarts the limit at 300 s, whatever the run started with.
  clock.advance(299s);
  EXPECT_FALSE(out->done);
  // Completes the 300 s since the last progress, the first moment at which the run may expire.
  clock.advance(1s);
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->errorAs<SendRetryExpired>());
}

TEST_F(SendRetryTest, VoidSendsWork) {
  int calls = 0;
  // A coroutine, so its failure comes out of the task, unlike the throw from a plain function
  // tested above.
  std::function<async::Task<void>()> attempt = [&]() -> async::Task<void> {
    if (++calls < 3) throw ApiException(502, "x");
    co_return;
  };
  // Gives the void send a value that the test can read once run has returned.
  auto run = [&]() -> async::Task<bool> {
    co_await retry.run(attempt, true);
    co_return true;
  };
  auto out = start(run());
  // Two failures cost the pauses of 3 and 10 s, so the third call comes at exactly 13 s.
  clock.advance(13s);
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->get());
  EXPECT_EQ(calls, 3);
}

TEST(TemporarySendFailure, TellsTemporaryFromFinal) {
  EXPECT_TRUE(temporarySendFailure(std::make_exception_ptr(async::AbortedError())));
  EXPECT_TRUE(temporarySendFailure(std::make_exception_ptr(async::TransportError(G_IO_ERROR, 1, "x"))));
  EXPECT_TRUE(temporarySendFailure(std::make_exception_ptr(TimeoutError("t"))));
  // An expired run may be sent again later, while a cancelled one is final because the sender
  // ended it.
  EXPECT_TRUE(temporarySendFailure(std::make_exception_ptr(SendRetryExpired())));
  EXPECT_FALSE(temporarySendFailure(std::make_exception_ptr(SendCancelled())));
  for (int status : {0, 502, 503, 504, 520, 523, 527}) {
    EXPECT_TRUE(temporarySendFailure(std::make_exception_ptr(ApiException(status, "x")))) << status;
  }
  // 501, 505, 519 and 528 lie just outside the temporary ranges of 502 to 504 and 520 to 527.
  for (int status : {400, 401, 404, 500, 501, 505, 519, 528}) {
    EXPECT_FALSE(temporarySendFailure(std::make_exception_ptr(ApiException(status, "x")))) << status;
  }
  EXPECT_FALSE(temporarySendFailure(std::make_exception_ptr(FormatError("x"))));
  // A null pointer holds no error and must be answered without being rethrown.
  EXPECT_FALSE(temporarySendFailure(nullptr));
}

}  // namespace
}  // namespace plimo::testing
