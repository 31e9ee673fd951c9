// The device message store of the signed-in account: binding it, the start from it, its one open per
// session, the server's switch that turns it off, and what the chat lists and history pages tell its
// recorder. The recorder turns those into batches; the cache writes hand the batches over
// (cache_writes.cc).

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/copies/device_copies.h"

#include "app/api/api.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/localstores/local_store.h"
#include "app/records/chats_with_mark.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/outbox/outbox.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/storage/storage_state.h"
#include "app/state/update/update_state.h"
#include "app/store/isolate_device_store.h"
#include "app/store/store_errors.h"
#include "app/store/store_results.h"

namespace plimo {

DeviceCopies::DeviceCopies(StateLife& life, DeviceCopiesLinks& links, Api& home, async::Clock& clock,
                           LocalStore& values, ChatCache& chatCache, HistoryState& history,
                           std::filesystem::path storeFolder,
                           std::function<std::unique_ptr<DeviceStore>()> storeFactory)
    : _life(life),
      _links(links),
      _home(home),
      _clock(clock),
      _values(values),
      _chatCache(chatCache),
      _history(history),
      _storeFolder(std::move(storeFolder)),
      _storeFactory(std::move(storeFactory)),
      _cacheTimer(clock) {}

// ---- Binding ----------------------------------------------------------------------------------------

bool DeviceCopies::storeOn() const { return _store->state().value() == StoreState::open && !_off; }

bool DeviceCopies::storeOpen() const { return !_life.disposed() && _store->state().value() == StoreState::open; }

void DeviceCopies::bindDeviceStore() {
  if (_bound) return;
  _bound = true;
  std::unique_ptr<DeviceStore> made;
  if (_storeFactory) {
    made = _storeFactory();
  } else if (dynamic_cast<FileChatCache*>(&_chatCache) != nullptr) {
    // Beside the JSON cache's files, in the same folder; a memory cache means a device without either.
    made = std::make_unique<IsolateDeviceStore>(_storeFolder, _clock);
  }
  if (!made) return;
  _store = std::move(made);
  auto marksOf = [this] { return _links.storeMarks(); };
  _recorder = std::make_unique<StoreRecorder>(std::move(marksOf), [this] { scheduleCacheWrite(); });
  _storeListeners.push_back(_store->evictedChats().changed().connect([this](const std::vector<int64_t>& chats) {
    // The evicted history is no longer complete in the store: no older page may be written over it.
    for (int64_t chat : chats) _recorder->fenceChat(chat);
  }));
  _storeListeners.push_back(_store->diskFull().changed().connect([this](bool full) { _storeDiskFull(full); }));
  _storeListeners.push_back(_store->rebuilt().connect([this] { _storeRebuilt(); }));
  _storeListeners.push_back(_store->stopped().connect([this] { _storeStopped(); }));
}

void DeviceCopies::_storeRebuilt() {
  if (_life.disposed() || _off) return;
  if (!_ready) {
    // Heard again once the open's answer is taken, whatever file that answer describes.
    if (_store->state().value() == StoreState::opening) _rebuiltWhileOpening = true;
    return;
  }
  _rebuiltWhileOpening = false;
  _recorder->emptied();
  _unsureHomes.clear();
  if (!_links.user()) return;
  // What the state showed came from the old file: each origin's list and loaded chats are read
  // again, as at a start whose store had to be made anew; a failure is retried by the origin's keeper.
  _links.reloadEveryOrigin();
}

void DeviceCopies::_storeDiskFull(bool full) {
  if (full) _tellStoreStopped();
}

void DeviceCopies::_storeStopped() {
  if (_life.disposed() || !_storeLive) return;
  // The store keeps nothing more this session: the recorder's operations have nowhere to go, and
  // the JSON snapshot is written again, starting with what the state holds now.
  _storeLive = false;
  _ready = false;
  _recorder->reset();
  scheduleCacheWrite();
  _tellStoreStopped();
}

void DeviceCopies::_tellStoreStopped() {
  if (_diskFullTold || _life.disposed()) return;
  _diskFullTold = true;
  _links.warn(std::string(tr("Máy gần hết chỗ trống, tin mới tạm không được lưu.")));
}

// ---- The start from the store -----------------------------------------------------------------------

async::Task<bool> DeviceCopies::bootFromDeviceStore(uint64_t g, const std::string& token,
                                                    std::optional<int64_t> recordUser, std::optional<Json> record) {
  std::optional<std::string> off = co_await _links.readBounded(kStoreOffKey);
  if (!_life.current(g)) co_return false;
  _off = off == "1";
  if (_off || !recordUser || token.empty() || !record) co_return false;
  if (kit::optString(*record, "session") != _links.sessionDigest()) co_return false;
  bindDeviceStore();
  _tried = true;
  const int64_t userId = *recordUser;
  async::Task<std::optional<StoreBoot>> opening =
      _store->open(std::to_string(userId) + ".json", _home.origin.toString(), userId);
  std::optional<StoreBoot> boot = co_await std::move(opening);
  if (!_life.current(g) || !boot) co_return false;
  // A failed store boot leaves the store tried: the JSON chat cache carries this session.
  if (!_bootFromStore(std::move(*boot), userId, record)) co_return false;
  co_await _links.afterStoreBoot(g, userId);
  co_return true;
}

bool DeviceCopies::_bootFromStore(StoreBoot boot, int64_t accountId, const std::optional<Json>& record) {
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
    _life.tasks().add(_dropStore());
    return false;
  }

