/*
 * Connects the live event dispatch to the chats, deletions, refresher, device copies and account
 * preferences of one AppState. Edits, read marks and upserts first owe the core listeners a notice
 * and then go to the chats state. Deletions and clearings go to the deletions state, and draft and
 * preference frames to the account preferences. Nothing is kept here but the reference to the
 * state, so answers follow the parts as they are at each call.
 */
#pragma once

// The state's side of the live event dispatch: what LiveEvents reaches of the areas still inside
// AppState. Every change it makes to the chats, their rows or their windows is owed to the core's
// listeners. Only the file that makes the state includes it.

#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/events/live_events.h"
#include "app/state/origins/origins_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/sections/home_sections.h"

namespace plimo {

class AppState::Parts::LiveEventsSide final : public LiveEventsLinks {
 public:
  explicit LiveEventsSide(AppState& state) : _state(state) {}

  const Account* user() const override { return _state.user(); }
  // The keeper is the live one for that origin and may already be disposed; the restore from the
  // store asks disposed() before it hands over a mark.
  ServerSync& syncFor(const std::string& origin) override { return _state._parts->originsState->syncFor(origin); }
  // The same ownership test a difference goes through, so a frame and a difference agree on which
  // server may change a chat.
  bool owns(const std::string& origin, int64_t chat) const override { return _state.chatsState().differenceOwns(origin, chat); }
  bool knownServer(const std::string& origin) const override { return _state._parts->originsState->knownServer(origin); }
  void refreshSoon(const std::string& origin) override { _state._parts->refresher->refreshSoon(origin); }

  // A profile or a row is enough. A chat whose row was dropped still counts as known while its
  // profile is kept.
  bool hasChat(int64_t chat) const override {
    return _state._chatsState->bots().containsKey(chat) || _state.chatsState()._rowOf(chat) != nullptr;
  }
  const BotInfo* profile(int64_t chat) const override { return _state._chatsState->bots().find(chat); }
  bool isSaved(int64_t chat) const override { return _state.isSaved(chat); }
  bool isMuted(int64_t chat) const override { return _state._parts->homeSections->isMuted(chat); }
  bool peopleQuiet(int64_t chat) const override { return _state._parts->homeSections->_peopleQuiet(chat); }
  bool readReceiptsOn() const override { return _state._chatsState->readReceiptsOn(); }
  const std::map<int64_t, int64_t>& unreadCounts() const override { return _state.chatsState().unreadCounts(); }
  // Null means no window is loaded, while a loaded window without messages gives a pointer to an
  // empty vector. The lookup uses find because operator[] would create an entry, and a window
  // restored from the store is only taken for a chat that has none. The pointer reaches into the
  // state's map, so it must not be kept past a step that may drop the window.
  std::vector<ChatMessage>* window(int64_t chat) override {
    auto found = _state._chatsState->windows().find(chat);
    return found == _state._chatsState->windows().end() ? nullptr : &found->second;
  }
  void chatEdited(int64_t chat) override {
    _core();
    _state.chatsState()._chatEdited(chat);
  }
  void sawReads(int64_t chat, const ReadState& reads) override {
    _core();
    _state.chatsState()._sawReads(chat, reads);
  }
  void upsert(const ChatMessage& message, bool isEdit, const std::string& origin) override {
    _core();
    _state.chatsState()._upsert(message, isEdit, origin);
  }
  void markFilesGone(const std::vector<std::string>& fileIds, const std::function<bool(int64_t)>& inChat) override {
    _state.chatsState()._markFilesGone(fileIds, inChat);
  }
  void scheduleCacheWrite() override { _state._parts->deviceCopies->scheduleCacheWrite(); }
  StoreRecorder& recorder() override { return _state._parts->deviceCopies->storeRecorder(); }
  // The origin is taken by value and moved on, because the task can outlive the string the caller
  // passed.
  async::Task<void> reloadPersonChat(int64_t chat, std::string origin) override {
    return _state._parts->refresher->reloadPersonChat(chat, std::move(origin));
  }
  // The same notifier that _core() owes, for changes the dispatch makes directly, such as through
  // the pointer from window().
  AreaNotifier& coreChanges() override { return _state._coreChanges; }

  bool deletedMeanwhile(int64_t chat, int64_t id) override {
    return _state._parts->deletesState->_leftToRequest(chat, id);
  }
  void applyDeleted(int64_t chat, const std::vector<int64_t>& ids, const std::string& origin) override {
    _state._parts->deletesState->_applyDeleted(chat, ids, origin);
  }
  // An empty unread is passed on as empty, not as zero, so the deletions can tell a missing count
  // from a count of none.
  void sawMessageDeleted(int64_t chat, int64_t id, const std::string& origin, std::optional<int64_t> unread) override {
    _state._parts->deletesState->_sawMessageDeleted(chat, id, origin, unread);
  }
  int64_t clearedUpTo(int64_t chat) const override { return _state._parts->deletesState->clearedUpTo(chat); }
  void sawChatCleared(int64_t chat, int64_t upTo, std::optional<int64_t> unread) override {
    _state._parts->deletesState->_sawChatCleared(chat, upTo, unread);
  }

  // A reference into the current preferences: a value to compare across a prefsFrame call has to
  // be copied before it.
  const UserSettings& serverSettings() const override { return _state._parts->accountPrefs->prefs().settings; }
  void draftFrame(const Json& frame) override { _state._parts->accountPrefs->onDraftFrame(frame); }
  void prefsFrame(const Json& frame) override { _state._parts->accountPrefs->onPrefsFrame(frame); }
  // True while at least one draft still waits for its server's confirmation, so the dispatch can
  // ask before it starts sendOwedDrafts.
  bool draftsOwed() const override { return !_state._parts->accountPrefs->owedDrafts().empty(); }
  async::Task<void> sendOwedDrafts() override { return _state._parts->accountPrefs->_sendOwed(true, true); }
  // Unlike the draft and preference frames, this one is handled by AppState itself.
  void shareFrame(const Json& frame) override { _state._onShareFrame(frame); }

 private:
  // Called ahead of the forwarded change in chatEdited, sawReads and upsert; a new method here
  // that changes rows or windows needs it too.
  void _core() { _state.owe(_state._coreChanges); }

  AppState& _state;
};

}  // namespace plimo
