#include "app/screens/calls/call_host.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include "app/controls/menu_guard.h"
#include "toolkit/control_key.h"

namespace plimo::calls_view {

using calls::CallPhase;

CallHost::CallHost(async::Clock& clock, Gtk::Widget& child, Inputs inputs)
    : _clock(clock), _in(std::move(inputs)), _tones(clock, _in.tones), _close(clock) {
  toolkit::setControlKey(_app, "call-app");
  toolkit::setControlKey(_row, "call-app-row");
  toolkit::setControlKey(_childBox, "call-app-child");
  toolkit::setControlKey(_column, "call-column");
  toolkit::setControlKey(_cover, "call-cover");
  _tones.setHaptic(_in.haptic);
  _childBox.pack_start(child, Gtk::PACK_EXPAND_WIDGET);
  _row.pack_start(_childBox, Gtk::PACK_EXPAND_WIDGET);
  _row.pack_start(_column, Gtk::PACK_SHRINK);
  _app.pack_start(_barSlot, Gtk::PACK_SHRINK);
  _app.pack_start(_row, Gtk::PACK_EXPAND_WIDGET);
  add(_app);
  add_overlay(_cover);
  _column.set_no_show_all(true);
  _cover.set_no_show_all(true);
  _barSlot.set_no_show_all(true);
  signal_size_allocate().connect([this](Gtk::Allocation& box) {
    if (box.get_width() == _width) return;
    _width = box.get_width();
    // The layout changes on the next turn, not within the allocation.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
      if (!alive.expired()) _layout();
    });
  });
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { _followToplevel(); });
  if (_in.routes != nullptr) _topRoute = _in.routes->signalChanged().connect(sigc::mem_fun(*this, &CallHost::_syncBack));
  show_all();
  bind();
}

CallHost::~CallHost() {
  *_alive = false;
  _topRoute.disconnect();
  _back.place(nullptr);
  _keys.disconnect();
  _listening.disconnect();
  _close.stop();
}

void CallHost::_followToplevel() {
  Gtk::Widget* top = get_toplevel();
  auto* window = top != nullptr && top->get_is_toplevel() ? dynamic_cast<Gtk::Window*>(top) : nullptr;
  if (window == _toplevel) return;
  _keys.disconnect();
  _toplevel = window;
  if (window != nullptr) {
    // Before the window's own handling, so a focused entry does not take Escape first.
    _keys = window->signal_key_press_event().connect(sigc::mem_fun(*this, &CallHost::_key), false);
  }
}

void CallHost::bind() {
  calls::CallController* now = _in.controller ? _in.controller() : nullptr;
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

void CallHost::_changed() {
  const CallPhase phase = _controller != nullptr ? _controller->phase() : CallPhase::idle;
  const std::optional<std::string> id = _controller != nullptr ? _controller->callId() : std::nullopt;
  const CallPhase previous = std::exchange(_phase, phase);
  const std::optional<std::string> previousId = std::exchange(_callId, id);
  const int64_t asks = _controller != nullptr ? _controller->screenAsks() : 0;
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
  if (_close.running()) return;
  _close.start(*delay, [this] {
    if (_controller != nullptr) _controller->dismiss();
  });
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

void CallHost::_layout() {
  const bool show = shown();
  const bool bar = show && _minimised && _canMinimize();
  const bool wide = get_allocated_width() >= kWide;
  const bool column = show && !bar && wide;
  const bool wasCovering = std::exchange(_covering, show && !bar && !wide);
  if (wasCovering != _covering) {
    // After the frame: the layout may change the routes while it runs.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
      if (!alive.expired()) _syncBack();
    });
  }

  // The bar.
  if (bar && (!_bar || _barSlot.get_children().empty())) {
    _bar = std::make_unique<CallBar>(_clock, *_controller, [this] { _restore(); });
    _barSlot.pack_start(*_bar, Gtk::PACK_SHRINK);
    _bar->show_all();
  } else if (!bar && _bar) {
    _barSlot.remove(*_bar);
    _bar.reset();
  }
  _barSlot.set_visible(bar);

  // The screen, over the application or beside it.
  if (!show || bar) {
    if (_ownScreen) {
      if (Gtk::Container* parent = _ownScreen->get_parent()) parent->remove(*_ownScreen);
      _ownScreen.reset();
    }
    _screen = nullptr;
  } else {
    if (!_ownScreen) {
      CallScreen::Hooks hooks = _in.screen;
      hooks.minimise = [this] { _minimize(); };
      hooks.dismissMicHelp = [this] {
        _helpPutAway = true;
        _layout();
      };
      _ownScreen = std::make_unique<CallScreen>(_clock, *_controller, std::move(hooks));
    } else {
      _ownScreen->setController(*_controller);
    }
    _screen = _ownScreen.get();
    Gtk::Box& place = column ? _column : _cover;
    if (_ownScreen->get_parent() != &place) {
      if (Gtk::Container* parent = _ownScreen->get_parent()) parent->remove(*_ownScreen);
      if (column) {
        // A 1-unit line between the application and the column.
        if (_column.get_children().empty()) {
          auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL);
          _column.pack_start(*line, Gtk::PACK_SHRINK);
        }
        _ownScreen->set_size_request(kColumn, -1);
        _column.pack_start(*_ownScreen, Gtk::PACK_EXPAND_WIDGET);
      } else {
        _ownScreen->set_size_request(-1, -1);
        _cover.pack_start(*_ownScreen, Gtk::PACK_EXPAND_WIDGET);
      }
      _ownScreen->show_all();
    }
  }
  _column.set_visible(column);
  if (column) _column.show_all();
  _cover.set_visible(_covering);
  if (_covering) _cover.show_all();
}

void CallHost::_syncBack() {
  // While the screen covers the window, Back on the top route minimises the call (where it can).
  _back.place(_covering && _in.routes != nullptr ? _in.routes->value() : nullptr);
}

bool CallHost::_key(GdkEventKey* event) {
  if (event->type != GDK_KEY_PRESS || event->keyval != GDK_KEY_Escape) return false;
  if (_minimised || !_canMinimize() || !shown()) return false;
  // A dialog above the window takes its own Escape; a menu that was open is only closed.
  if (_toplevel != nullptr && !_toplevel->has_toplevel_focus() && _toplevel->get_modal()) return false;
  if (MenuGuard::closeOpenMenus()) return false;
  _minimize();
  return true;
}

}  // namespace plimo::calls_view
