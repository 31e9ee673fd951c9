/*
 * Rings the desktop through the application's notifications and ties that ringer to whichever call
 * controller the state currently holds. The constructor builds the ringer, watches the core and
 * the calls state, and binds at once. Later changes run the same bind step, which returns early
 * while the controller is the same; when there is none, the ringer stays without a binder.
 */
#include "app/screens/calls/call_ringing.h"

#include "app/state/app_environment.h"
#include "app/state/calls/calls_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/sections/home_sections.h"

namespace plimo::calls_view {

std::unique_ptr<desktop::DesktopRinger> platformRinger(desktop::NotificationRouting& notices) {
  desktop::NotificationRouting* n = &notices;
  return std::make_unique<desktop::DesktopRinger>(desktop::DesktopRinger::Deps{
      .notifier = [n] { return n->linuxNotifier(); },
      .picture = [n](std::string avatarKey, std::optional<int64_t> avatarId) {
        return n->callPicture(std::move(avatarKey), avatarId);
      },
      .notifySilently =
          [n](std::string title, std::string body, std::string key) {
            return n->notifyMessage(std::move(title), std::move(body), std::move(key), std::nullopt, "", {}, true);
          },
      .forget = [n](std::string key) { return n->forgetNotification(std::move(key)); }});
}

CallRinging::CallRinging(AppState& state, desktop::NotificationRouting& notices, std::function<void()> bringToFront)
    : _state(state), _notices(notices), _bringToFront(std::move(bringToFront)), _ringer(platformRinger(notices)) {
  _watch.watch(_state.coreChanges(), [this] { _bind(); });
  _watch.watch(_state.calls().changes(), [this] { _bind(); });
  _bind();
}

CallRinging::~CallRinging() {
  // The watch stops first, so no change can run _bind() and make a new binder during the teardown.
  // The binder then goes while the ringer it refers to still exists.
  _watch.stop();
  _binder.reset();
}

void CallRinging::_bind() {
  calls::CallController* now = _state.calls().callController();
  if (now == _controller) return;
  // The old binder goes before a new one is made, so two binders never drive the one ringer
  // together.
  _binder.reset();
  _controller = now;
  if (_controller == nullptr) return;
  AppState* state = &_state;
  desktop::NotificationRouting* notices = &_notices;
  _binder = std::make_unique<CallRingBinder>(
      _state.environment().clock(), *_controller, *_ringer,
      CallRingBinder::Inputs{
          .haptics = false,
          .inForeground = [state] { return state->health().foreground(); },
          .openCalls = [state] { state->sections().selectTab(HomeTab::calls); },
          .hapticPulse = {},
          .bringToFront = _bringToFront,
          .notifyMissed = [notices](std::string title, std::string body, std::string key, std::function<void()> click) {
            return notices->notifyMessage(std::move(title), std::move(body), std::move(key), std::nullopt, "",
                                          std::move(click), false);
          }});
}

}  // namespace plimo::calls_view
