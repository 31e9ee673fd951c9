#pragma once

// The call's place in the window, around the rest of the application (on the shared host layout):
// the call screen over it on narrow windows, in a 380-wide column beside it from 1000 wide, or
// minimised to the call bar above it. The host also plays the call's tones, minimises the screen on Escape while a call runs and
// closes the screen of an ended call after a short delay. The application child keeps its place in
// the tree whatever the call shows.

#include <functional>
#include <memory>
#include <optional>

#include <gtkmm/window.h>

#include "app/async/clock.h"
#include "app/calls/call_controller.h"
#include "app/calls/call_tones.h"
#include "app/controls/voice_chat_routes.h"
#include "app/screens/calls/call_bar.h"
#include "app/screens/calls/call_screen.h"
#include "app/screens/calls/host_layout.h"

namespace plimo::calls_view {

class CallHost : public HostLayout {
 public:

  struct Inputs {
    // The account's call controller; none while calls are off.
    std::function<calls::CallController*()> controller;
    // The player of the call tones, made at the first tone.
    std::function<std::shared_ptr<calls::TonePlayer>()> tones;
    CallScreen::Hooks screen;  // minimise and dismissMicHelp are the host's own
    std::function<void()> haptic;
    // The top route of the application's navigator: while the screen covers the window, Back on it
    // minimises the call instead. None: Back is left alone.
    VoiceChatRoutes* routes = nullptr;
  };

  // `child` is the rest of the application; `clock` outlives the host.
  CallHost(async::Clock& clock, Gtk::Widget& child, Inputs inputs);
  ~CallHost() override;

  // Follows the controller the inputs give now (on each change of the application state).
  void bind();

  bool shown() const;
  // Puts the microphone help of the current failure away (a room call took the window's place);
  // true when it was shown until now.
  bool putAwayMicHelp();
  bool minimised() const { return _minimised; }
  bool covering() const { return _covering; }
  CallScreen* screen() { return _screen; }
  const calls::CallTones& tones() const { return _tones; }

 private:
  void _changed();
  void _layout();
  void _minimize();
  void _restore();
  bool _canMinimize() const;
  void _syncClose();
  bool _key(GdkEventKey* event);
  void _syncBack();

  async::Clock& _clock;
  Inputs _in;
  calls::CallController* _controller = nullptr;
  sigc::connection _listening;
  calls::CallPhase _phase = calls::CallPhase::idle;
  std::optional<std::string> _callId;
  int64_t _screenAsks = 0;
  bool _minimised = false;
  bool _helpPutAway = false;  // the microphone help of the current failure was put away
  bool _covering = false;
  calls::CallTones _tones;
  async::Timer _close;
  CallScreen* _screen = nullptr;  // owned by the host while shown
  std::unique_ptr<CallScreen> _ownScreen;
  std::unique_ptr<CallBar> _bar;
  sigc::connection _topRoute;
  RefusingBack _back{[this] { _minimize(); }};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::calls_view
