#include "app/screens/voice_chat/voice_chat_host.h"

#include "app/controls/menu_guard.h"
#include "app/appearance/plimo_palette.h"
#include "app/localisation/localisation.h"
#include "app/screens/voice/audio_device_chip.h"
#include "app/screens/voice/audio_device_notices.h"
#include "app/screens/voice_chat/overlay_mouse_back.h"
#include "app/state/app_environment.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/voice_chat/voice_chat_driver.h"
#include "toolkit/control_key.h"
#include "toolkit/implicit_animation.h"

#include <gdk/gdkkeysyms.h>

#include <utility>

namespace plimo::voice_chat_views {

using voice_chat::VoiceChatDriver;
using voice_chat::VoiceRoute;

namespace {

// The app state whose run already showed the barge-in reminder (one app state per run).
const AppState* reminded = nullptr;

std::string routeName(VoiceRoute route) {
  switch (route) {
    case VoiceRoute::speaker:
      return std::string(tr("Loa ngoài"));
    case VoiceRoute::headset:
      return std::string(tr("Tai nghe"));
    case VoiceRoute::earpiece:
      return std::string(tr("Máy|loa trong"));
  }
  return {};
}

bool inTextField(Gtk::Widget* focus) {
  for (Gtk::Widget* w = focus; w != nullptr; w = w->get_parent()) {
    if (dynamic_cast<Gtk::Editable*>(w) != nullptr || dynamic_cast<Gtk::TextView*>(w) != nullptr) return true;
  }
  return false;
}

}  // namespace

VoiceChatHost::VoiceChatHost(AppState& state, Gtk::Widget& child, Inputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _state(state), _child(child), _inputs(std::move(inputs)) {
  toolkit::setControlKey(*this, "voice-chat-host");
  if (_inputs.beat != nullptr) _mascotLoops = std::make_unique<MascotLoops>(*_inputs.beat);
  _motion.add(_child);
  _area.add(_motion);
  _rest.pack_start(_area, Gtk::PACK_EXPAND_WIDGET);
  pack_end(_rest, Gtk::PACK_EXPAND_WIDGET);
  _stateSignal = _state.signalChanged().connect(sigc::mem_fun(*this, &VoiceChatHost::_stateChanged));
  if (_inputs.routes != nullptr) {
    _topRoute = _inputs.routes->signalChanged().connect(sigc::mem_fun(*this, &VoiceChatHost::_syncBack));
  }
  signal_hierarchy_changed().connect(sigc::mem_fun(*this, &VoiceChatHost::_follow));
  signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    const bool wide = allocation.get_width() >= kDockMinWidth;
    const bool was = _width >= kDockMinWidth;
    _width = allocation.get_width();
    if (wide != was && _open()) {
      // Not inside the allocation: the rebuild changes the children being laid out.
      std::weak_ptr<char> alive = _alive;
      Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired()) _rebuild();
      });
    }
  });
  // The mouse's Back button, seen on its way down without taking it from the views under the pointer.
  _backPresses = Gtk::GestureMultiPress::create(*this);
  _backPresses->set_button(8);
  _backPresses->set_propagation_phase(Gtk::PHASE_CAPTURE);
  _backPresses->signal_pressed().connect(sigc::mem_fun(*this, &VoiceChatHost::_mouseBack));
  _stateChanged();
}

VoiceChatHost::~VoiceChatHost() {
  _topRoute.disconnect();
  _back.place(nullptr);
  _stateSignal.disconnect();
  _driverSignal.disconnect();
  _keySignal.disconnect();
  _clock.disconnect();
  _segmentLink.disconnect();
  // What was dropped goes before the mascot loops it refers to.
  _dropped.clear();
  if (_panel && _panel->get_parent() != nullptr) static_cast<Gtk::Container*>(_panel->get_parent())->remove(*_panel);
  _panel.reset();
  if (_bar) remove(*_bar);
  _bar.reset();
  if (_line.get_parent() != nullptr) _rest.remove(_line);
  _motion.remove();
  _area.remove();
}

std::function<void()> VoiceChatHost::registerEscape(Gtk::Widget& context, EscapeHandler handler) {
  VoiceChatHost* host = nullptr;
  for (Gtk::Widget* w = context.get_parent(); w != nullptr && host == nullptr; w = w->get_parent()) {
    host = dynamic_cast<VoiceChatHost*>(w);
  }
  if (host == nullptr) return {};
  auto entry = std::make_shared<EscapeHandler>(std::move(handler));
  host->_escapes.push_back(entry);
  std::weak_ptr<char> alive = host->_alive;
  return [host, alive, weak = std::weak_ptr<EscapeHandler>(entry)] {
    if (alive.expired()) return;
    host->_escapes.remove_if([&](const std::shared_ptr<EscapeHandler>& h) { return h == weak.lock(); });
  };
}

int64_t VoiceChatHost::_now() const { return const_cast<AppState&>(_state).environment().clock().monotonicMs(); }

