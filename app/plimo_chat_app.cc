#include "app/state/account/account_prefs.h"
#include "app/plimo_chat_app.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/appearance/app_theme_css.h"
#include "app/controls/brand_mark.h"
#include "app/controls/menu_guard.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_css.h"
#include "app/controls/top_notice.h"
#include "app/desktop/desktop_ringer.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/auth/auth_screen.h"
#include "app/screens/calls/call_cues.h"
#include "app/screens/calls/call_host.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/rooms/room_call_host.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/voice/audio_device_chip.h"
#include "app/screens/voice_chat/overlay_mouse_back.h"
#include "app/screens/voice_chat/voice_chat_host.h"
#include "app/state/app_environment.h"
#include "app/state/calls/calls_state.h"
#include "app/state/events/live_events.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/sections/home_sections.h"
#include "app/voice_chat/asset_cues.h"
#include "toolkit/control_key.h"
#include "toolkit/page_route.h"

namespace plimo {
namespace {

constexpr int kMarkEdge = 72;

// A plain page in the palette's page colour with one line of text centred in a column; both follow
// the theme.
class PlainPage : public Gtk::Box {
 public:
  PlainPage(ThemeController& themes, const std::string& text)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
        _themes(themes),
        _column(Gtk::ORIENTATION_VERTICAL, 16),
        _textCss(Gtk::CssProvider::create()) {
    set_halign(Gtk::ALIGN_FILL);
    set_valign(Gtk::ALIGN_FILL);
    set_hexpand(true);
    set_vexpand(true);
    _column.set_halign(Gtk::ALIGN_CENTER);
    _column.set_valign(Gtk::ALIGN_CENTER);
    _column.set_vexpand(true);
    _text.set_text(text);
    _text.get_style_context()->add_provider(_textCss, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    _column.pack_start(_text, Gtk::PACK_SHRINK);
    pack_start(_column, Gtk::PACK_EXPAND_WIDGET);

    _restyle();
    // Tracked: the connection ends with the page.
    _themes.signalChanged().connect(sigc::mem_fun(*this, &PlainPage::_restyle));
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceColour(cr, _themes.palette().ink);
    cr->paint();
    return Gtk::Box::on_draw(cr);
  }

  Gtk::Box& column() { return _column; }
  Gtk::Label& text() { return _text; }

 private:
  // Runs from the controller's notification, inside GLib's dispatch: nothing may unwind through it.
  void _restyle() {
    try {
      _textCss->load_from_data("label { color: " + cssColour(_themes.palette().text) + "; }");
    } catch (const Glib::Error& e) {
      logLine("root", "page style refused: " + std::string(e.what()));
    }
    queue_draw();
  }

  ThemeController& _themes;
  Gtk::Box _column;
  Gtk::Label _text;
  Glib::RefPtr<Gtk::CssProvider> _textCss;
};

// The splash shown while the state boots or waits for the server: the brand mark above the
// reconnecting text.
class Splash : public PlainPage {
 public:
  explicit Splash(ThemeController& themes)
      : PlainPage(themes, std::string(tr("Đang kết nối lại…"))), _mark(kMarkEdge, /*announced=*/false) {
    _mark.set_halign(Gtk::ALIGN_CENTER);
    column().pack_start(_mark, Gtk::PACK_SHRINK);
    column().reorder_child(_mark, 0);
    text().set_name("splash-text");
  }

 private:
  BrandMark _mark;
};

// What the root shows: the values it depends on, compared as a whole.
struct GateKey {
  bool booting = true;
  bool awaitingServer = false;
  std::optional<int64_t> userId;
  std::string language;

