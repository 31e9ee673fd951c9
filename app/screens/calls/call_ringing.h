#pragma once

// The application's desktop ringing: one ringer on the notifications for the whole run, and a ring
// binder for the account's call controller, made again whenever the state hands out another one.

#include <functional>
#include <memory>

#include "app/async/change_watch.h"
#include "app/desktop/desktop_ringer.h"
#include "app/desktop/notification_routing.h"
#include "app/screens/calls/call_ring_binder.h"
#include "app/state/app_state.h"

namespace plimo::calls_view {

// The ringer of this desktop on `notices`, which must outlive it.
std::unique_ptr<desktop::DesktopRinger> platformRinger(desktop::NotificationRouting& notices);

class CallRinging {
 public:
  // `state` and `notices` outlive this object; `bringToFront` raises the main window.
  CallRinging(AppState& state, desktop::NotificationRouting& notices, std::function<void()> bringToFront);
  ~CallRinging();
  CallRinging(const CallRinging&) = delete;
  CallRinging& operator=(const CallRinging&) = delete;

 private:
  void _bind();

  AppState& _state;
  desktop::NotificationRouting& _notices;
  std::function<void()> _bringToFront;
  std::unique_ptr<desktop::DesktopRinger> _ringer;
  calls::CallController* _controller = nullptr;
  std::unique_ptr<CallRingBinder> _binder;
  // The core and the call side: the controller comes and goes with them only.
  async::ChangeWatch _watch;
};

}  // namespace plimo::calls_view
