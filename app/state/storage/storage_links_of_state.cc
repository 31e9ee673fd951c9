// The state's side of the storage service: the servers, the chats' homes, the foreground, and the
// device message store with the message cache's own ways to clear one chat, clear everything and
// rebuild. Each of these works on the message store and its recorder only; the queued texts and voice
// clips live in their own files and stay.

#include <memory>
#include <optional>
#include <utility>

#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/health/connection_health.h"
#include "app/state/origins/origins_state.h"
#include "app/state/storage/storage_state.h"

namespace plimo {

class AppState::Parts::StorageSide final : public StorageLinks {
 public:
  explicit StorageSide(AppState& state) : _state(state) {}

  Api& apiOf(const std::string& origin) override { return _state._parts->originsState->apiOf(origin); }

  bool knownServer(const std::string& origin) const override {
    const std::vector<std::string>& known = _state._parts->originsState->servers();
    return std::find(known.begin(), known.end(), origin) != known.end();
  }

  std::string acceptedHome(int64_t chatId) const override {
    auto home = _state._chatsState->homes().find(chatId);
    if (home == _state._chatsState->homes().end()) return {};
    if (OriginsState::acceptedOrigin(home->second) != home->second) return {};
    return home->second;
  }

  bool foreground() const override { return _state._parts->health->foreground(); }

  DeviceStore& boundStore() override {
    _state._parts->deviceCopies->bindDeviceStore();
    return _state._parts->deviceCopies->deviceStore();
  }

  async::Task<void> clearCachedChat(int64_t chat) override {
    // The chat's row stays; its messages leave with secure deletion, so nothing of them is left in
    // the file's free pages.
    _state._parts->deviceCopies->storeRecorder().wipeChat(chat, true);
    _state._parts->deviceCopies->flushStore();
    co_return;
  }

  async::Task<void> clearCachedAll() override {
    // Reads that began before are not taken, and what the recorder still holds goes first, so the
    // emptied tables are not filled again behind the clear.
    _state._parts->deviceCopies->storeRecorder().clearAll();
    _state._parts->deviceCopies->flushStore();
    co_await _state._parts->deviceCopies->deviceStore().clearAll();
  }

  async::Task<void> rebuildCache() override { return _state._parts->deviceCopies->rebuildStore(); }

 private:
  AppState& _state;
};

std::unique_ptr<StorageLinks> AppState::_storageSide() { return std::make_unique<Parts::StorageSide>(*this); }

}  // namespace plimo
