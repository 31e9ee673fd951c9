// Quick sign-in. It rests on a key that only a face or fingerprint check unlocks; this platform has no
// such key store, so the kind is none and everything built on it stays dormant: no label, no switch,
// no offer, no automatic sign-in and never a request. The answer to the offer is still kept, so that
// an account that put it off is not asked again wherever the offer shows.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/json_read.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {
namespace {

constexpr const char* kQuickLaterKey = "plimochat.quick.later.v1";

// One read-change-write of the put-off file on the store's own queue, so that two answers never
// write over each other. It owns what it uses: it may outlive the state.
async::Task<void> writeQuickLater(LocalStore* store, async::Clock* clock, std::string origin, Json ids) {
  async::Task<std::optional<std::string>> read = store->read(kQuickLaterKey);
  std::optional<std::optional<std::string>> text =
      co_await app_state::bounded(*clock, AppState::kDeviceStoreLimit, std::move(read));
  std::optional<Json> all = text && *text ? kit::parseJsonObject(**text) : std::nullopt;
  Json next = all ? *all : Json::object();
  next[origin] = std::move(ids);
  co_await store->write(kQuickLaterKey, kit::dumpJson(next));
}

}  // namespace

std::string AppState::quickLabel() const { return ""; }

bool AppState::quickSwitchShown() const { return quickKind() != QuickKind::none; }

bool AppState::offerQuick() const {
  if (quickKind() == QuickKind::none || !_session.user || quickOn()) return false;
  const int64_t account = _session.user->id;
  // A dropped key lifts an earlier "later".
  return !quickAnswered(account) && (!quickPutOff(account) || _quick.dropped.contains(account));
}

bool AppState::quickOn() const { return false; }

std::optional<RememberedAccount> AppState::takeAutoQuick() { return std::nullopt; }

async::Task<bool> AppState::enableQuick(std::optional<std::string>) { co_return false; }

async::Task<void> AppState::disableQuick() { co_return; }

async::Task<void> AppState::answerQuickOffer(bool yes) {
  if (!_session.user) co_return;
  const int64_t account = _session.user->id;
  _quick.answered.insert(account);
  if (yes) co_return;
  _quick.dropped.erase(account);
  _remembered.quickLater.insert(account);
  notifyListeners();
  co_await _keepQuickLater();
}

async::Task<void> AppState::_keepQuickLater() {
  Json ids = Json::array();
  for (int64_t id : _remembered.quickLater) ids.push_back(id);
  LocalStore* store = &_environment.keyValues();
  async::Clock* clock = &_environment.clock();
  std::string origin = _api->origin.toString();
  std::function<async::Task<void>()> step = [store, clock, origin, ids] {
    return writeQuickLater(store, clock, origin, ids);
  };
  co_await store->changes().pushSettled(std::move(step), "quick sign-in");
}

}  // namespace plimo
