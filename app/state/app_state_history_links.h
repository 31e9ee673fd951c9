#pragma once

// The state's side of the history windows' links: the windows and their marks in the chat map, the
// rows, reads and profiles of the chats, the device store, the chats' servers, and the messages the
// sending side still holds. Only app_state_session.cc includes this, where the state makes its
// history service.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

class AppState::Parts::HistoryBridge final : public HistoryLinks {
 public:
  explicit HistoryBridge(AppState& state) : _state(state) {}

  std::map<int64_t, std::vector<ChatMessage>>& windows() override { return _state._chatsState->windows(); }
  std::map<int64_t, bool>& noOlder() override { return _state._chatsState->noOlder(); }
  void windowsChanged() override { _state.owe(_state._coreChanges); }
  const std::map<int64_t, int64_t>& unreadCounts() const override { return _state._chatsState->unread(); }
  const std::map<int64_t, int64_t>& readIds() const override { return _state._chatsState->readIds(); }
  const BotInfo* botOf(int64_t chat) const override { return _state._chatsState->bots().find(chat); }
  void setBot(const BotInfo& profile) override { _state.chatsState().bots().set(profile); }
  void tookPageProfile(int64_t chat, const BotInfo& answered) override { _state._parts->peopleState->tookPageProfile(chat, answered); }
  void refreshPerson(int64_t chat) override { _state._parts->peopleState->refreshPerson(chat); }
  const ChatSummary* rowOf(int64_t chat) const override { return _state.chatsState()._rowOf(chat); }
  std::optional<ChatMessage> listedLast(int64_t chat) const override {
    if (_state.isSaved(chat)) return _state._chatsState->savedInfo() ? _state._chatsState->savedInfo()->lastMessage : std::nullopt;
    const ChatSummary* row = _state.chatsState()._rowOf(chat);
    return row ? row->lastMessage : std::nullopt;
  }
  bool isSaved(int64_t chat) const override { return _state.isSaved(chat); }
  bool signedIn() const override { return _state.user() != nullptr; }
  std::string homeOf(int64_t chat) const override { return _state._parts->originsState->homeOf(chat); }
  Api& apiAt(const std::string& origin) override { return _state._parts->originsState->apiOf(origin); }
  void watch(const std::string& origin) override { _state._parts->originsState->watch(origin); }
  bool followsLive(const std::string& origin) const override {
    const ServerSync* sync = _state._parts->originsState->keeperOf(origin);
    return sync != nullptr && sync->mark() && !sync->unsupported();
  }
  bool storeOn() override { return _state._parts->deviceCopies->storeOpen(); }
  DeviceStore& store() override { return _state._parts->deviceCopies->deviceStore(); }
  StoreRecorder& recorder() override { return _state._parts->deviceCopies->storeRecorder(); }
  bool unsureHome(int64_t chat) const override { return _state._parts->deviceCopies->unsureHomes().contains(chat); }
  void addHeld(int64_t chat, std::vector<ChatMessage>& window) override;
  void acknowledgePage(int64_t chat, const std::vector<ChatMessage>& page) override {
    _state._parts->outbox->acknowledgePage(chat, page);
  }
  std::optional<int64_t> clearPendingUpTo(int64_t chat) const override {
    return _state._parts->deletesState->clearPendingUpTo(chat);
  }
  void clearChatLocal(int64_t chat, int64_t upTo) override { _state._parts->deletesState->_clearChatLocal(chat, upTo); }
  void sawReads(int64_t chat, const ReadState& reads) override { _state.chatsState()._sawReads(chat, reads); }
  void requestOpen(int64_t chat) override { _state._parts->homeSections->requestOpen(chat); }
  void scheduleCacheWrite() override { _state._parts->deviceCopies->scheduleCacheWrite(); }
  async::Task<void> openQuietly(int64_t chat) override { return _state._openQuietly(chat); }

 private:
  AppState& _state;
};

// The client id as the server echoes it back: ':' cannot travel in it.
// Appends to `window` the chat's messages the sending side holds (staged texts and files, sends in
// flight or waiting for their echo, unsent voice messages) that `window` does not show yet. The
// window of a chat can be dropped and rebuilt while they wait, and only the sending side still knows
// them. A held message whose client id a delivered message of `window` carries is that message's
// stale copy and stays out.
inline void AppState::Parts::HistoryBridge::addHeld(int64_t chat, std::vector<ChatMessage>& window) {
  const Outbox& sends = *_state._parts->outbox;
  const std::map<std::string, ChatMessage>& voice = _state._parts->voiceOutbox->stagedVoice();
  std::set<int64_t> shown;
  std::set<std::string> delivered;
  for (const ChatMessage& message : window) {
    if (message.pending) {
      shown.insert(message.id);
    } else if (message.clientId) {
      delivered.insert(*message.clientId);
    }
  }
  auto take = [&](const ChatMessage& message, const std::optional<std::string>& clientId) {
    if (message.botId != chat || !message.pending) return;
    if (clientId && (delivered.contains(*clientId) || delivered.contains(Api::wireClientId(*clientId)))) return;
    if (shown.insert(message.id).second) window.push_back(message);
  };
  for (const auto& [id, message] : sends.staged()) take(message, std::nullopt);
  for (const auto& [id, send] : sends.pendingSends()) {
    if (send->chatId != chat || send->settled) continue;
    auto staged = std::find_if(send->staged.begin(), send->staged.end(),
                               [id = id](const ChatMessage& m) { return m.id == id; });
    if (staged != send->staged.end()) take(*staged, send->clientId);
  }
  for (const auto& [id, message] : sends.sendingNow()) {
    // The window shows the staged copy as it was put on screen, without the id it goes out with.
    ChatMessage shownCopy = message;
    shownCopy.clientId.reset();
    take(shownCopy, message.clientId);
  }
  for (const auto& [clientId, message] : voice) take(message, clientId);
}

}  // namespace plimo
