/*
 * Decides which failed sends are tried again, how long to wait before the next try, and how a
 * waiting run is ended. The templated run loop calls _begin, asks _retried and waits in
 * _pauseAfter after a failure, and leaves through _end. Its two waits hang on shared members:
 * aborting _runDone gives up the running try, and resolving _pause cuts a pause short. The
 * deadline timer and cancel() do both, setting _expired or _cancelled first so that _throwEnded
 * can tell which one ended the run.
 */
#include "app/api/send_retry.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "app/api/api_exception.h"
#include "app/api/backoff_jitter.h"
#include "app/async/soup.h"
#include "app/kit/http_date.h"
#include "app/kit/text.h"

namespace plimo {
namespace {

constexpr int64_t kBaseSeconds[] = {3, 10, 30, 60};
constexpr Millis kLongestPause{60000};

bool isConnectionFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const async::AbortedError&) {
    return true;
  } catch (const async::TransportError&) {
    return true;
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Copies the exception into the caller's `holder`, so the returned pointer outlives the handler
// but is valid only while `holder` is.
const ApiException* asApiException(const std::exception_ptr& error, ApiException& holder) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    holder = e;
    return &holder;
  } catch (...) {
    return nullptr;
  }
}

int defaultJitter() {
  // Every whole millisecond from 0 to kMaxJitterMs equally likely.
  return static_cast<int>(backoffJitter() * (SendRetry::kMaxJitterMs + 1));
}

}  // namespace

bool temporarySendFailure(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so "no error" has to be answered here.
  if (!error) return false;
  if (isConnectionFailure(error)) return true;
  try {
    std::rethrow_exception(error);
  } catch (const SendRetryExpired&) {
    return true;
  } catch (const ApiException& e) {
    return isGatewayStatus(e.status);
  } catch (...) {
    return false;
  }
}

SendRetry::SendRetry(async::Clock& clock, Options options)
    : _clock(clock),
      _jitter(std::move(options.jitter)),
      _deadlineTimer(clock),
      _pauseTimer(clock),
      _alive(std::make_shared<SendRetry*>(this)) {
  if (!_jitter) _jitter = defaultJitter;
}

// _watchTry and run's EndGuard test this pointer before they touch the object, so it is cleared
// before the members are destroyed.
SendRetry::~SendRetry() { *_alive = nullptr; }

void SendRetry::_throwEnded() const {
  // Cancel is tested first: a run both cancelled and expired reports SendCancelled.
  if (_cancelled) throw SendCancelled();
  throw SendRetryExpired();
}

void SendRetry::_begin(Millis timeLimit) {
  if (_cancelled) throw SendCancelled();
  if (_expired || timeLimit <= Millis(0)) throw SendRetryExpired();
  _runDone.emplace();
  _setDeadline(timeLimit);
}

void SendRetry::_end() {
  _deadlineTimer.stop();
  _pauseTimer.stop();
  _pause.reset();
  _completeRunDone();
  _runDone.reset();
}

void SendRetry::_setDeadline(Millis limit) {
  _deadlineTimer.start(limit, [this] {
    _expired = true;
    _completeRunDone();
    _wake();
  });
}

void SendRetry::_completeRunDone() {
  if (_runDone && !_runDone->aborted()) _runDone->abort();
}

void SendRetry::_wake() {
  if (_pause) _pause->resolve();
}

bool SendRetry::_retried(const std::exception_ptr& error, bool idempotent) const {
  ApiException holder;
  if (const ApiException* e = asApiException(error, holder)) {
    // Too many requests: the server refused this one before doing anything and said when to come
    // back. Giving up here would lose what the user sent.
    if (e->status == 429 && e->retryAfter) return true;
    // A 503 to a non-idempotent send is repeated only with rejectedBeforeWrite set. A 429 without
    // retry-after is no temporary failure and ends the run.
    return temporarySendFailure(error) && (e->rejectedBeforeWrite || idempotent);
  }
  return idempotent && isConnectionFailure(error);
}

Millis SendRetry::pauseFor(const std::exception_ptr& error, int attempt) {
  Millis base(kBaseSeconds[std::clamp(attempt, 0, 3)] * 1000);
  std::optional<Millis> wish;
  ApiException holder;
  if (const ApiException* e = asApiException(error, holder); e && e->retryAfter) {
    std::string_view r = kit::trimAscii(*e->retryAfter);
    bool digits = !r.empty() && std::all_of(r.begin(), r.end(), [](unsigned char c) {
      return std::isdigit(c) != 0;
    });
    if (digits) {
      // Anything beyond the longest pause is the longest pause; a number too long to read too.
      r.remove_prefix(std::min(r.find_first_not_of('0'), r.size() - 1));
      // At most six digits reach stoll, so it cannot overflow. Stripping the zeros first keeps
      // "0000020" at 20 s instead of counting as too long.
      wish = r.size() > 6 ? kLongestPause : std::min(Millis(std::stoll(std::string(r)) * 1000), kLongestPause);
    } else if (std::optional<int64_t> date = kit::parseHttpDate(r)) {
      wish = Millis(*date - _clock.wallMs());
    }
  }
  // The server's wish can only lengthen the pause: at attempt 1 the base is 10 s, so a retry-after
  // of 5 leaves 10 s and 20 gives 20 s. A date already past is negative and loses too. Jitter is
  // added after the cap, so the result can reach 60,250 ms.
  Millis pause = wish && *wish > base ? *wish : base;
  pause = std::min(pause, kLongestPause);
  return pause + Millis(std::clamp(_jitter(), 0, kMaxJitterMs));
}

async::Task<void> SendRetry::_pauseAfter(std::exception_ptr error, int attempt) {
  Millis pause = pauseFor(error, attempt);
  _pause.emplace();
  // The copy shares its state with _pause, which is how _wake ends this wait.
  async::Deferred<void> done = *_pause;
  _pauseTimer.start(pause, [this] { _wake(); });
  co_await done.wait();
  _pauseTimer.stop();
  _pause.reset();
}

void SendRetry::cancel() {
  _cancelled = true;
  _deadlineTimer.stop();
  _pauseTimer.stop();
  _completeRunDone();
  _wake();
}

void SendRetry::wakeOnConnection() {
  if (!_pause || !_lastError) return;
  ApiException holder;
  if (const ApiException* e = asApiException(_lastError, holder)) {
    if (e->retryAfter) return;
    int s = e->status;
    if (s == 0 || s == 502 || s == 504 || (s >= 520 && s <= 527)) _wake();
    return;
  }
  if (isConnectionFailure(_lastError)) _wake();
}

void SendRetry::madeProgress() {
  if (_cancelled) throw SendCancelled();
  if (_expired) throw SendRetryExpired();
  // The restart uses kDefaultLimit whatever limit the run began with; outside a run there is no
  // deadline to move.
  if (_runDone && !_runDone->aborted()) _setDeadline(kDefaultLimit);
}

}  // namespace plimo
