#pragma once

// SendRetry repeats one send until it succeeds, is cancelled or its time limit passes. A 429 with a
// retry-after is always tried again (the server did not carry it out). Pauses of
// 3, 10, 30 and then 60 s (a server's retry-after may lengthen one to at most 60 s) plus up to 250 ms
// of jitter; a returning connection can cut a pause short; a success that arrives only after the
// limit is handed to onLateSuccess. One SendRetry belongs to one send and serves one run.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"

namespace plimo {

using Millis = std::chrono::milliseconds;

// The retry was cancelled.
class SendCancelled : public std::runtime_error {
 public:
  SendCancelled() : std::runtime_error("send cancelled") {}
};

// The retry's time limit passed.
class SendRetryExpired : public std::runtime_error {
 public:
  SendRetryExpired() : std::runtime_error("send retry expired") {}
};

// A step of the client that gave up waiting (a sync request, a local deadline). Counts as a
// connection failure for the retry policy, like the HTTP client's connection and abort errors.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const std::string& what) : std::runtime_error(what) {}
};

// True for a connection failure (an aborted request included), a time-out, SendRetryExpired, and an
// ApiException whose status is 0, 502, 503, 504 or 520 to 527.
bool temporarySendFailure(const std::exception_ptr& error);

namespace send_retry_detail {
template <class T>
struct LateSuccess {
  using type = std::function<void(T)>;
};
template <>
struct LateSuccess<void> {
  using type = std::function<void()>;
};
}  // namespace send_retry_detail

template <class T>
struct SendRetryOptions {
  using LateSuccess = typename send_retry_detail::LateSuccess<T>::type;
  // Asked again after each failure: may the send be repeated although the server may have it?
  std::function<bool()> idempotentWhen;
  // Receives a result that arrived after the time limit passed (never after a cancel).
  LateSuccess onLateSuccess;
  Millis timeLimit{300000};
};

class SendRetry {
 public:
  static constexpr Millis kDefaultLimit{300000};
  static constexpr int kMaxJitterMs = 250;

  struct Options {
    // A whole number of milliseconds from 0 to kMaxJitterMs; default: from backoffJitter.
    std::function<int()> jitter;  // test seam
  };

  // `clock` drives the pauses and the limit; it must outlive the SendRetry.
  explicit SendRetry(async::Clock& clock, Options options = {});
  ~SendRetry();
  SendRetry(const SendRetry&) = delete;
  SendRetry& operator=(const SendRetry&) = delete;

  // Runs `attempt` until a try succeeds (its result), the retry is cancelled (SendCancelled), the
  // limit passes (SendRetryExpired) or a try fails with an error that is not retried (that error).
  // A try still running when the run fails is not stopped; its late success reaches onLateSuccess
  // while this SendRetry lives. Destroying the SendRetry cancels tries still running. The SendRetry
  // must outlive the run's Task or the Task must be destroyed first.
  template <class T>
  async::Task<T> run(std::function<async::Task<T>()> attempt, bool idempotent,
                     SendRetryOptions<T> options = {});

  void cancel();
  // Ends a running pause at once when the last failure was a connection-level one without a
  // retry-after (a 503 or any retry-after keeps the pause).
  void wakeOnConnection();
  // The send is moving: the limit restarts at 300 s from now. Throws SendCancelled or
  // SendRetryExpired when the retry already ended that way.
  void madeProgress();
  // The pause before try `attempt` + 1 after `error`.
  Millis pauseFor(const std::exception_ptr& error, int attempt);

  bool expired() const { return _expired; }
  bool cancelled() const { return _cancelled; }
  bool pausing() const { return _pause.has_value(); }

 private:
  template <class T>
  struct Race {
    async::Deferred<void> done;
    std::conditional_t<std::is_void_v<T>, std::optional<bool>, std::optional<T>> value;
    std::exception_ptr error;
    bool finished = false;
    bool lost = false;
  };

  template <class T>
  static async::Task<void> _watchTry(std::shared_ptr<Race<T>> race, async::Task<T> task,
                                     std::weak_ptr<SendRetry*> owner,
                                     typename SendRetryOptions<T>::LateSuccess late);

  void _begin(Millis timeLimit);
  void _end();
  void _setDeadline(Millis limit);
  void _completeRunDone();
  void _wake();
  bool _retried(const std::exception_ptr& error, bool idempotent) const;
  async::Task<void> _pauseAfter(std::exception_ptr error, int attempt);
  [[noreturn]] void _throwEnded() const;

  async::Clock& _clock;
  std::function<int()> _jitter;
  async::Timer _deadlineTimer;
  async::Timer _pauseTimer;
  std::optional<async::Deferred<void>> _pause;
  std::optional<async::AbortTrigger> _runDone;
  std::exception_ptr _lastError;
  bool _expired = false;
  bool _cancelled = false;
  std::shared_ptr<SendRetry*> _alive;
  // The tries, each watched until it ends (also after the run gave up on it).
  async::TaskGroup _tries{"send"};
};

// ---- Template definitions -------------------------------------------------------------------------

template <class T>
async::Task<void> SendRetry::_watchTry(std::shared_ptr<Race<T>> race, async::Task<T> task,
                                       std::weak_ptr<SendRetry*> owner,
                                       typename SendRetryOptions<T>::LateSuccess late) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      race->value = true;
    } else {
      race->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    race->error = std::current_exception();
  }
  race->finished = true;
  if (!race->lost) {
    race->done.resolve();
    co_return;
  }
  // The run gave up on this try; a success now means the server took the send after all.
  auto alive = owner.lock();
  if (!race->value || !alive || *alive == nullptr || !late) co_return;
  SendRetry* self = *alive;
  if (!self->_expired || self->_cancelled) co_return;
  try {
    if constexpr (std::is_void_v<T>) {
      late();
    } else {
      late(std::move(*race->value));
    }
  } catch (const std::exception&) {
    // The late-success handler's failure stays with it.
  }
}

template <class T>
async::Task<T> SendRetry::run(std::function<async::Task<T>()> attempt, bool idempotent,
                              SendRetryOptions<T> options) {
  _begin(options.timeLimit);
  // Ends the run however it leaves this frame (also when its Task is destroyed).
  struct EndGuard {
    std::weak_ptr<SendRetry*> owner;
    ~EndGuard() {
      if (auto a = owner.lock(); a && *a) (*a)->_end();
    }
  } guard{_alive};

  for (int i = 0;; ++i) {
    if (_cancelled) throw SendCancelled();
    std::exception_ptr failure;
    async::Task<T> task;
    try {
      task = attempt();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      auto race = std::make_shared<Race<T>>();
      _tries.add(_watchTry<T>(race, std::move(task), _alive, options.onLateSuccess));
      async::AbortSubscription lose = _runDone->signal().connect([race] {
        if (race->finished || race->lost) return;
        race->lost = true;
        race->done.resolve();
      });
      co_await race->done.wait();
      lose.reset();
      if (race->lost) _throwEnded();
      if (!race->error) {
        if constexpr (std::is_void_v<T>) {
          co_return;
        } else {
          co_return std::move(*race->value);
        }
      }
      failure = race->error;
    }
    if (_cancelled || _expired) _throwEnded();
    bool idem = idempotent || (options.idempotentWhen && options.idempotentWhen());
    if (!_retried(failure, idem)) std::rethrow_exception(failure);
    _lastError = failure;
    co_await _pauseAfter(failure, i);
    if (_cancelled || _expired) _throwEnded();
  }
}

}  // namespace plimo
