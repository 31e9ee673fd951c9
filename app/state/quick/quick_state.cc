// Quick sign-in. It rests on a key that only a face or fingerprint check unlocks; this platform has no
// such key store, so the kind is none and everything built on it stays dormant: no label, no switch,
// no offer, no automatic sign-in and never a request. The answer to the offer is still kept, so that
// an account that put it off is not asked again wherever the offer shows.

#include "app/state/quick/quick_state.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/kit/json_read.h"
#include "app/localstores/local_store.h"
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

QuickState::QuickState(StateLife& life, LocalStore& keyValues, async::Clock& clock, Api& home, QuickLinks& links)
    : _life(life), _keyValues(keyValues), _clock(clock), _home(home), _links(links) {}

std::string QuickState::quickLabel() const { return ""; }

bool QuickState::quickSwitchShown() const { return quickKind() != QuickKind::none; }

bool QuickState::offerQuick() const {
  const std::optional<int64_t> account = _links.quickAccount();
  if (quickKind() == QuickKind::none || !account || quickOn()) return false;
  // A dropped key lifts an earlier "later".
  return !quickAnswered(*account) && (!quickPutOff(*account) || _dropped.contains(*account));
}

bool QuickState::quickOn() const { return false; }

std::optional<RememberedAccount> QuickState::takeAutoQuick() { return std::nullopt; }

async::Task<bool> QuickState::enableQuick(std::optional<std::string>) { co_return false; }

async::Task<void> QuickState::disableQuick() { co_return; }

async::Task<void> QuickState::answerQuickOffer(bool yes) {
  const std::optional<int64_t> signedIn = _links.quickAccount();
  if (!signedIn) co_return;
  const int64_t account = *signedIn;
  _answered.insert(account);
  if (yes) co_return;
  _dropped.erase(account);
  _links.quickLater().insert(account);
  _life.changed(_changes);
  co_await _keepQuickLater();
}

void QuickState::passwordChanged(int64_t account) {
  _answered.erase(account);
  _dropped.insert(account);
  _life.owe(_changes);
}

async::Task<void> QuickState::_keepQuickLater() {
  Json ids = Json::array();
  for (int64_t id : _links.quickLater()) ids.push_back(id);
  LocalStore* store = &_keyValues;
  async::Clock* clock = &_clock;
  std::string origin = _home.origin.toString();
  std::function<async::Task<void>()> step = [store, clock, origin, ids] {
    return writeQuickLater(store, clock, origin, ids);
  };
  co_await store->changes().pushSettled(std::move(step), "quick sign-in");
}

}  // namespace plimo
