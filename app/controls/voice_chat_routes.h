#pragma once

// Which route is on top of a navigator, as an observable value: the hosts that stand outside the
// navigator (the call host, the room and voice chat hosts) read it to place their Back handling on
// the route Back acts on, and to find a navigator for what they show in their own overlays.

#include <functional>

#include "app/async/observable_value.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"

namespace plimo {

class VoiceChatRoutes : public async::ObservableValue<toolkit::Route*> {
 public:
  VoiceChatRoutes() = default;
  ~VoiceChatRoutes();
  VoiceChatRoutes(const VoiceChatRoutes&) = delete;
  VoiceChatRoutes& operator=(const VoiceChatRoutes&) = delete;

  // Follows `navigator` from now on (instead of the one followed before); its top route at once.
  void observe(toolkit::Navigator& navigator);
  // Follows no navigator; the top becomes none. Only when `navigator` is the one followed.
  void forget(toolkit::Navigator& navigator);
  toolkit::Navigator* navigator() const { return _navigator; }

 private:
  void _follow();

  toolkit::Navigator* _navigator = nullptr;
  sigc::connection _changes;
};

// The one tracker of the application's main page navigator, made on first use for the whole run.
VoiceChatRoutes& voiceChatRoutes();

// A pop entry that never lets its route pop: a Back on that route is refused and runs `onRefused`.
// It stands on at most one route at a time and leaves it when the route goes.
class RefusingBack : private toolkit::PopEntry {
 public:
  explicit RefusingBack(std::function<void()> onRefused) : _onRefused(std::move(onRefused)) {}
  ~RefusingBack() override;
  RefusingBack(const RefusingBack&) = delete;
  RefusingBack& operator=(const RefusingBack&) = delete;

  // Moves the entry to `route` (none: it stands nowhere).
  void place(toolkit::Route* route);
  toolkit::Route* route() const { return _route; }

 private:
  bool canPop() const override { return false; }
  void popInvoked(bool didPop) override;
  static void* _routeGone(void* self);

  std::function<void()> _onRefused;
  toolkit::Route* _route = nullptr;
};

}  // namespace plimo
