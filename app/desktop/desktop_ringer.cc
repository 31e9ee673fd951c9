/*
 * Rings by notification, with the set of ringing call ids deciding whether a ring still stands.
 * `_ring` enters the id, then suspends for the picture and again for the notifier, and after both
 * waits it checks the set, because `_stop` may have erased the id meanwhile. The static coroutines
 * hold the shared state themselves, so they can finish after the ringer is gone.
 */
#include "app/desktop/desktop_ringer.h"

#include "app/localisation/localisation.h"

namespace plimo::desktop {

std::string ringKey(const std::string& callId) { return "call:" + callId; }
std::string missedCallKey(const std::string& callId) { return "call-missed:" + callId; }

DesktopRinger::DesktopRinger(Deps deps) : _state(std::make_shared<State>()) { _state->deps = std::move(deps); }

// Emptying `ringing` also ends a `_ring` still suspended: it finds its id gone and gives up, or
// withdraws what it has just shown.
DesktopRinger::~DesktopRinger() {
  // A button pressed on a notification still shown reaches nobody from now on.
  _state->ringing.clear();
  _state->actions.clear();
}

async::Task<void> DesktopRinger::ring(RingCall call, Texts texts) { return _ring(_state, std::move(call), std::move(texts)); }

async::Task<void> DesktopRinger::_ring(std::shared_ptr<State> state, RingCall call, Texts texts) {
  const std::string id = call.callId;
  const std::string key = ringKey(id);
  state->ringing.insert(id);
  const std::string title = call.name;
  const std::string body = texts.body.value_or(std::string(tr("Gọi thoại PLIMO Chat")));
  std::optional<std::string> picture;
  // A picture that fails to load costs the picture, not the ring.
  try {
    if (state->deps.picture) picture = co_await state->deps.picture(call.avatarKey, call.avatarId);
  } catch (...) {
    picture.reset();
  }
  if (!state->ringing.contains(id)) co_return;

  bool shown = false;
  try {
    LinuxNotifier* notifier = state->deps.notifier ? state->deps.notifier() : nullptr;
    if (notifier != nullptr) {
      // Weak, so a callback kept by the notifier does not keep the state and its hooks alive.
      std::weak_ptr<State> weak = state;
      LinuxNotifier::CallAction heard = [weak, id](const std::string& action) {
        std::shared_ptr<State> alive = weak.lock();
        if (!alive) return;
        // A click on the body ("default") and anything else is no answer.
        if (action == "answer") alive->actions.emit(RingAction{true, id});
        if (action == "decline") alive->actions.emit(RingAction{false, id});
      };
      co_await notifier->showCall(key, title, body, texts.answerLabel.value_or(std::string(tr("Nghe"))),
                                  std::string(tr("Từ chối")), picture, std::move(heard));
      shown = true;
    }
  } catch (...) {
    shown = false;
  }

  if (!state->ringing.contains(id)) {
    // Stopped while it was being shown: it goes again at once.
    if (shown && state->deps.forget) {
      try {
        co_await state->deps.forget(key);
      } catch (...) {
      }
    }
    co_return;
  }
  // Reached with `shown` false both when there is no notifier and when `showCall` threw.
  if (shown || !state->deps.notifySilently) co_return;
  try {
    co_await state->deps.notifySilently(title, body, key);
  } catch (...) {
  }
}

async::Task<void> DesktopRinger::stop(std::string callId) { return _stop(_state, std::move(callId)); }

async::Task<void> DesktopRinger::_stop(std::shared_ptr<State> state, std::string callId) {
  // An erase count of 0 means the call was not ringing, so a repeated stop does not call `forget`
  // again.
  if (state->ringing.erase(callId) == 0 || !state->deps.forget) co_return;
  try {
    co_await state->deps.forget(ringKey(callId));
  } catch (...) {
  }
}

}  // namespace plimo::desktop