  _ready = true;
  _storeLive = true;
  _recorder->load(boot.chats);
  _storeOpened();
  const std::string username = record ? kit::optString(*record, "username").value_or("") : "";
  const std::string name = record ? kit::optString(*record, "name").value_or("") : "";
  _links.restoreSession(accountId, username, name);

  // Restored rows are the store's own: they must not be recorded back into it.
  _recorder->setLoading(true);
  try {
    _links.restoreProfiles(rows);
  } catch (...) {
    _recorder->setLoading(false);
    throw;
  }
  _recorder->setLoading(false);

  _links.restoreChats(std::move(rows), std::move(histories), boot);
  // The windows of the chats further down wait until the list shows: they only save a read when one
  // of those chats opens.
  std::vector<std::pair<int64_t, std::string>> later;
  for (size_t i = kStartWindowsAtOnce; i < boot.chats.size() && i < kStartWindows; ++i) {
    const StoreChat& chat = boot.chats[i];
    if (chat.chat != accountId && !boot.newest.contains(chat.chat)) later.emplace_back(chat.chat, chat.home);
  }
  _links.endBoot();
  if (std::exchange(_rebuiltWhileOpening, false)) _storeRebuilt();
  if (!later.empty()) _life.tasks().add(_readLaterWindows(_life.generation(), std::move(later)));
  return true;
}

async::Task<void> DeviceCopies::_readLaterWindows(uint64_t g, std::vector<std::pair<int64_t, std::string>> chats) {
  // Skipped once the chat has a window of its own, is being opened, or is gone: an open reads the
  // store itself, and a live message's window merges with the store's when the chat opens.
  auto untouched = [this](int64_t chat) { return _links.windowUntouched(chat); };
  bool filled = false;
  for (const auto& [chat, home] : chats) {
    if (!_life.current(g) || !storeOpen()) break;
    if (!untouched(chat)) continue;
    std::optional<StoreWindow> window;
    try {
      window = co_await _store->openNewest(chat, home);
    } catch (...) {
      // A closed or failing store: the chats read it when they open.
      break;
    }
    if (!_life.current(g) || !window || !untouched(chat)) continue;
    std::vector<ChatMessage> messages;
    try {
      messages = _history.fromStore(chat, *window);
    } catch (...) {
      logLine("store read", errorTypeName(std::current_exception()));
      continue;
    }
    _links.restoreWindow(chat, std::move(messages), window->reachesOldest);
    filled = true;
  }
  if (filled && _life.current(g)) _links.windowsRestored();
}

// ---- Opening after the entry ------------------------------------------------------------------------

async::Task<void> DeviceCopies::openStore() {
  if (_off || _tried || !_links.user()) co_return;
  bindDeviceStore();
  _tried = true;
  const uint64_t g = _life.generation();
  // A JSON snapshot or session record still being written finishes first: never both for a session.
  async::Deferred<void> writes = _writing;
  co_await writes.wait();
  if (!_life.current(g) || _off || !_links.user()) co_return;
  const Account account = *_links.user();
  async::Task<std::optional<StoreBoot>> opening =
      _store->open(std::to_string(account.id) + ".json", _home.origin.toString(), account.id);
  std::optional<StoreBoot> boot = co_await std::move(opening);
  if (!_life.current(g) || !boot) co_return;
  if (_off) {
    co_await _dropStore();
    co_return;
  }
  _ready = true;
  _storeLive = true;
  // The rows and messages stay in the store: the chat list comes from the server after an entry, and
  // histories are read when a chat opens.
  _recorder->load(boot->chats);
  _bindStore(account);
  _storeOpened();
  if (std::exchange(_rebuiltWhileOpening, false)) _storeRebuilt();
}

async::Task<void> DeviceCopies::rebuildStore() {
  _recorder->clearAll();
  _recorder->load({});
  std::optional<StoreBoot> boot = co_await _store->reopen();
  // A store that could not be made again stays unavailable; the screen shows why.
  if (!boot || _life.disposed() || _off) co_return;
  _ready = true;
  _storeLive = true;
  _storeOpened();
  // The fresh file knows no chat: the lists and loaded chats are read again and stored with their homes.
  _storeRebuilt();
}

void DeviceCopies::_storeOpened() {
  _life.tasks().add(_applyStoreLimit());
  scheduleCacheWrite();
}

