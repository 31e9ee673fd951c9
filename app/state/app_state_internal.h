#pragma once

// What the app_state_<area>.cc files share and nobody else uses: racing a step against a time limit
// and a cancel switch, the sync requests built on it, and the routing of a chat's requests to its
// home origin.

#include <cstdint>
#include <exception>
#include <map>
#include <typeinfo>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/api/api_exception.h"
#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/sleep.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/kit/log.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/counter_mark.h"

namespace plimo::app_state {

template <class T>
async::Task<void> failAfter(async::Clock& clock, Millis limit, async::Deferred<T> result, std::exception_ptr failure) {
  co_await async::sleepFor(clock, limit);
  result.reject(std::move(failure));
}

// A request without a value, in the form routedAt takes.
inline async::Task<bool> ended(async::Task<void> request) {
  co_await std::move(request);
  co_return true;
}

// "plimochat: cache wipe failed: " and the error's type (never its text, which may name a path).
inline void logWipeFailure(const std::exception& e) { logLine("cache wipe failed", typeid(e).name()); }

// `task`'s value, or `onLimit` thrown once `limit` passed on `clock`, or `onCancel` thrown once
// `cancel` fires. Whichever comes first wins; the others are cancelled with this task.
template <class T>
async::Task<T> within(async::Clock& clock, Millis limit, async::Task<T> task, std::exception_ptr onLimit,
                      async::AbortSignal cancel = {}, std::exception_ptr onCancel = nullptr) {
  async::Deferred<T> result;
  async::TaskGroup racers("state");
  racers.add(forwardInto(std::move(task), result));
  if (!result.settled()) racers.add(failAfter(clock, limit, result, onLimit));
  async::AbortSubscription cancelled;
  if (onCancel && !result.settled()) {
    cancelled = cancel.connect([result, onCancel]() mutable { result.reject(onCancel); });
  }
  if constexpr (std::is_void_v<T>) {
    co_await result.wait();
  } else {
    co_return co_await result.wait();
  }
}

// `task`'s value, or none when it fails or takes longer than `limit` (the device store's reads and
// writes must never hold up a start or a sign-in).
template <class T>
async::Task<std::optional<T>> bounded(async::Clock& clock, Millis limit, async::Task<T> task) {
  std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
  try {
    T value = co_await within(clock, limit, std::move(task), late);
    co_return value;
  } catch (...) {
    co_return std::nullopt;
  }
}

// The same for a step without a value: whether it ended in time.
inline async::Task<bool> boundedStep(async::Clock& clock, Millis limit, async::Task<void> task) {
  std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
  try {
    co_await within(clock, limit, std::move(task), late);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

}  // namespace plimo::app_state

namespace plimo {

template <class T>
async::Task<T> AppState::_syncRequest(async::Task<T> task) {
  ApiException limit(0, "Sync request timed out");
  limit.timedOut = true;
  async::AbortSignal cancel = _session.syncCancel.signal();
  std::exception_ptr onLimit = std::make_exception_ptr(limit);
  std::exception_ptr onCancel = std::make_exception_ptr(async::AbortedError("Sync cancelled"));
  co_return co_await app_state::within(_environment.clock(), kSyncRequestLimit, std::move(task), onLimit, cancel,
                                       onCancel);
}

template <class T>
async::Task<std::pair<T, std::string>> AppState::routedAt(int64_t chat,
                                                         std::function<async::Task<T>(Api&)> request) {
  const uint64_t g = _session.generation;
  // The saved-messages chat lives on the home server whatever an answer says.
  if (isSaved(chat)) {
    T value = co_await request(*_api);
    co_return std::pair<T, std::string>(std::move(value), "");
  }
  bool wentHome = false;
  while (true) {
    const std::string origin = homeOf(chat);
    std::exception_ptr failure;
    std::optional<ApiException> refused;
    try {
      T value = co_await request(_apiOf(origin));
      // A further origin that answered confirms it as the chat's home.
      if (!origin.empty() && _current(g)) _setHome(chat, origin);
      co_return std::pair<T, std::string>(std::move(value), origin);
    } catch (const ApiException& e) {
      failure = std::current_exception();
      refused = e;
    }
    // A late answer of an ended session moves no chat of the next one.
    if (!_current(g)) std::rethrow_exception(failure);
    // Leaving is only examined on a further server: the home server is where a chat goes back to.
    if (!origin.empty() && !wentHome && _leftFor(*refused)) {
      wentHome = true;
      _setHome(chat, "");
      continue;
    }
    std::optional<std::string> moved = _movedTo(*refused);
    if (!moved || *moved == origin) std::rethrow_exception(failure);
    _setHome(chat, *moved);
    T value = co_await request(_apiOf(*moved));
    co_return std::pair<T, std::string>(std::move(value), *moved);
  }
}

}  // namespace plimo