  static GateKey of(const AppState& state) {
    GateKey key;
    key.booting = state.booting();
    key.awaitingServer = state.awaitingServer();
    if (const Account* user = state.user()) key.userId = user->id;
    key.language = state.accountPrefs().prefs().settings.language;
    return key;
  }
  bool operator==(const GateKey&) const = default;
};

// Decides what the root shows, as the navigator's only page. Without an application state, that is
// always the splash.
class Gate : public sigc::trackable {
 public:
  Gate(AppState* state, ThemeController& themes, PacedBeat& beat, AvatarSources avatars, toolkit::Navigator& navigator)
      : _state(state), _themes(themes), _beat(beat), _avatars(avatars), _navigator(navigator) {
    if (_state != nullptr) {
      // The state's own book when the caller has none to hand.
      if (_avatars.book == nullptr) _avatars.book = &_state->people().avatarBook();
      _shown = GateKey::of(*_state);
      // Tracked: the connections end with the gate.
      _state->signalChanged().connect(sigc::mem_fun(*this, &Gate::_changed));
      _state->prefsState().settingsRequests().connect(sigc::mem_fun(*this, &Gate::_openSettings));
    }
    _build();
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  // Runs from the state's notification: nothing may unwind through it.
  void _changed() {
    try {
      GateKey now = GateKey::of(*_state);
      if (now == _shown) return;
      // Only the language: the same account goes on, and what it opened stays open (the settings
      // where the language was just chosen, first of all) and follows the change on its own.
      const bool languageOnly = now.booting == _shown.booting && now.awaitingServer == _shown.awaitingServer &&
                                now.userId == _shown.userId;
      _shown = std::move(now);
      if (languageOnly) {
        _navigator.replaceFirst(_root());
      } else {
        _build();
      }
    } catch (const std::exception& e) {
      logError("root", e);
    }
  }

  // One settings panel at a time, over whatever the navigator shows.
  void _openSettings() {
    if (_settingsShown || _state->user() == nullptr) return;
    _settingsShown = true;
    async::spawn(_whileSettingsShown(showSettings(_navigator, *_state, _themes, _avatars)),
                 "root");
  }
  async::Task<void> _whileSettingsShown(async::Deferred<void> closed) {
    std::weak_ptr<char> alive = _alive;
    co_await closed.wait();
    if (!alive.expired()) _settingsShown = false;
  }

  // The gate's page as the navigator's only one: nothing opened on top outlives a change of account.
  void _build() { _navigator.replaceAll(_root()); }

  std::unique_ptr<toolkit::Route> _root() {
    std::unique_ptr<Gtk::Widget> page;
    if (_state == nullptr || _shown.booting || _shown.awaitingServer) {
      page = std::make_unique<Splash>(_themes);
    } else if (!_shown.userId) {
      page = std::make_unique<AuthScreen>(*_state, _avatars);
    } else {
      page = std::make_unique<HomeScreen>(*_state, _avatars, _beat);
    }
    // The gate's pages are roots: nothing lies under them to swipe back to.
    return std::make_unique<toolkit::PageRoute>(std::move(page), /*swipeBack=*/false);
  }

 private:
  AppState* _state;
  ThemeController& _themes;
  PacedBeat& _beat;
  AvatarSources _avatars;
  toolkit::Navigator& _navigator;
  GateKey _shown;
  bool _settingsShown = false;
  std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace

PlimoChatApp::PlimoChatApp(AppState& state, ThemeController& themes, PacedBeat& beat, AvatarSources avatars)
    : PlimoChatApp(&state, themes, beat, avatars) {}

PlimoChatApp::PlimoChatApp(ThemeController& themes, PacedBeat& beat) : PlimoChatApp(nullptr, themes, beat, {}) {}

PlimoChatApp::PlimoChatApp(AppState* state, ThemeController& themes, PacedBeat& beat, AvatarSources avatars)
    : toolkit::OverlayHost(beat.clock()),
      _state(state),
      _beat(beat),
      _navigator(beat.clock()),
      _back(_navigator, DesktopBackNavigation::Inputs{
                            .back = [this] { desktopBack(); },
                            .registerEscape = &voice_chat_views::VoiceChatHost::registerEscape,
                            .voiceChatOwnsEscape = [this] { return _voiceChatOwnsEscape(); },
                            .popupOnTop = [this] { return _popupOnTop(); },
                        }),
      _fade(themes, *this) {
  set_name("plimo-chat-app");
  if (state != nullptr) {
    voiceChatRoutes().observe(_navigator);
    // The voice chat's host is the innermost: its panel docks beside the application, inside the call's.
    _voiceChatHost = std::make_unique<voice_chat_views::VoiceChatHost>(
        *state, _back,
        voice_chat_views::VoiceChatHost::Inputs{
            .popupOnTop = [this] { return _popupOnTop(); },
            .beat = &beat,
            .routes = &voiceChatRoutes(),
            .avatars = {avatars.book != nullptr ? avatars.book : &state->people().avatarBook(), avatars.pictures}});
    // Between the two: the group room call, above the application and its voice chat, under a
    // one-to-one call.
    _roomHost = std::make_unique<rooms_view::RoomCallHost>(
        *state, state->environment().clock(), *_voiceChatHost,
        rooms_view::RoomCallHost::Inputs{
            .controller = {},
            .callController = {},
            .putAwayMicHelp = [this] { return _callHostView != nullptr && _callHostView->putAwayMicHelp(); },
            .routes = &voiceChatRoutes(),
            .ringer = [this]() -> std::unique_ptr<rooms_view::RoomRingBinder::Ringer> {
              if (!_makeRinger) return nullptr;
              return rooms_view::desktopRoomRinger(_makeRinger());
            },
            .cues = [state] { return rooms_view::RoomRingBinder::assetCues(calls_view::appCues(*state)); },
            .bringToFront = [state] { state->sections().frontWanted().emit(); },
            .avatars = {avatars.book != nullptr ? avatars.book : &state->people().avatarBook(), avatars.pictures}});
    auto host = std::make_unique<calls_view::CallHost>(
        state->environment().clock(), *_roomHost,
        calls_view::CallHost::Inputs{
            .controller = [state] { return state->calls().callController(); },
            .tones = [state] { return calls_view::appTonePlayer(*state); },
            .screen = {.sendReply =
                           [state](int64_t chat, std::string text) { return state->outbox().send(chat, std::move(text)); },
                       // The call screen is always dark: its chip takes the dark palette's colours.
                       .deviceChip = [state]() -> Gtk::Widget* {
                         return Gtk::make_managed<voice_views::AudioDeviceChip>(*state, PlimoPalette::dark());
                       },
                       .avatars = avatars},
            .haptic = {},
            .routes = &voiceChatRoutes()});
    calls_view::CallHost* bound = host.get();
    _callHostView = bound;
    _callRebind = state->signalChanged().connect([bound] { bound->bind(); });
    // Short texts of the state for whatever page is in front (a bot's answer to a pressed button).
    state->events().noticeTexts().connect(sigc::mem_fun(*this, &PlimoChatApp::_showNotice));
    _callHost = std::move(host);
    setContent(*_callHost);
  } else {
    setContent(_back);
  }
  // After the views below: a press of the mouse's Back button that no overlay took.
  signal_button_press_event().connect(sigc::mem_fun(*this, &PlimoChatApp::_pointerPressed), true);
  _gate = std::make_shared<Gate>(state, themes, beat, avatars, _navigator);
  show_all();
  signal_hierarchy_changed().connect(sigc::mem_fun(*this, &PlimoChatApp::_followToplevel));
}

PlimoChatApp::~PlimoChatApp() {
  _callRebind.disconnect();
  _callHostView = nullptr;
  _dropToplevel();
}

void PlimoChatApp::setRingerFactory(std::function<std::unique_ptr<desktop::DesktopRinger>()> make) {
  _makeRinger = std::move(make);
}

bool PlimoChatApp::_popupOnTop() const {
  const toolkit::Route* top = _navigator.top();
  return top != nullptr && top->isPopup();
}

bool PlimoChatApp::_voiceChatOwnsEscape() const {
  return _voiceChatHost != nullptr && _voiceChatHost->panel() != nullptr;
}

void PlimoChatApp::desktopBack() {
  toolkit::Route* top = _navigator.top();
  if (top != nullptr && !top->isPopup() && MenuGuard::closeOpenMenus()) return;
  _navigator.maybePop();
}

bool PlimoChatApp::_pointerPressed(GdkEventButton* event) {
  // X numbers the mouse's Back button 8.
  constexpr guint kMouseBack = 8;
  if (event->type != GDK_BUTTON_PRESS || event->button != kMouseBack) return false;
  // A layer above (the voice chat's panel) already used this press.
  if (!claimOverlayMouseBack(*event)) return true;
  try {
    desktopBack();
  } catch (const std::exception& e) {
    logError("root", e);
  }
  return true;
}

void PlimoChatApp::_showNotice(const std::string& text) { TopNotice::showOn(*this, text); }

void PlimoChatApp::_dropToplevel() {
  for (auto& connection : _toplevelSignals) connection.disconnect();
  _toplevelSignals.clear();
  _toplevel = nullptr;
}

void PlimoChatApp::_followToplevel(Gtk::Widget*) {
  Gtk::Widget* top = get_toplevel();
  auto* window = top != nullptr && top->get_is_toplevel() ? dynamic_cast<Gtk::Window*>(top) : nullptr;
  if (window == _toplevel) return;
  _dropToplevel();
  if (window == nullptr) return;
  _toplevel = window;
  // After GTK's own handlers, so the window's mapped flag and GDK state are already up to date.
  auto report = sigc::mem_fun(*this, &PlimoChatApp::_reportVisibility);
  auto reportEvent = sigc::bind_return(report, false);
  _toplevelSignals.push_back(window->signal_map().connect(report, true));
  _toplevelSignals.push_back(window->signal_unmap().connect(report, true));
  _toplevelSignals.push_back(window->signal_map_event().connect(sigc::hide(reportEvent), true));
  _toplevelSignals.push_back(window->signal_unmap_event().connect(sigc::hide(reportEvent), true));
  _toplevelSignals.push_back(window->signal_window_state_event().connect(sigc::hide(reportEvent), true));
  _toplevelSignals.push_back(window->property_is_active().signal_changed().connect(report));
  // A window that is not on screen yet (the first frame is built hidden) counts as hidden until its
  // map arrives.
  _reportVisibility();
}

void PlimoChatApp::_reportVisibility() {
  if (_toplevel == nullptr) return;
  const bool mapped = _toplevel->get_mapped();
  auto gdkWindow = _toplevel->get_window();
  const Gdk::WindowState gdkState = gdkWindow ? gdkWindow->get_state() : Gdk::WINDOW_STATE_WITHDRAWN;
  const bool visible =
      mapped && (gdkState & (Gdk::WINDOW_STATE_WITHDRAWN | Gdk::WINDOW_STATE_ICONIFIED)) == Gdk::WindowState(0);

  using Life = WindowLife;
  const Life life = !visible ? Life::hidden : _toplevel->is_active() ? Life::focused : Life::unfocused;
  // Called from GTK's signal dispatch: nothing may unwind through it.
  try {
    // The first report is told whichever it is: a window that starts in the tray and never shows
    // is hidden from the start, and the state must not take it for one the user looks at. GDK's
    // withdrawn state while a window is about to show is the same hidden again.
    if (life == _life) {
      _beat.setWindowVisible(visible);
      return;
    }
    _life = life;
    _beat.reportWindow(visible, lifecycleSteps(life));
    if (_state != nullptr) _state->windowLifeChanged(life);
  } catch (const std::exception& e) {
    logError("root", e);
  }
}

}  // namespace plimo
