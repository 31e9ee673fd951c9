/*
 * Keeps the window in step with the account's room controller. bind() picks the controllers and
 * connects to their signals, and each room signal then runs _changed(), which brings ring, timer,
 * layout and Back handling in line with the current phase. The views are derived from the
 * controller again on each pass, so the handlers can run repeatedly without harm. Work that must
 * not run inside a notification or a layout pass is put on the idle loop, guarded by a weak
 * pointer to _alive that expires with the host.
 */
#include "app/screens/rooms/room_call_host.h"

#include <glibmm/main.h>

#include "app/calls/call_controller.h"
#include "app/controls/confirm_in_app.h"
#include "app/desktop/desktop_ringer.h"
#include "app/localisation/localisation.h"
#include "app/screens/rooms/room_call_screen.h"
#include "app/screens/rooms/room_mini_bar.h"
#include "app/screens/rooms/room_ring_card.h"
#include "app/controls/menu_guard.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"

// toolkit/implicit_animation.h cannot share a unit with the navigator's headers (both name a
// `Curve`); the one function used here is declared as it is there.
namespace toolkit {
void setAnimationsAllowed(Gtk::Widget& widget, bool allowed);
}

namespace plimo::rooms_view {
namespace {

// Adapts the desktop ringer to the interface of the ring binder. Calls go through to the owned
// ringer, and a press on its notification comes back as a plain pair of answer flag and call id.
class DesktopRoomRinger final : public RoomRingBinder::Ringer {
 public:
  explicit DesktopRoomRinger(std::unique_ptr<desktop::DesktopRinger> ringer) : _ringer(std::move(ringer)) {
    _presses = _ringer->actions().connect([this](const desktop::RingAction& action) {
      _actions.emit(action.answer, action.callId);
    });
  }
  // The handler captures `this`, so it is cut before the members go.
  ~DesktopRoomRinger() override { _presses.disconnect(); }

  async::Task<void> ring(RoomRingBinder::RingCall call) override {
    // The group has no picture of its own on the desktop: no avatar key.
    desktop::RingCall shown{.callId = call.callId, .name = call.peer.name(), .avatarKey = "", .avatarId = std::nullopt};
    return _ringer->ring(std::move(shown), desktop::DesktopRinger::Texts{.body = call.body, .answerLabel = call.answerLabel});
  }
  async::Task<void> stop(std::string callId) override { return _ringer->stop(std::move(callId)); }
  sigc::signal<void(bool, std::string)>& actions() override { return _actions; }

