// The device copies of the chats: when a write happens, which copy it goes to, and the session
// record that a start checks before it trusts the copy.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/kit/log.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/origins/origins_state.h"

namespace plimo {

namespace {

constexpr Millis kCacheWriteDelay{1000};

}  // namespace

void AppState::scheduleCacheWrite() {
  if (!_session.cacheReady || !_session.user || _session.disposed || _cacheTimer.running()) return;
  // Later changes of the burst do not restart the timer: a steady stream still writes once a second.
  _cacheTimer.start(kCacheWriteDelay, [this] { _flushStore(); });
}

void AppState::onPaused() {
  _flushStore();
  if (storeOn()) _tasks.add(_checkpointStore());
}

void AppState::_flushStore() {
  // The device message store takes the piled-up batch while it is on (app_state_store.cc); else the
  // JSON snapshot is the copy.
  if (_sendStoreBatch()) return;
  _tasks.add(flushChatCache());
}

async::Task<void> AppState::flushChatCache() {
  _cacheTimer.stop();
  if (!_session.cacheReady || !_session.user || _session.disposed || _cache.storeLive) co_return;
  const uint64_t g = _session.generation;
  const Account account = *_session.user;
  ChatCacheData snapshot = _snapshot(account.id);
  auto link = [this, g, account, snapshot = std::move(snapshot)]() -> async::Task<void> {
    if (!_current(g) || !_session.cacheReady) co_return;
    // The record first: a snapshot on disk is always preceded by the record of its session.
    co_await _keepCacheSession(account);
    if (!_current(g) || !_session.cacheReady) co_return;
    co_await _chatCache->write(snapshot);
  };
  co_await _chainCacheWrite(std::move(link));
}

ChatCacheData AppState::_snapshot(int64_t userId) const {
  ChatCacheData data;
  data.user = userId;
  data.origin = _api->origin.toString();
  // The rows as the device store keeps them: the newest message the server has, and the read state
  // of the state's maps, which are ahead of the rows whenever a mark moved since the list came.
  for (const ChatSummary& row : _chats.chats) {
    ChatSummary kept = row;
    const int64_t chatId = row.info.id;
    kept.room.reset();
    kept.lastMessage = _storableLast(chatId, row.lastMessage);
    kept.read = _storedReads(chatId);
    data.chats.push_back(std::move(kept));
  }
  for (const auto& [chatId, messages] : _chats.history) {
    // A window opened around an older message is not the chat's newest page: the next start would
    // show it as the newest.
    if (_historyState->isDetached(chatId)) continue;
    std::vector<ChatMessage>& out = data.messages[chatId];
    for (const ChatMessage& message : messages) {
      if (_keptForStore(message)) out.push_back(message);
    }
    auto noOlder = _chats.noOlder.find(chatId);
    data.hasOlder[chatId] = noOlder == _chats.noOlder.end() || !noOlder->second;
  }
  for (const auto& [origin, mark] : _originsState->marks()) {
    if (mark) data.marks[origin] = *mark;
  }
  data.homes = _chats.homes;
  return data;
}

async::Task<void> AppState::_keepCacheSession(Account account) {
  // Without a token there is no session to bind to: the next start must not trust this copy.
  if (_api->session().token.empty()) co_return;
  Json record = Json::object();
  record["user"] = account.id;
  record["session"] = _sessionDigest();
  record["username"] = account.username;
  record["name"] = account.name;
  co_await _environment.keyValues().write(cacheSessionKey(), record.dump());
}

async::Task<void> AppState::_chainCacheWrite(std::function<async::Task<void>()> step) {
  async::Deferred<void> previous = _cache.writing;
  async::Deferred<void> done;
  _cache.writing = done;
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
  _tasks.add(run(previous, std::move(step), done));
  co_await done.wait();
}

}  // namespace plimo