bool VoiceChatHost::_open() const { return _driver != nullptr && !_driver->finished(); }

void VoiceChatHost::_stateChanged() {
  VoiceChatDriver* now = _state.voiceChats().voiceChat();
  if (now == _driver) return;
  _driverSignal.disconnect();
  _driver = now;
  if (_driver != nullptr) _driverSignal = _driver->signalChanged().connect(sigc::mem_fun(*this, &VoiceChatHost::_rebuild));
  _rebuild();
}

PanelInputs VoiceChatHost::_inputsOf(bool docked) const {
  const voice_chat::VoiceChatView view = _driver->view();
  PanelInputs in;
  in.state = view.state;
  in.calling = _driver->calling();
  const BotInfo* bot = _state.chatsState().bots().find(_driver->chatId());
  in.botName = bot != nullptr ? bot->name() : _driver->botName();
  in.chatId = _driver->chatId();
  in.avatar = bot != nullptr ? bot->avatar : "";
  in.transcript = view.transcript;
  in.botStatus = view.botStatus;
  in.notice = view.notice;
  in.waitingSince = view.waitingSince;
  in.nowMs = _now();
  in.connectedAt = _driver->connectedAt();
  in.waitsForTap = _driver->waitsForTap();
  in.holdToTalk = _driver->holdToTalk();
  in.readingStopped = _driver->readingStopped();
  in.readingText = _driver->readingText();
  in.bargeIn = _driver->bargeIn();
  in.docked = docked;
  if (view.state == VoiceChatState::waitingBot) in.jobs = _state.pins().workJobs(_driver->chatId());
  return in;
}

PanelControls VoiceChatHost::_controlsOf() const {
  PanelControls c;
  c.muted = _driver->muted();
  c.routes = static_cast<int>(_driver->routes().size());
  c.routeName = routeName(_driver->route());
  c.routeHeadset = _driver->route() == VoiceRoute::headset;
  c.routeSpeaker = _driver->route() == VoiceRoute::speaker;
  c.segment = _state.playback().voicePlayer().segment().value() - _driver->readingFrom();
  c.reminder = _reminder;
  return c;
}

void VoiceChatHost::_rebuild() {
  const bool open = _open();
  const bool minimized = open && _driver->view().minimized;
  const bool wide = _width >= kDockMinWidth;
  _docked = open && !minimized && wide;
  const bool wasCovering = std::exchange(_covering, open && !minimized && !wide);
  if (wasCovering != _covering) {
    // After the frame: the rebuild may run while the navigator changes its routes.
    std::weak_ptr<char> alive = _alive;
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired()) _syncBack();
    });
  }
  if (!open) _reminder = false;
  _motion.setPlayer(minimized ? &_state.playback().voicePlayer() : nullptr);
  // Under the covering panel the application stays built but does not animate.
  toolkit::setAnimationsAllowed(_motion, !_covering);

  // The bar above the application while minimised.
  if (minimized) {
    if (!_bar) {
      _bar = std::make_unique<VoiceChatBar>(BarActions{
          [this] { _driver->restore(); }, [this] { _driver->toggleMute(); }, [this] { _driver->end(); }});
      pack_start(*_bar, Gtk::PACK_SHRINK);
    }
    _bar->show(_inputsOf(false), _driver->muted());
  } else if (_bar) {
    remove(*_bar);
    _dropLater(std::move(_bar));
  }

  // The panel: a column at the right, or over the whole application area.
  const bool wantPanel = _docked || _covering;
  if (_panel && (!wantPanel || (_panel->get_parent() == &_rest) != _docked)) {
    if (_panel->get_parent() != nullptr) static_cast<Gtk::Container*>(_panel->get_parent())->remove(*_panel);
    if (_line.get_parent() != nullptr) _rest.remove(_line);
    _segmentLink.disconnect();
    _dropLater(std::move(_panel));
  }
  if (wantPanel && !_panel) {
    PanelActions actions;
    actions.minimize = [this] { _driver->minimize(); };
    actions.end = [this] { _driver->end(); };
    actions.toggleMute = [this] { _driver->toggleMute(); };
    actions.holdDown = [this] { _driver->holdDown(); };
    // Also when the panel goes in the middle of a hold, after the voice chat itself went.
    actions.holdUp = [this] {
      if (_driver != nullptr) _driver->holdUp();
    };
    actions.tap = [this] { _driver->tap(); };
    actions.nextRoute = [this] {
      const auto& routes = _driver->routes();
      if (routes.empty()) return;
      auto at = std::find(routes.begin(), routes.end(), _driver->route());
      _driver->setRoute(at == routes.end() || at + 1 == routes.end() ? routes.front() : *(at + 1));
    };
    actions.toggleBargeIn = [this] {
      const bool on = !_state.playback().voiceBargeIn();
      _state.playback().setVoiceBargeIn(on);
      if (on && reminded != &_state) {
        reminded = &_state;
        _reminder = true;
      } else if (!on) {
        _reminder = false;
      }
      _rebuild();
    };
    actions.closeReminder = [this] { _reminder = false; };
    _panel = std::make_unique<VoiceChatPanel>(std::move(actions));
    _panel->setAvatarSources(_inputs.avatars);
    // Docked beside the application, the panel names the microphone in use and tells device changes
    // itself (the top notices give way to it).
    if (_docked) {
      _panel->setDockedParts(
          std::make_unique<voice_views::AudioDeviceChip>(_state, PlimoPalette::current()),
          _inputs.beat != nullptr ? std::make_unique<voice_views::AudioDeviceNoticeLine>(_state, *_inputs.beat) : nullptr);
    }
    // The reading highlight follows the voice player between rebuilds.
    _segmentLink = _state.playback().voicePlayer().segment().signalChanged().connect([this] {
      if (_panel && _open()) _panel->setSegment(_controlsOf().segment);
    });
    if (_docked) {
      _panel->set_size_request(VoiceChatPanel::kDockedWidth, -1);
      _rest.pack_end(*_panel, Gtk::PACK_SHRINK);
      _rest.pack_end(_line, Gtk::PACK_SHRINK);
      _line.show();
    } else {
      _area.add_overlay(*_panel);
    }
  }
  if (_panel) {
    // Another voice chat may have replaced the one the panel was made for.
    _panel->setLevelSource(_driver->levelSource(), _state.environment().clock());
    if (_mascotLoops) {
      _panel->setMascot(*_mascotLoops, *_driver, _state.signalChanged(), [this] {
        const auto& voices = _state.playback().voiceList();
        return mascotStyleFor(_state.accountPrefs().prefs().settings, voices ? &*voices : nullptr);
      });
    }
    _panel->show(_inputsOf(_docked), _controlsOf());
  }

  // The clock line counts up once a second while the conversation is connected.
  const bool ticking = open && _driver->connectedAt().has_value();
  if (_inputs.beat != nullptr) {
    // On the shared whole-second clock: it rests with the beat while the window is hidden.
    if (ticking) _inputs.beat->addClockListener(_second);
    else _inputs.beat->removeClockListener(_second);
  } else if (ticking && !_clock.connected()) {
    _clock = Glib::signal_timeout().connect_seconds(
        [this] {
          _tick();
          return true;
        },
        1);
  } else if (!ticking) {
    _clock.disconnect();
  }
  // Not show_all: that would also show the application's views that hide themselves.
  _rest.show();
  _area.show();
  _motion.show();
}