 private:
  std::unique_ptr<desktop::DesktopRinger> _ringer;
  sigc::signal<void(bool, std::string)> _actions;
  sigc::connection _presses;
};

}  // namespace

std::unique_ptr<RoomRingBinder::Ringer> desktopRoomRinger(std::unique_ptr<desktop::DesktopRinger> ringer) {
  return std::make_unique<DesktopRoomRinger>(std::move(ringer));
}

RoomCallHost::RoomCallHost(AppState& state, async::Clock& clock, Gtk::Widget& child, Inputs inputs)
    : HostLayout(child, "room"), _state(state), _clock(clock), _in(std::move(inputs)), _endTimer(clock) {
  // The fallbacks ask the state anew at each call, so a later bind() sees a controller that was
  // replaced in the meantime.
  if (!_in.controller) _in.controller = [s = &_state] { return s->calls().roomCalls(); };
  if (!_in.callController) _in.callController = [s = &_state] { return s->calls().callController(); };
  _confirmHook = [this] { return _confirm(); };
  signalWidthChanged().connect(sigc::mem_fun(*this, &RoomCallHost::_layout));
  followWindowKeys(sigc::mem_fun(*this, &RoomCallHost::_key));
  _stateListening = _state.signalChanged().connect(sigc::mem_fun(*this, &RoomCallHost::bind));
  if (_in.routes != nullptr) _appRoutes = _in.routes->signalChanged().connect(sigc::mem_fun(*this, &RoomCallHost::_syncBack));
  _screenRoutesWatch = _screenRoutes.signalChanged().connect(sigc::mem_fun(*this, &RoomCallHost::_syncBack));
  show_all();
  // Last, because binding may run a full _changed(), which needs the members and connections set
  // up above.
  bind();
}

RoomCallHost::~RoomCallHost() {
  *_alive = false;
  _stateListening.disconnect();
  _appRoutes.disconnect();
  _screenRoutesWatch.disconnect();
  _callListening.disconnect();
  // Takes the interceptor off its route, since its callback points at this host.
  _back.place(nullptr);
  _unbind();
}

void RoomCallHost::bind() {
  // Either controller may be null, for example when the inputs have none to give. The two are
  // compared and replaced independently of each other.
  rooms::RoomCalls* now = _in.controller ? _in.controller() : nullptr;
  calls::CallController* call = _in.callController ? _in.callController() : nullptr;
  if (call != _callController) {
    _callListening.disconnect();
    _callController = call;
    // A one-to-one call that ends while a room is live is cleared at once.
    if (call != nullptr) _callListening = call->signalChanged().connect(sigc::mem_fun(*this, &RoomCallHost::_yieldOtherCall));
  }
  // This runs on each change of the application state. The same controller leaves screen, bar and
  // card untouched instead of building them again.
  if (now == _calls) return;
  // Must come before _calls is overwritten, because _unbind() clears the hooks on the old
  // controller.
  _unbind();
  _calls = now;
  if (_calls != nullptr) {
    _listening = _calls->signalChanged().connect(sigc::mem_fun(*this, &RoomCallHost::_changed));
    _calls->confirmSwitch = _confirmHook;
    _calls->onRestored = [] {
      // The loudspeaker route has no switch on this platform: nothing to apply again.
    };
    _card = std::make_unique<RoomRingCard>(*_calls);
    _card->set_halign(Gtk::ALIGN_END);
    _card->set_valign(Gtk::ALIGN_START);
    _card->set_margin_top(16);
    _card->set_margin_start(16);
    _card->set_margin_end(16);
    // Added after the cover, so it stands above the room screen too.
    add_overlay(*_card);
  }
  // Runs for a null controller too, which empties the layout and takes Back off its route.
  _changed();
}

void RoomCallHost::_unbind() {
  // A disposed controller has dropped its listeners and may be gone already: it is not touched.
  if (_calls != nullptr && _listening.connected()) {
    _calls->confirmSwitch = nullptr;
    _calls->onRestored = nullptr;
  }
  _listening.disconnect();
  // The binder was built on a reference to the controller, so it goes before _calls is cleared.
  // _ringer stays and serves the next binder.
  _binder.reset();
  _endTimer.stop();
  // What showed the old controller goes with it (while the host is torn down GTK may have taken
  // them out already).
  if (_screen) _screenRoutes.forget(_screen->stack());
  _bar.reset();
  _screen.reset();
  if (_card && _card->get_parent() == this) Gtk::Container::remove(*_card);
  _card.reset();
  _calls = nullptr;
}

bool RoomCallHost::_hasRoom() const { return _calls != nullptr && _calls->phase() != RoomPhase::idle; }

bool RoomCallHost::_live() const { return _calls != nullptr && isLivePhase(_calls->phase()); }

// A minimised room that ends stops counting here, so _layout() drops the bar and shows the room
// screen with its end card.
bool RoomCallHost::_minimisedAndLive() const { return _hasRoom() && _calls->minimized() && _live(); }

void RoomCallHost::_changed() {
  _syncRingBinder();
  _yieldOtherCall();
  _syncEndTimer();
  _layout();
  // Follows _layout(), because it reads _covering and _screen, which are set there.
  _syncBack();
}

void RoomCallHost::_syncEndTimer() {
  // Leaving the ended phase, for example by joining again, cancels the pending close.
  if (_calls == nullptr || _calls->phase() != RoomPhase::ended) {
    _endTimer.stop();
    return;
  }
  // Further signals during the wait do not start the delay again.
  if (_endTimer.running()) return;
  const std::optional<RoomEndReason>& reason = _calls->reason();
  // The user's own ending closes after 1500 ms. Any other reason, or none at all, gives 4000 ms.
  const bool byUser = reason == RoomEndReason::ended || reason == RoomEndReason::left;
  rooms::RoomCalls* bound = _calls;
  _endTimer.start(byUser ? kCloseAfterLeaving : kCloseAfterOther, [this, bound] {
    // Checked again when the time is up: the controller may have been swapped, or the phase may
    // have moved on.
    if (_calls == bound && _calls->phase() == RoomPhase::ended) _calls->dismiss();
  });
}

void RoomCallHost::_syncRingBinder() {
  if (_calls == nullptr || !_calls->ring()) {
    _binder.reset();
    return;
  }
  // One binder serves the whole ring. Later signals leave it running, and it is dropped when the
  // controller reports no ring.
  if (_binder) return;
  // Made at the first ring and then kept. Without a ringer no binder is created.
  if (!_ringer && _in.ringer) _ringer = _in.ringer();
  if (!_ringer) return;
  // No platform call interface rings by itself here: the tone always plays.
  _binder = std::make_unique<RoomRingBinder>(_in.cues, static_cast<bool>(_in.cues), *_ringer, *_calls, _clock,
                                             _in.bringToFront ? _in.bringToFront : [] {});
}

void RoomCallHost::_yieldOtherCall() {
  if (!_live() || _callController == nullptr) return;
  const calls::CallPhase phase = _callController->phase();
  // Two leftovers matter: a call that has ended, and an idle controller that still shows its
  // microphone help. A one-to-one call in any other phase is left alone.
  if (phase != calls::CallPhase::ended && !(phase == calls::CallPhase::idle && _callController->micHelp())) return;
  // Never within a notification of either controller: on the next turn of the loop.
  if (_yieldPending) return;
  // Several signals before the next idle turn share one callback.
  _yieldPending = true;
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
    if (alive.expired()) return;
    _yieldPending = false;
    // The phases are read afresh, since either call may have changed between the signal and this
    // turn.
    if (!_live() || _callController == nullptr) return;
    const calls::CallPhase now = _callController->phase();
    if (now == calls::CallPhase::ended) {
      if (_in.putAwayMicHelp) _in.putAwayMicHelp();
      _callController->dismiss();
    } else if (now == calls::CallPhase::idle && _callController->micHelp() && _in.putAwayMicHelp &&
               _in.putAwayMicHelp()) {
      // The call host shows again without the help.
      _callController->showScreen();
    }
  });
}

