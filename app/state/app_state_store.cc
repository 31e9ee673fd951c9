// The device message store of the signed-in account: binding it, the start from it, its one open per
// session, the server's switch that turns it off, and what the chat lists and history pages tell its
// recorder. The recorder turns those into batches; the cache writes hand the batches over
// (app_state_cache.cc).

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/outbox/outbox.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/storage/storage_state.h"
#include "app/state/update/update_state.h"
#include "app/store/isolate_device_store.h"

namespace plimo {

// ---- Binding ----------------------------------------------------------------------------------------

bool AppState::storeOn() const { return _store->state().value() == StoreState::open && !_storeArea.off; }

bool AppState::_storeOn() { return !_session.disposed && _store->state().value() == StoreState::open; }

void AppState::_bindDeviceStore() {
  if (_storeArea.bound) return;
  _storeArea.bound = true;
  std::unique_ptr<DeviceStore> made;
  if (_storeFactory) {
    made = _storeFactory();
  } else if (dynamic_cast<FileChatCache*>(_chatCache.get()) != nullptr) {
    // Beside the JSON cache's files, in the same folder; a memory cache means a device without either.
    made = std::make_unique<IsolateDeviceStore>(_environment.folders().data / "cache", _environment.clock());
  }
  if (!made) return;
  _store = std::move(made);
  auto marksOf = [this] {
    std::map<std::string, std::optional<StoreMark>> marks;
    for (const auto& [origin, keeper] : _syncs) {
      const std::optional<SyncMark>& mark = keeper->mark();
      marks[origin] = mark ? std::optional<StoreMark>(StoreMark{mark->epoch, mark->pts}) : std::nullopt;
    }
    return marks;
  };
  _recorder = std::make_unique<StoreRecorder>(std::move(marksOf), [this] { scheduleCacheWrite(); });
  _storeListeners.push_back(_store->evictedChats().changed().connect([this](const std::vector<int64_t>& chats) {
    // The evicted history is no longer complete in the store: no older page may be written over it.
    for (int64_t chat : chats) _recorder->fenceChat(chat);
  }));
  _storeListeners.push_back(_store->diskFull().changed().connect([this](bool full) { _storeDiskFull(full); }));
  _storeListeners.push_back(_store->rebuilt().connect([this] { _storeRebuilt(); }));
  _storeListeners.push_back(_store->stopped().connect([this] { _storeStopped(); }));
}

void AppState::_storeRebuilt() {
  if (_session.disposed || _storeArea.off) return;
  if (!_storeArea.ready) {
    // Heard again once the open's answer is taken, whatever file that answer describes.
    if (_store->state().value() == StoreState::opening) _storeArea.rebuiltWhileOpening = true;
    return;
  }
  _storeArea.rebuiltWhileOpening = false;
  _recorder->emptied();
  _storeArea.unsureHomes.clear();
  if (!_session.user) return;
  // What the state showed came from the old file: each origin's list and loaded chats are read
  // again, as at a start whose store had to be made anew; a failure is retried by the origin's keeper.
  std::vector<std::string> origins = _refresher->otherOrigins();
  origins.insert(origins.begin(), "");
  for (const std::string& origin : origins) {
    _refresher->owedReload(origin);
    _syncFor(origin).retryNow();
  }
}

void AppState::_storeDiskFull(bool full) {
  if (full) _tellStoreStopped();
}

void AppState::_storeStopped() {
  if (_session.disposed || !_cache.storeLive) return;
  // The store keeps nothing more this session: the recorder's operations have nowhere to go, and
  // the JSON snapshot is written again, starting with what the state holds now.
  _cache.storeLive = false;
  _storeArea.ready = false;
  _recorder->reset();
  scheduleCacheWrite();
  _tellStoreStopped();
}

void AppState::_tellStoreStopped() {
  if (_storeArea.diskFullTold || _session.disposed) return;
  _storeArea.diskFullTold = true;
  _warnings.emit(std::string(tr("Máy gần hết chỗ trống, tin mới tạm không được lưu.")));
}

// ---- The start from the store -----------------------------------------------------------------------

async::Task<bool> AppState::_bootFromDeviceStore(uint64_t g, const std::string& token,
                                                 std::optional<int64_t> recordUser, std::optional<Json> record) {
  std::optional<std::string> off = co_await _readBounded(kStoreOffKey);
  if (!_current(g)) co_return false;
  _storeArea.off = off == "1";
  if (_storeArea.off || !recordUser || token.empty() || !record) co_return false;
  if (kit::optString(*record, "session") != _sessionDigest()) co_return false;
  _bindDeviceStore();
  _storeArea.tried = true;
  const int64_t userId = *recordUser;
  async::Task<std::optional<StoreBoot>> opening =
      _store->open(std::to_string(userId) + ".json", _api->origin.toString(), userId);
  std::optional<StoreBoot> boot = co_await std::move(opening);
  if (!_current(g) || !boot) co_return false;
  // A failed store boot leaves the store tried: the JSON chat cache carries this session.
  if (!_bootFromStore(std::move(*boot), userId, record)) co_return false;
  _session.lastUserId = userId;
  co_await _restoreLanguage();
  if (_current(g)) co_await _outbox->showPendingTexts();
  co_return true;
}

bool AppState::_bootFromStore(StoreBoot boot, int64_t accountId, const std::optional<Json>& record) {
  // Everything is read before anything changes: one damaged row leaves the state as it was.
  std::vector<ChatSummary> rows;
  std::map<int64_t, std::vector<ChatMessage>> histories;
  try {
    for (const StoreChat& chat : boot.chats) {
      if (!chat.summary || chat.chat == accountId) continue;
      rows.push_back(ChatSummary::fromJson(*chat.summary));
    }
    for (const auto& [chat, messages] : boot.newest) {
      std::vector<ChatMessage>& history = histories[chat];
      for (const Json& message : messages) history.push_back(ChatMessage::fromJson(message));
    }
  } catch (...) {
    logLine("store boot", errorTypeName(std::current_exception()));
    _tasks.add(_dropStore());
    return false;
  }

  _storeArea.ready = true;
  _cache.storeLive = true;
  _recorder->load(boot.chats);
  _storeOpened();
  _session.cacheReady = true;
  const std::string username = record ? kit::optString(*record, "username").value_or("") : "";
  const std::string name = record ? kit::optString(*record, "name").value_or("") : "";
  _setUser(Account::placeholder(accountId, username, name));

  // Restored rows are the store's own: they must not be recorded back into it.
  _recorder->setLoading(true);
  try {
    for (const ChatSummary& row : rows) {
      bots().set(row.info);
      _sawReads(row.info.id, row.read);
    }
  } catch (...) {
    _recorder->setLoading(false);
    throw;
  }
  _recorder->setLoading(false);

  _chats.chats = std::move(rows);
  _memos.clear();
  for (auto& [chat, history] : histories) {
    auto oldest = boot.reachesOldest.find(chat);
    _chats.noOlder[chat] = oldest != boot.reachesOldest.end() && oldest->second;
    _chats.history[chat] = std::move(history);
  }
  for (const auto& [chat, home] : boot.homes) _chats.homes[chat] = home;
  for (const auto& [origin, mark] : boot.marks) {
    ServerSync& keeper = _syncFor(origin);
    if (!keeper.disposed()) keeper.took(SyncMark{mark.epoch, mark.pts});
  }
  // The windows of the chats further down wait until the list shows: they only save a read when one
  // of those chats opens.
  std::vector<std::pair<int64_t, std::string>> later;
  for (size_t i = kStartWindowsAtOnce; i < boot.chats.size() && i < kStartWindows; ++i) {
    const StoreChat& chat = boot.chats[i];
    if (chat.chat != accountId && !boot.newest.contains(chat.chat)) later.emplace_back(chat.chat, chat.home);
  }
  _session.booting = false;
  notifyListeners();
  if (std::exchange(_storeArea.rebuiltWhileOpening, false)) _storeRebuilt();
  if (!later.empty()) _tasks.add(_readLaterWindows(_session.generation, std::move(later)));
  return true;
}

async::Task<void> AppState::_readLaterWindows(uint64_t g, std::vector<std::pair<int64_t, std::string>> chats) {
  // Skipped once the chat has a window of its own, is being opened, or is gone: an open reads the
  // store itself, and a live message's window merges with the store's when the chat opens.
  auto untouched = [this](int64_t chat) {
    return !_chats.history.contains(chat) && !_historyState->wasOpened(chat) && !_historyState->isDetached(chat) &&
           _rowOf(chat) != nullptr;
  };
  bool filled = false;
  for (const auto& [chat, home] : chats) {
    if (!_current(g) || !_storeOn()) break;
    if (!untouched(chat)) continue;
    std::optional<StoreWindow> window;
    try {
      window = co_await _store->openNewest(chat, home);
    } catch (...) {
      // A closed or failing store: the chats read it when they open.
      break;
    }
    if (!_current(g) || !window || !untouched(chat)) continue;
    std::vector<ChatMessage> messages;
    try {
      messages = _historyState->fromStore(chat, *window);
    } catch (...) {
      logLine("store read", errorTypeName(std::current_exception()));
      continue;
    }
    _chats.history[chat] = std::move(messages);
    _chats.noOlder[chat] = window->reachesOldest;
    filled = true;
  }
  if (filled && _current(g)) notifyListeners();
}

// ---- Opening after the entry ------------------------------------------------------------------------

async::Task<void> AppState::_openStore() {
  if (_storeArea.off || _storeArea.tried || !_session.user) co_return;
  _bindDeviceStore();
  _storeArea.tried = true;
  const uint64_t g = _session.generation;
  // A JSON snapshot or session record still being written finishes first: never both for a session.
  async::Deferred<void> writes = _cache.writing;
  co_await writes.wait();
  if (!_current(g) || _storeArea.off || !_session.user) co_return;
  const Account account = *_session.user;
  async::Task<std::optional<StoreBoot>> opening =
      _store->open(std::to_string(account.id) + ".json", _api->origin.toString(), account.id);
  std::optional<StoreBoot> boot = co_await std::move(opening);
  if (!_current(g) || !boot) co_return;
  if (_storeArea.off) {
    co_await _dropStore();
    co_return;
  }
  _storeArea.ready = true;
  _cache.storeLive = true;
  // The rows and messages stay in the store: the chat list comes from the server after an entry, and
  // histories are read when a chat opens.
  _recorder->load(boot->chats);
  _bindStore(account);
  _storeOpened();
  if (std::exchange(_storeArea.rebuiltWhileOpening, false)) _storeRebuilt();
}

void AppState::_storeOpened() {
  _tasks.add(_applyStoreLimit());
  scheduleCacheWrite();
}

async::Task<void> AppState::_applyStoreLimit() {
  std::optional<std::string> text = co_await _readBounded(kStoreLimitKey);
  if (_session.disposed) co_return;
  try {
    co_await _store->setLimit(storeLimitFrom(text));
  } catch (...) {
    logLine("store limit", errorTypeName(std::current_exception()));
  }
}

async::Task<void> AppState::_dropStore() {
  try {
    co_await _store->drop();
  } catch (...) {
    logLine("store drop", errorTypeName(std::current_exception()));
  }
}

// ---- The server's switch ----------------------------------------------------------------------------

void AppState::sawStoreFlag(const Account& account) {
  const bool off = account.features.flag("device_store_off");
  if (off == _storeArea.off) return;
  _storeArea.off = off;
  auto keep = [](LocalStore& values, bool off) -> async::Task<void> {
    try {
      co_await values.write(kStoreOffKey, off ? "1" : "");
    } catch (...) {
      logLine("store flag", errorTypeName(std::current_exception()));
    }
  };
  _tasks.add(keep(_environment.keyValues(), off));
  if (off) {
    _recorder->reset();
    _storeArea.tried = false;
    _storeArea.ready = false;
    _cache.storeLive = false;
    _tasks.add(_dropStore());
    // The JSON chat cache takes over at once.
    scheduleCacheWrite();
  } else if (_session.cacheReady) {
    _tasks.add(_openStore());
  }
}

// ---- Flushes ----------------------------------------------------------------------------------------

bool AppState::_sendStoreBatch() {
  if (!storeOn()) {
    // An opening store keeps the recorder's operations; its opening schedules the next write.
    if (_store->state().value() == StoreState::opening && !_storeArea.off) return true;
    // The JSON snapshot carries everything: what the recorder holds is not wanted.
    _chats.changedRows.clear();
    _chats.homesChanged = false;
    (void)_recorder->take(static_cast<int64_t>(_session.generation));
    return false;
  }
  _cacheTimer.stop();
  if (!_session.cacheReady || !_session.user || _session.disposed) return true;
  _bindStore(*_session.user);
  _recordSummaries();
  if (std::optional<StoreBatch> batch = _recorder->take(static_cast<int64_t>(_session.generation))) {
    _store->send(std::move(*batch));
  }
  return true;
}

void AppState::_bindStore(const Account& account) {
  std::string digest = _sessionDigest();
  if (digest == _storeArea.boundDigest) return;
  _storeArea.boundDigest = std::move(digest);
  const uint64_t g = _session.generation;
  auto link = [this, g, account]() -> async::Task<void> {
    if (!_current(g) || !_session.cacheReady) co_return;
    co_await _keepCacheSession(account);
  };
  _tasks.add(_chainCacheWrite(std::move(link)));
}

async::Task<void> AppState::_checkpointStore() {
  try {
    co_await _store->checkpoint();
  } catch (...) {
    logLine("store checkpoint", errorTypeName(std::current_exception()));
  }
}

// ---- Sign-out and disposal ----------------------------------------------------------------------------

void AppState::_forgetStore() {
  _recorder->reset();
  _storeArea.tried = false;
  _storeArea.ready = false;
  _storeArea.boundDigest.reset();
  _storeArea.diskFullTold = false;
  _storeArea.unsureHomes.clear();
  _storeArea.rebuiltWhileOpening = false;
  _cache.storeLive = false;
  _storageState->forget();
}

void AppState::_stopStoreAreas() {
  for (sigc::connection& listener : _storeListeners) listener.disconnect();
  _storeListeners.clear();
  _updateState->stopChecks();
  _storageState->stop();
}

// ---- Chat lists and pages -------------------------------------------------------------------------

void AppState::storeLists(const std::map<std::string, std::optional<ChatsWithMark>>& results,
                          const std::map<int64_t, std::set<std::string>>& listedBy, const std::vector<int64_t>& vanished,
                          bool full, const std::vector<ChatSummary>& rows) {
  if (!storeOn()) return;
  auto answered = [&](const std::string& origin) {
    auto found = results.find(origin);
    return found != results.end() && found->second.has_value();
  };
  bool everyAnswered = true;
  for (const auto& [origin, answer] : results) everyAnswered = everyAnswered && answer.has_value();
  if (full && everyAnswered) _storeArea.unsureHomes.clear();
  for (const auto& [chat, origins] : listedBy) {
    if (origins.size() > 1) _storeArea.unsureHomes.insert(chat);
  }
  const int64_t own = _session.user ? _session.user->id : 0;
  for (const auto& [chat, origins] : listedBy) {
    if (chat == own) continue;
    // "" when the home server listed it, else the one origin that did, else none.
    std::optional<std::string> single;
    if (origins.contains("")) {
      single = "";
    } else if (origins.size() == 1) {
      single = *origins.begin();
    }
    if (std::optional<std::string> stored = _recorder->storeHome(chat)) {
      if (!answered(*stored)) {
        if (!origins.contains(*stored)) _storeArea.unsureHomes.insert(chat);
      } else if (single && *single != *stored) {
        _recorder->confirmHome(chat, *single);
      }
      continue;
    }
    if (!answered("") || !single) continue;
    const int64_t id = chat;
    auto row = std::find_if(rows.begin(), rows.end(), [id](const ChatSummary& r) { return r.info.id == id; });
    if (row == rows.end()) continue;
    _recorder->chatRow(chat, storeSortDate(*row), row->toJson(), *single);
    // The next flush records the row as the state holds it then.
    _summaryChanged(chat);
  }
  for (int64_t chat : vanished) {
    if (chat == own) continue;
    std::optional<std::string> stored = _recorder->storeHome(chat);
    if (stored && answered(*stored)) _recorder->dropChat(chat);
  }
}

bool AppState::differenceOwns(const std::string& origin, int64_t chat) const {
  if (isGroupChat(chat)) return origin.empty();
  auto home = _chats.homes.find(chat);
  const bool listed = _chats.chats.find(chat) != nullptr;
  if (home == _chats.homes.end() && !listed) return true;
  return (home == _chats.homes.end() ? std::string() : home->second) == origin;
}

void AppState::confirmStoreHome(int64_t chat, const std::string& origin) {
  if (!storeOn() || _storeArea.unsureHomes.contains(chat)) return;
  if (_recorder->storeHome(chat)) _recorder->confirmHome(chat, origin);
}

}  // namespace plimo
