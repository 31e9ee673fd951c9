/*
 * Answers the outbox's questions about accounts, chats, consents and settings, and carries its
 * changes to the service that holds the data. Overrides that change chat rows, windows or their
 * stored homes call _core() first and then pass the change on; plain questions and requests that
 * another service handles skip it. File work goes to the file outbox, so one send can pass through
 * both outboxes.
 */
#pragma once

// The state's side of the outbox: what Outbox reaches of the areas still inside AppState. Every
// change it makes to the chats or their windows is owed to the core's listeners. Only the file that
// makes the state includes it.

#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/app_state_internal.h"
#include "app/state/events/live_events.h"
#include "app/state/files/file_outbox.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/session/session_steps.h"

namespace plimo {

// Parts declares the file outbox below the outbox, so it is destroyed first: the file calls are
// for a running state, not for the outbox's own destruction.
class AppState::Parts::OutboxSide final : public OutboxLinks {
 public:
  explicit OutboxSide(AppState& state) : _state(state) {}

  std::optional<int64_t> account() const override { return signedInId(_state); }
  // Kept apart from account(), so the outbox can tell a stored session still waiting for the
  // server from a signed-in one.
  std::optional<int64_t> awaitingAccount() const override { return _state._sessionSteps->awaitingAccountId(); }

  bool hasRow(int64_t chat) const override { return _state.chatsState()._rowOf(chat) != nullptr; }
  // The debt to the listeners is entered before the change, so it stands even if the change throws
  // halfway.
  void upsert(const ChatMessage& message, bool isEdit, const std::optional<std::string>& origin) override {
    _core();
    _state.chatsState()._upsert(message, isEdit, origin);
  }
  void drop(const ChatMessage& message) override {
    _core();
    _state.chatsState()._drop(message);
  }
  void sent(const ChatMessage& message, std::optional<std::string> origin) override {
    _core();
    _state.chatsState()._sent(message, std::move(origin));
  }
  void sawReads(int64_t chat, const ReadState& reads) override {
    _core();
    _state.chatsState()._sawReads(chat, reads);
  }
  bool detached(int64_t chat) const override { return _state._parts->historyState->isDetached(chat); }
  // Indexing adds an empty window for a chat that has none, so merely asking changes the map. Use
  // windowIfHeld to find out whether a window exists: it returns null and adds nothing.
  const std::vector<ChatMessage>& window(int64_t chat) override { return _state._chatsState->windows()[chat]; }
  const std::vector<ChatMessage>* windowIfHeld(int64_t chat) const override {
    auto window = _state._chatsState->windows().find(chat);
    return window == _state._chatsState->windows().end() ? nullptr : &window->second;
  }
  // Only marks the chat as opened; unlike openChat it returns no task to wait for.
  void keepFresh(int64_t chat) override {
    _core();
    _state._parts->historyState->markOpened(chat);
  }
  async::Task<void> openChat(int64_t chat, bool reload) override { return _state._parts->historyState->openChat(chat, reload); }
  void confirmStoreHome(int64_t chat, const std::string& origin) override {
    _core();
    _state._parts->deviceCopies->confirmStoreHome(chat, origin);
  }

  std::string homeOf(int64_t chat) const override { return _state._parts->originsState->homeOf(chat); }
  ServerSync& syncFor(const std::string& origin) override { return _state._parts->originsState->syncFor(origin); }
  void showError(const std::string& text) override { _state._errors.emit(text); }

  async::Task<void> boot() override { return _state.boot(); }
  async::Task<bool> consentNeeded(int64_t chat) override { return _state._parts->prefsState->consentNeeded(chat); }
  async::Task<std::vector<Member>> groupConsentNeeded(int64_t group) override {
    return _state._parts->prefsState->groupConsentNeeded(group);
  }
  void forgetConsent(int64_t chat) override { _state._parts->prefsState->forgetConsent(chat); }
  async::Task<bool> keepReply(int64_t chat, std::string reply) override {
    return _state._parts->accountPrefs->_keepReply(chat, std::move(reply));
  }
  void requestOpen(int64_t chat) override { _state._parts->homeSections->requestOpen(chat); }
  void clearNotifications(const std::vector<int64_t>& chats) override { _state._parts->historyState->clearNotifications(chats); }
  bool windowActive() const override { return _state._parts->liveEvents->windowActive(); }
  bool previews() const override { return _state._parts->accountPrefs->settings().previews; }
  // Borrowed from the chat map, and null for a chat without a profile, so check it before use and
  // look it up again after a wait.
  const BotInfo* profile(int64_t chat) const override { return _state._chatsState->bots().find(chat); }
  // Emits the notices as given. Nothing is filtered here: windowActive and previews are there for
  // the outbox to ask beforehand.
  void notify(const std::vector<MessageNotice>& notices) override { _state._parts->liveEvents->noticesWanted().emit(notices); }

  void resetFileUploads(const app_state::PendingSend& send) override { _state._parts->fileOutbox->resetFileUploads(send); }
  bool fileSendIdempotent(const app_state::PendingSend& send) const override {
    return _state._parts->fileOutbox->fileSendIdempotent(send);
  }
  // The shared pointer is moved on, so the attempt can keep its send alive after the outbox has
  // dropped its own hold.
  async::Task<std::vector<ChatMessage>> fileAttempt(std::shared_ptr<app_state::PendingSend> send) override {
    return _state._parts->fileOutbox->fileAttempt(std::move(send));
  }
  // The one file call that owes the core's listeners a change; the other file calls pass straight
  // through.
  void releaseFiles(const std::vector<std::shared_ptr<IncomingFile>>& files) override {
    _core();
    _state._parts->fileOutbox->releaseFiles(files);
  }
  void forgetStoreSend(app_state::PendingSend& send) override { _state._parts->fileOutbox->forgetStoreSend(send); }
  void endFileSends() override { _state._parts->fileOutbox->endFileSends(); }
  void forgetStagedFile(int64_t stagedId) override { _state._parts->fileOutbox->forgetStaged(stagedId); }

 private:
  // A new override that changes chats or windows must call this, or this side leaves the change
  // unannounced. It is not const, so the const overrides, which only answer questions, cannot call
  // it.
  void _core() { _state.owe(_state._coreChanges); }

  AppState& _state;
};

}  // namespace plimo