void RoomCallHost::_layout() {
  // Chooses one of three looks for a room: the bar when it is minimised and live, a column when
  // the window is wide, a cover otherwise. Widening the window from cover to column keeps the same
  // screen object and just arranges it elsewhere.
  const bool room = _hasRoom();
  const bool bar = _minimisedAndLive();
  const bool column = room && !bar && wide();
  // Stores the new value and keeps the old one, so the end of the method can tell whether covering
  // changed.
  const bool wasCovering = std::exchange(_covering, room && !bar && !wide());
  if (bar && !_bar) {
    rooms::RoomCalls* calls = _calls;
    // The callbacks capture the controller rather than the host, because showing or minimising
    // needs nothing else.
    _bar = std::make_unique<RoomMiniBar>(*calls, [calls] { calls->showScreen(); }, _clock);
  }
  if (!bar) _bar.reset();
  if (!room || bar) {
    if (_screen) {
      // The order matters: the routes stop watching the stack and the layout lets go of the screen
      // before the reset below destroys it.
      _screenRoutes.forget(_screen->stack());
      arrange(_bar.get(), nullptr, Place::none);
    }
    _screen.reset();
  } else if (!_screen) {
    rooms::RoomCalls* calls = _calls;
    _screen = std::make_unique<RoomCallScreen>(*calls, _state, _clock, [calls] { calls->minimize(); }, _in.avatars);
    _screenRoutes.observe(_screen->stack());
  }
  arrange(_bar.get(), _screen.get(), column ? Place::column : _covering ? Place::cover : Place::none);
  // The application under the cover stands still.
  toolkit::setAnimationsAllowed(childBox(), !_covering);
  if (wasCovering != _covering) {
    // After the frame: the layout may change the routes while it runs.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
      if (!alive.expired()) _syncBack();
    });
  }
}

bool RoomCallHost::_appPopupOnTop() const {
  const toolkit::Route* top = _in.routes != nullptr ? _in.routes->value() : nullptr;
  return top != nullptr && top->isPopup();
}

bool RoomCallHost::_screenPopupOnTop() const {
  const toolkit::Route* top = _screen ? _screenRoutes.value() : nullptr;
  return top != nullptr && top->isPopup();
}

void RoomCallHost::_syncBack() {
  toolkit::Route* target = nullptr;
  // The interceptor stands on the application's top route if the room covers it while live, or if
  // the screen has a popup of its own. A popup of the application comes first and keeps Back for
  // itself.
  if (_in.routes != nullptr && !_appPopupOnTop() && ((_covering && _live()) || _screenPopupOnTop())) {
    target = _in.routes->value();
  }
  // Routes signal often, so the interceptor is placed only when its target really differs.
  if (target != _back.route()) _back.place(target);
}

void RoomCallHost::_backOrMinimize() {
  // The screen's own popup takes the first Back, and the next one minimises the room.
  if (_screenPopupOnTop()) {
    _screen->stack().maybePop();
    return;
  }
  if (_calls != nullptr) _calls->minimize();
}

bool RoomCallHost::_key(GdkEventKey* event) {
  // Escape is offered in order to an application popup, the screen's popup, an open menu and then
  // the room. Returning false lets the key travel on to other handlers.
  if (event->type != GDK_KEY_PRESS || event->keyval != GDK_KEY_Escape) return false;
  if (_appPopupOnTop()) return false;
  if (_screenPopupOnTop()) {
    _backOrMinimize();
    return true;
  }
  // In a column the application stays usable beside the room, so Escape is not taken there. An
  // ended room cannot be minimised either. Passing this check also proves that _calls is not null.
  if (!_covering || !_live()) return false;
  // A menu that was open is only closed.
  if (MenuGuard::closeOpenMenus()) return false;
  _calls->minimize();
  return true;
}

async::Task<std::optional<bool>> RoomCallHost::_confirm() {
  toolkit::Navigator* navigator = _in.routes != nullptr ? _in.routes->navigator() : nullptr;
  // With nowhere to ask, the answer is no and the current call goes on.
  if (navigator == nullptr) co_return false;
  std::weak_ptr<bool> alive = _alive;
  const bool yes = co_await confirmInApp(*navigator, std::string(tr("Chuyển sang cuộc này? Cuộc hiện tại sẽ kết thúc.")), "",
                                         std::string(tr("Chuyển")))
                         .wait();
  // The host may be destroyed while the question is open. The local weak pointer is then the way
  // to find out, and the answer counts as no.
  if (alive.expired()) co_return false;
  co_return yes;
}

}  // namespace plimo::rooms_view
