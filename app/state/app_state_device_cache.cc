// The local message cache behind the storage screens: made once per run on the store the state binds,
// with the state's own ways to clear one chat, clear everything and rebuild. Each works on the message
// store and its recorder only; the queued texts and voice clips live in their own files and stay.

#include <memory>
#include <optional>
#include <utility>

#include "app/state/app_environment.h"
#include "app/state/app_state.h"

namespace plimo {

DeviceCache& AppState::deviceCache() {
  if (_deviceCache) return *_deviceCache;
  _bindDeviceStore();
  if (dynamic_cast<NoDeviceStore*>(_store.get()) != nullptr) {
    _deviceCache = std::make_unique<NoDeviceCache>(_environment.keyValues());
  } else {
    StoreDeviceCache::Actions actions;
    actions.clearChat = [this](int64_t chat) { return _clearCachedChat(chat); };
    actions.clearAll = [this] { return _clearCachedAll(); };
    actions.rebuild = [this] { return _rebuildCache(); };
    _deviceCache = std::make_unique<StoreDeviceCache>(_environment.keyValues(), *_store, std::move(actions));
  }
  return *_deviceCache;
}

async::Task<void> AppState::_clearCachedChat(int64_t chat) {
  // The chat's row stays; its messages leave with secure deletion, so nothing of them is left in
  // the file's free pages.
  _recorder->wipeChat(chat, true);
  _flushStore();
  co_return;
}

async::Task<void> AppState::_clearCachedAll() {
  // Reads that began before are not taken, and what the recorder still holds goes first, so the
  // emptied tables are not filled again behind the clear.
  _recorder->clearAll();
  _flushStore();
  co_await _store->clearAll();
}

async::Task<void> AppState::_rebuildCache() {
  _recorder->clearAll();
  _recorder->load({});
  std::optional<StoreBoot> boot = co_await _store->reopen();
  // A store that could not be made again stays unavailable; the screen shows why.
  if (!boot || _session.disposed || _storeArea.off) co_return;
  _storeArea.ready = true;
  _cache.storeLive = true;
  _storeOpened();
  // The fresh file knows no chat: the lists and loaded chats are read again and stored with their homes.
  _storeRebuilt();
}

}  // namespace plimo