async::Task<void> DeviceCopies::_applyStoreLimit() {
  std::optional<std::string> text = co_await _links.readBounded(kStoreLimitKey);
  if (_life.disposed()) co_return;
  try {
    co_await _store->setLimit(storeLimitFrom(text));
  } catch (...) {
    logLine("store limit", errorTypeName(std::current_exception()));
  }
}

async::Task<void> DeviceCopies::_dropStore() {
  try {
    co_await _store->drop();
  } catch (...) {
    logLine("store drop", errorTypeName(std::current_exception()));
  }
}

// ---- The server's switch ----------------------------------------------------------------------------

void DeviceCopies::sawStoreFlag(const Account& account) {
  const bool off = account.features.flag("device_store_off");
  if (off == _off) return;
  _off = off;
  auto keep = [](LocalStore& values, bool off) -> async::Task<void> {
    try {
      co_await values.write(kStoreOffKey, off ? "1" : "");
    } catch (...) {
      logLine("store flag", errorTypeName(std::current_exception()));
    }
  };
  _life.tasks().add(keep(_values, off));
  if (off) {
    _recorder->reset();
    _tried = false;
    _ready = false;
    _storeLive = false;
    _life.tasks().add(_dropStore());
    // The JSON chat cache takes over at once.
    scheduleCacheWrite();
  } else if (_links.cacheReady()) {
    _life.tasks().add(openStore());
  }
}

// ---- Flushes ----------------------------------------------------------------------------------------

bool DeviceCopies::_sendStoreBatch() {
  if (!storeOn()) {
    // An opening store keeps the recorder's operations; its opening schedules the next write.
    if (_store->state().value() == StoreState::opening && !_off) return true;
    // The JSON snapshot carries everything: what the recorder holds is not wanted.
    _links.dropChangedRows();
    (void)_recorder->take(static_cast<int64_t>(_life.generation()));
    return false;
  }
  _cacheTimer.stop();
  if (!_links.cacheReady() || !_links.user() || _life.disposed()) return true;
  _bindStore(*_links.user());
  _links.recordSummaries();
  if (std::optional<StoreBatch> batch = _recorder->take(static_cast<int64_t>(_life.generation()))) {
    _store->send(std::move(*batch));
  }
  return true;
}

void DeviceCopies::_bindStore(const Account& account) {
  std::string digest = _links.sessionDigest();
  if (digest == _boundDigest) return;
  _boundDigest = std::move(digest);
  const uint64_t g = _life.generation();
  auto link = [this, g, account]() -> async::Task<void> {
    if (!_life.current(g) || !_links.cacheReady()) co_return;
    co_await _keepCacheSession(account);
  };
  _life.tasks().add(_chainCacheWrite(std::move(link)));
}

async::Task<void> DeviceCopies::_checkpointStore() {
  try {
    co_await _store->checkpoint();
  } catch (...) {
    logLine("store checkpoint", errorTypeName(std::current_exception()));
  }
}

// ---- Sign-out and disposal ----------------------------------------------------------------------------

void DeviceCopies::forgetStore() {
  _cacheTimer.stop();
  _recorder->reset();
  _tried = false;
  _ready = false;
  _boundDigest.reset();
  _diskFullTold = false;
  _unsureHomes.clear();
  _rebuiltWhileOpening = false;
  _storeLive = false;
}

void DeviceCopies::stopStore() {
  _cacheTimer.stop();
  for (sigc::connection& listener : _storeListeners) listener.disconnect();
  _storeListeners.clear();
}

// ---- Chat lists and pages -------------------------------------------------------------------------

void DeviceCopies::storeLists(const std::map<std::string, std::optional<ChatsWithMark>>& results,
                          const std::map<int64_t, std::set<std::string>>& listedBy, const std::vector<int64_t>& vanished,
                          bool full, const std::vector<ChatSummary>& rows) {
  if (!storeOn()) return;
  auto answered = [&](const std::string& origin) {
    auto found = results.find(origin);
    return found != results.end() && found->second.has_value();
  };
  bool everyAnswered = true;
  for (const auto& [origin, answer] : results) everyAnswered = everyAnswered && answer.has_value();
  if (full && everyAnswered) _unsureHomes.clear();
  for (const auto& [chat, origins] : listedBy) {
    if (origins.size() > 1) _unsureHomes.insert(chat);
  }
  const int64_t own = _links.user() ? _links.user()->id : 0;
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
        if (!origins.contains(*stored)) _unsureHomes.insert(chat);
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
    _links.summaryChanged(chat);
  }
  for (int64_t chat : vanished) {
    if (chat == own) continue;
    std::optional<std::string> stored = _recorder->storeHome(chat);
    if (stored && answered(*stored)) _recorder->dropChat(chat);
  }
}

void DeviceCopies::confirmStoreHome(int64_t chat, const std::string& origin) {
  if (!storeOn() || _unsureHomes.contains(chat)) return;
  if (_recorder->storeHome(chat)) _recorder->confirmHome(chat, origin);
}

}  // namespace plimo
