// The device copies of the chats: when a write happens, which copy it goes to, and the session
// record that a start checks before it trusts the copy.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/state/copies/device_copies.h"

#include "app/api/api.h"
#include "app/kit/log.h"
#include "app/localstores/local_store.h"

namespace plimo {

namespace {

constexpr Millis kCacheWriteDelay{1000};

}  // namespace

void DeviceCopies::scheduleCacheWrite() {
  if (!_links.cacheReady() || !_links.user() || _life.disposed() || _cacheTimer.running()) return;
  // Later changes of the burst do not restart the timer: a steady stream still writes once a second.
  _cacheTimer.start(kCacheWriteDelay, [this] { flushStore(); });
}

void DeviceCopies::onPaused() {
  flushStore();
  if (storeOn()) _life.tasks().add(_checkpointStore());
}

void DeviceCopies::flushStore() {
  // The device message store takes the piled-up batch while it is on (device_copies.cc); else the
  // JSON snapshot is the copy.
  if (_sendStoreBatch()) return;
  _life.tasks().add(flushChatCache());
}

async::Task<void> DeviceCopies::flushChatCache() {
  _cacheTimer.stop();
  if (!_links.cacheReady() || !_links.user() || _life.disposed() || _storeLive) co_return;
  const uint64_t g = _life.generation();
  const Account account = *_links.user();
  ChatCacheData snapshot = _snapshot(account.id);
  auto link = [this, g, account, snapshot = std::move(snapshot)]() -> async::Task<void> {
    if (!_life.current(g) || !_links.cacheReady()) co_return;
    // The record first: a snapshot on disk is always preceded by the record of its session.
    co_await _keepCacheSession(account);
    if (!_life.current(g) || !_links.cacheReady()) co_return;
    co_await _chatCache.write(snapshot);
  };
  co_await _chainCacheWrite(std::move(link));
}

async::Task<void> DeviceCopies::_keepCacheSession(Account account) {
  // Without a token there is no session to bind to: the next start must not trust this copy.
  if (_home.session().token.empty()) co_return;
  Json record = Json::object();
  record["user"] = account.id;
  record["session"] = _links.sessionDigest();
  record["username"] = account.username;
  record["name"] = account.name;
  co_await _values.write(_links.cacheSessionKey(), record.dump());
}

async::Task<void> DeviceCopies::_chainCacheWrite(std::function<async::Task<void>()> step) {
  async::Deferred<void> previous = _writing;
  async::Deferred<void> done;
  _writing = done;
  auto run = [](async::Deferred<void> previous, std::function<async::Task<void>()> step,
                async::Deferred<void> done) -> async::Task<void> {
    co_await previous.wait();
    try {
      async::Task<void> running = step();
      co_await std::move(running);
    } catch (const std::exception&) {
      // A copy that cannot be written is dropped; the chain goes on with the next link.
      logLine("cache", "a cache write failed");
    }
    done.resolve();
  };
  _life.tasks().add(run(previous, std::move(step), done));
  co_await done.wait();
}

}  // namespace plimo