void VoiceChatHost::_dropLater(std::unique_ptr<Gtk::Widget> widget) {
  // Its own button may have asked for this: it goes after the turn.
  _dropped.push_back(std::move(widget));
  if (_dropped.size() > 1) return;
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<char>(_alive)] {
    if (!alive.expired()) _dropped.clear();
  });
}

void VoiceChatHost::_syncBack() {
  // While the panel covers the window, Back on the top page minimises the voice chat; docked or
  // minimised, Back is the application's again.
  _back.place(_covering && _inputs.routes != nullptr ? _inputs.routes->value() : nullptr);
}

void VoiceChatHost::_minimizeOnBack() {
  if (_open()) _driver->minimize();
}

void VoiceChatHost::_tick() {
  if (!_open()) return;
  const int64_t now = _now();
  if (_panel) _panel->tick(now);
  if (_bar) _bar->tick(now);
}

void VoiceChatHost::_follow(Gtk::Widget*) {
  _keySignal.disconnect();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr || !window->get_is_toplevel()) return;
  // Before the window hands the key to the focused view.
  _keySignal = window->signal_key_press_event().connect(sigc::mem_fun(*this, &VoiceChatHost::_key), false);
}

bool VoiceChatHost::_key(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape) return escape(*event);
  if (event->keyval == GDK_KEY_space) return space(*event);
  return false;
}

bool VoiceChatHost::escape(const GdkEventKey& event) {
  if (_inputs.popupOnTop && _inputs.popupOnTop()) return false;
  if (MenuGuard::closeOpenMenus()) return true;
  // Latest first; a copy, since a handler may unregister itself.
  const auto handlers = _escapes;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if ((**it)(event)) return true;
  }
  if (_open() && !_driver->view().minimized) {
    _driver->minimize();
    return true;
  }
  return false;
}

bool VoiceChatHost::space(const GdkEventKey&) {
  if (!_open() || _driver->view().state != VoiceChatState::speaking) return false;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window != nullptr && inTextField(window->get_focus())) return false;
  _driver->tap();
  return true;
}

void VoiceChatHost::_mouseBack(int, double, double) {
  if (!_open() || _driver->view().minimized) return;
  if (_inputs.popupOnTop && _inputs.popupOnTop()) return;
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return;
  const bool claimed = event->type == GDK_BUTTON_PRESS && claimOverlayMouseBack(event->button);
  gdk_event_free(event);
  if (!claimed) return;
  if (!MenuGuard::closeOpenMenus()) _driver->minimize();
}

}  // namespace plimo::voice_chat_views
