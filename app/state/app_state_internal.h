#pragma once

// What the app_state_<area>.cc files share and nobody else uses: the sync requests (a step raced
// against a time limit and the sign-out's cancel switch) and the routing of a chat's requests to
// its home origin.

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
#include "app/state/origins/origins_state.h"
#include "app/state/time_limit.h"

namespace plimo::app_state {

// A request without a value, in the form routedAt takes.
inline async::Task<bool> ended(async::Task<void> request) {
  co_await std::move(request);
  co_return true;
}

// "plimochat: cache wipe failed: " and the error's type (never its text, which may name a path).
inline void logWipeFailure(const std::exception& e) { logLine("cache wipe failed", typeid(e).name()); }

}  // namespace plimo::app_state

namespace plimo {

// The signed-in account's id; none while nobody is signed in.
inline std::optional<int64_t> signedInId(const AppState& state) {
  const Account* user = state.user();
  return user ? std::optional<int64_t>(user->id) : std::nullopt;
}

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
    const std::string origin = origins().homeOf(chat);
    std::exception_ptr failure;
    std::optional<ApiException> refused;
    try {
      T value = co_await request(origins().apiOf(origin));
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
    if (!origin.empty() && !wentHome && origins().leftFor(*refused)) {
      wentHome = true;
      _setHome(chat, "");
      continue;
    }
    std::optional<std::string> moved = origins().movedTo(*refused);
    if (!moved || *moved == origin) std::rethrow_exception(failure);
    _setHome(chat, *moved);
    T value = co_await request(origins().apiOf(*moved));
    co_return std::pair<T, std::string>(std::move(value), *moved);
  }
}

}  // namespace plimo
