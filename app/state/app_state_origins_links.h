/*
 * Carries calls out of the origins service to the rest of the state, keeping nothing but a
 * reference to it. A socket's frames go to the live events, a fetched difference goes to the
 * difference apply, and connection changes go to the refresh, the calls, the search and the send
 * queues. Services are looked up in _parts at each call, so the ones Parts declares below the
 * origins service can be reached too; those are destroyed before it, and calls to them are valid
 * only while they exist.
 */
#pragma once

// The state's side of the origins service: the session, the server list and the chat map's homes,
// the live frames, the chat list and its difference, and the services a socket's return wakes. Only
// app_state_session.cc includes this, where the state makes the origins service.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_parts.h"
#include "app/state/calls/calls_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/difference/difference_apply.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/search/search_state.h"
#include "app/state/session/session_steps.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

class AppState::Parts::OriginsSide final : public OriginsLinks {
 public:
  explicit OriginsSide(AppState& state) : _state(state) {}

  bool signedIn() const override { return _state.user() != nullptr; }
  bool isSaved(int64_t chat) const override { return _state.isSaved(chat); }
  async::Task<void> recheckSession() override { return _state.recheckSession(); }
  async::Task<Difference> syncRequest(async::Task<Difference> task) override {
    return _state._sessionSteps->syncRequest(std::move(task));
  }

  // The whole list is written under one key each time, so a caller passes every server to keep,
  // not just a new one. The write joins the state's tasks, and this returns without waiting for
  // it.
  void keepServers(const std::vector<std::string>& list) override {
    _state._tasks.add(_state._environment.keyValues().write(_state.serversKey(), kit::dumpJson(Json(list))));
  }
  std::string recordedHome(int64_t chat) const override {
    const ChatsState& chats = *_state._chatsState;
    if (auto found = chats.homes().find(chat); found != chats.homes().end()) return found->second;
    // A chat never routed yet lives where its profile says.
    if (const BotInfo* profile = chats.bots().find(chat)) return profile->home;
    // Reached only for a chat with neither a recorded home nor a profile: a profile answers above
    // even when its home is empty.
    if (const ChatSummary* row = _state.chatsState()._rowOf(chat)) return row->info.home;
    return "";
  }
  // Rows 3, 5 and 8 stored under homes A, B and A give {3, 8} for origin A. A stored chat without
  // a row is not named.
  void syncUnsupported(const std::string& origin) override {
    // The store must not trust what it holds of this origin beyond what a full list confirms.
    std::vector<int64_t> stored;
    for (const ChatSummary& row : _state._chatsState->rows()) {
      // Asks the store's own record of the home, not recordedHome, because it is the store's
      // holdings that are being clamped.
      if (_state._parts->deviceCopies->storeRecorder().storeHome(row.info.id) == origin) stored.push_back(row.info.id);
    }
    _state._parts->deviceCopies->storeRecorder().clampHome(origin, stored);
  }

  void onEvent(const Json& frame, const std::string& from) override { _state._parts->liveEvents->onEvent(frame, from); }
  // The refresh hears of each origin's socket; the calls hear only of the one whose origin is
  // empty.
  void socketChanged(const std::string& origin, bool connected, bool listDue) override {
    _state._parts->refresher->noteSocketState(origin, connected, listDue);
    if (origin.empty()) _state._parts->callsState->socketState(connected);
  }
  void differenceAsked(const std::string& origin) override {
    _state._parts->differences->fetching(origin);
  }
  // The difference is passed on by reference, so the caller keeps it alive until the returned task
  // has finished.
  async::Task<void> applyDifference(std::string origin, const Difference& difference) override {
    return _state._parts->differences->applyDifference(std::move(origin), difference);
  }
  async::Task<void> fetchAgainOld(std::string origin) override { return _state._parts->refresher->fetchAgainOld(std::move(origin)); }

  void homeCameBack() override { _state._parts->searchState->reconnected(); }
  bool listDueOnReturn() override { return _state._parts->accountPrefs->_homeOnline() && _state._parts->callsState->roomsShown(); }
  // Only the outbox is told which origin woke; the voice queue is woken whichever it was.
  void wakeSenders(const std::string& origin) override {
    _state._parts->outbox->wakeAndRecoverSends(origin);
    _state._parts->voiceOutbox->wakeVoiceQueue();
  }
  void nodeCameUp(const std::string& origin) override { _state._parts->historyState->_retryFailedHistory(origin); }
  void watched(const std::string& origin) override { _state._parts->searchState->watched(origin); }
  void networkBack() override { _state._parts->callsState->networkBack(); }

 private:
  AppState& _state;
};

}  // namespace plimo
