#pragma once

// The group room call's place in the window, between the one-to-one call host and the voice chat
// host, on the shared host layout: the room screen in a 380-wide column from 1000 wide or over the
// whole application below that, or the minimised room bar across the top. Above everything, the
// card of the current ring at the top right; while there is a ring, its desktop notification and
// tone. While the screen covers the application, Back and Escape close the screen's own popup or
// minimise the room instead of leaving the page below. It asks before a room replaces a one-to-one
// call, clears what a finished one-to-one call left while a room is live, and closes the screen of
// an ended room after a short delay (an ended or left room 1.5 s, any other end 4 s; a lost room
// stays until the user closes it).

#include <functional>
#include <memory>
#include <optional>

#include <gtkmm/window.h>

#include "app/async/clock.h"
#include "app/controls/avatar_view.h"
#include "app/controls/voice_chat_routes.h"
#include "app/rooms/room_calls.h"
#include "app/screens/calls/host_layout.h"
#include "app/screens/rooms/room_ring_binder.h"

namespace plimo {
class AppState;
}
namespace plimo::calls {
class CallController;
}
namespace plimo::desktop {
class DesktopRinger;
}

namespace plimo::rooms_view {

class RoomCallScreen;
class RoomMiniBar;
class RoomRingCard;

class RoomCallHost : public calls_view::HostLayout {
 public:
  static constexpr async::Millis kCloseAfterLeaving{1500};
  static constexpr async::Millis kCloseAfterOther{4000};

  struct Inputs {
    // The account's room calls; the state's own when none is given.
    std::function<rooms::RoomCalls*()> controller;
    // The account's one-to-one call controller; the state's own when none is given.
    std::function<calls::CallController*()> callController;
    // Puts away the microphone help a failed one-to-one call left on the call host; true when one
    // was shown until now.
    std::function<bool()> putAwayMicHelp;
    // The top route of the application's navigator (and the navigator the switch question opens on).
    VoiceChatRoutes* routes = nullptr;
    // The desktop ringer, made on first need; none rings nothing on the desktop.
    std::function<std::unique_ptr<RoomRingBinder::Ringer>()> ringer;
    // A fresh player for one ring's tone.
    std::function<std::unique_ptr<RoomRingBinder::CuePlayer>()> cues;
    // Raises the window (the answer of a desktop notification).
    std::function<void()> bringToFront;
    // Where the member tiles find their pictures.
    AvatarSources avatars;
  };

  // `state` and `clock` outlive the host; `child` is the rest of the application.
  RoomCallHost(AppState& state, async::Clock& clock, Gtk::Widget& child, Inputs inputs);
  ~RoomCallHost() override;

  // Follows the controller the inputs give now (on each change of the application state).
  void bind();

  bool covering() const { return _covering; }
  RoomCallScreen* screen() { return _screen.get(); }
  RoomMiniBar* bar() { return _bar.get(); }
  RoomRingBinder* binder() { return _binder.get(); }
  // The route the Back interceptor stands on now.
  toolkit::Route* backRoute() const { return _back.route(); }

 private:
  bool _hasRoom() const;
  bool _minimisedAndLive() const;
  bool _live() const;
  void _changed();
  void _unbind();
  void _layout();
  void _syncRingBinder();
  void _syncEndTimer();
  void _yieldOtherCall();
  void _syncBack();
  bool _screenPopupOnTop() const;
  bool _appPopupOnTop() const;
  void _backOrMinimize();
  bool _key(GdkEventKey* event);
  async::Task<std::optional<bool>> _confirm();

  AppState& _state;
  async::Clock& _clock;
  Inputs _in;
  rooms::RoomCalls* _calls = nullptr;
  calls::CallController* _callController = nullptr;
  sigc::connection _listening;
  sigc::connection _callListening;
  sigc::connection _stateListening;
  sigc::connection _appRoutes;
  sigc::connection _screenRoutesWatch;
  std::function<async::Task<std::optional<bool>>()> _confirmHook;
  std::unique_ptr<RoomRingBinder::Ringer> _ringer;
  std::unique_ptr<RoomRingBinder> _binder;
  async::Timer _endTimer;
  bool _covering = false;
  bool _yieldPending = false;
  VoiceChatRoutes _screenRoutes;
  std::unique_ptr<RoomCallScreen> _screen;
  std::unique_ptr<RoomMiniBar> _bar;
  std::unique_ptr<RoomRingCard> _card;
  RefusingBack _back{[this] { _backOrMinimize(); }};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The desktop ringer as the ring binder needs it: the group's notification with its texts, and the
// presses on it.
std::unique_ptr<RoomRingBinder::Ringer> desktopRoomRinger(std::unique_ptr<desktop::DesktopRinger> ringer);

}  // namespace plimo::rooms_view
