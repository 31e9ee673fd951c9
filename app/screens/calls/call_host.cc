/*
 * Decides where the current call appears and keeps that in step with the controller, the window's
 * width and the user's wish to minimise. bind attaches to a controller, whose signals run
 * _changed; that updates the flags, tells the tones, sets the closing timer and ends in _layout.
 * _layout alone creates and drops the bar and the screen, working from the flags, so the other
 * methods just set a flag and call it.
 */
#include "app/screens/calls/call_host.h"

#include <glibmm/main.h>

#include "app/controls/menu_guard.h"
#include "toolkit/control_key.h"

// toolkit/implicit_animation.h cannot share a unit with the navigator's headers (both name a
// `Curve`); the one function used here is declared as it is there.
namespace toolkit {
void setAnimationsAllowed(Gtk::Widget& widget, bool allowed);
}

namespace plimo::calls_view {

using calls::CallPhase;

// `_in` is declared before `_tones`, so the tones read the factory from the moved-in copy;
// `inputs` is already moved from by then. bind comes last because it may run a full layout.
CallHost::CallHost(async::Clock& clock, Gtk::Widget& child, Inputs inputs)
    : HostLayout(child, "call"), _clock(clock), _in(std::move(inputs)), _tones(clock, _in.tones), _close(clock) {
  _tones.setHaptic(_in.haptic);
  signalWidthChanged().connect(sigc::mem_fun(*this, &CallHost::_layout));
  followWindowKeys(sigc::mem_fun(*this, &CallHost::_key));
  if (_in.routes != nullptr) _topRoute = _in.routes->signalChanged().connect(sigc::mem_fun(*this, &CallHost::_syncBack));
  show_all();
  bind();
}

// The timer's callback holds a bare `this`, so it is stopped here. An idle call still pending from
// _layout finds its weak pointer expired and does nothing.
CallHost::~CallHost() {
  *_alive = false;
  _topRoute.disconnect();
  _back.place(nullptr);
  _listening.disconnect();
  _close.stop();
}

void CallHost::bind() {
  calls::CallController* now = _in.controller ? _in.controller() : nullptr;
  // Runs on every change of the application state, so an unchanged controller must cost nothing
  // and repeat no layout.
  if (now == _controller) return;
  _listening.disconnect();
  _controller = now;
  if (_controller != nullptr) {
    _listening = _controller->signalChanged().connect(sigc::mem_fun(*this, &CallHost::_changed));
  }
  _changed();
}

bool CallHost::shown() const {
  if (_controller == nullptr) return false;
  if (_controller->phase() != CallPhase::idle) return true;
  return _controller->micHelp() && !_helpPutAway;
}

bool CallHost::_canMinimize() const {
  if (_controller == nullptr) return false;
  const CallPhase p = _controller->phase();
  return p == CallPhase::outgoing || p == CallPhase::ringingOut || p == CallPhase::connecting || p == CallPhase::active ||
         p == CallPhase::reconnecting;
}

// Only a new phase or call id reaches the tones. From active to ended, `previous` is active, the
// minimised flag is cleared and the tones hear of it; a mere mute change leaves phase and id equal
// and only refreshes the layout.
void CallHost::_changed() {
  const CallPhase phase = _controller != nullptr ? _controller->phase() : CallPhase::idle;
  const std::optional<std::string> id = _controller != nullptr ? _controller->callId() : std::nullopt;
  const CallPhase previous = std::exchange(_phase, phase);
  const std::optional<std::string> previousId = std::exchange(_callId, id);
  const int64_t asks = _controller != nullptr ? _controller->screenAsks() : 0;
  // A counter rather than a flag: going from 2 to 3 asks for the screen once, and later changes
  // that still read 3 leave a minimised call minimised.
  if (asks != _screenAsks) {
    _screenAsks = asks;
    _minimised = false;
  }
  // A new failure shows its help again.
  if (_controller == nullptr || !_controller->micHelp()) _helpPutAway = false;
  if (phase != previous || id != previousId) {
    if (phase == CallPhase::incoming || phase == CallPhase::outgoing || phase == CallPhase::ended) _minimised = false;
    _tones.onPhase({.previous = previous,
                    .previousId = previousId,
                    .phase = phase,
                    .id = id,
                    .takenElsewhere = _controller != nullptr && _controller->elsewhereLabel().has_value()});
  }
  _syncClose();
  _layout();
}

void CallHost::_syncClose() {
  const std::optional<async::Millis> delay =
      _controller == nullptr
          ? std::nullopt
          : calls::callCloseDelay(_controller->phase(), _controller->answeredAtMs().has_value(), _controller->endReason(),
                                  _controller->endCode().has_value(), _controller->elsewhereLabel().has_value(),
                                  _controller->ratingOpen(), _controller->micHelp());
  if (!delay) {
    _close.stop();
    return;
  }
  // A running timer keeps its first deadline. If a change comes 1 s into a 3 s wait, 2 s remain;
  // restarting would let frequent changes hold the screen open.
  if (_close.running()) return;
  _close.start(*delay, [this] {
    if (_controller != nullptr) _controller->dismiss();
  });
}

bool CallHost::putAwayMicHelp() {
  if (_controller == nullptr || !_controller->micHelp() || _helpPutAway) return false;
  // This flag matters to shown only in the idle phase; during a call the screen stays.
  _helpPutAway = true;
  _layout();
  return true;
}

void CallHost::_minimize() {
  if (!_canMinimize() || _minimised) return;
  _minimised = true;
  _layout();
}

void CallHost::_restore() {
  if (!_minimised) return;
  _minimised = false;
  _layout();
}

// At most one of bar, column and cover holds. An active call in an 800-wide window gives cover;
// minimised, it gives the bar and no screen. `show` implies a controller, so the dereferences
// below hold.
void CallHost::_layout() {
  const bool show = shown();
  const bool bar = show && _minimised && _canMinimize();
  const bool column = show && !bar && wide();
  const bool wasCovering = std::exchange(_covering, show && !bar && !wide());
  if (wasCovering != _covering) {
    // After the frame: the layout may change the routes while it runs.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
      if (!alive.expired()) _syncBack();
    });
  }

  if (bar && !_bar) _bar = std::make_unique<CallBar>(_clock, *_controller, [this] { _restore(); });
  if (!bar) _bar.reset();
  if (!show || bar) {
    _ownScreen.reset();
  } else if (!_ownScreen) {
    // Copied, so the inputs keep their hooks for the next screen; these two are then replaced by
    // the host's own.
    CallScreen::Hooks hooks = _in.screen;
    hooks.minimise = [this] { _minimize(); };
    hooks.dismissMicHelp = [this] { putAwayMicHelp(); };
    _ownScreen = std::make_unique<CallScreen>(_clock, *_controller, std::move(hooks));
  } else {
    // The same screen object is kept when the width changes between cover and column, so it is not
    // built anew.
    _ownScreen->setController(*_controller);
  }
  _screen = _ownScreen.get();
  arrange(_bar.get(), _screen, column ? Place::column : _covering ? Place::cover : Place::none);
  // The application under the cover stands still.
  toolkit::setAnimationsAllowed(childBox(), !_covering);
}

void CallHost::_syncBack() {
  // While the screen covers the window, Back on the top route minimises the call (where it can).
  _back.place(_covering && _in.routes != nullptr ? _in.routes->value() : nullptr);
}

bool CallHost::_key(GdkEventKey* event) {
  if (event->type != GDK_KEY_PRESS || event->keyval != GDK_KEY_Escape) return false;
  if (_minimised || !_canMinimize() || !shown()) return false;
  // A dialog on top of the application takes its own Escape; a menu that was open is only closed.
  const toolkit::Route* top = _in.routes != nullptr ? _in.routes->value() : nullptr;
  if (top != nullptr && top->isPopup()) return false;
  // Comes last since it has a side effect: an Escape the host would not use anyway closes no menu.
  if (MenuGuard::closeOpenMenus()) return false;
  _minimize();
  return true;
}

}  // namespace plimo::calls_view
