#pragma once

#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appearance/theme_controller.h"
#include "app/controls/avatar_view.h"
#include "app/controls/desktop_back_navigation.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_fade.h"
#include "app/screens/voice_chat/voice_chat_host.h"
#include "app/state/app_state.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"

namespace plimo {
namespace calls_view {
class CallHost;
}
namespace desktop {
class DesktopRinger;
}

// The root view of the application: the overlay host (top notices, menus, the theme cross-fade) over
// the navigator that holds every page, inside the region that turns Escape into Back. Its first page
// comes from the gate, which shows the start-up splash while the application state boots or waits for
// the server, then the sign-in screen when nobody is signed in, else the home screen; without a state
// it shows the splash. It follows the state's notifications and rebuilds only when booting, waiting,
// the account or the account's language changes. Then it puts its page in place of every page the
// navigator holds, so nothing opened on top outlives a sign-out; a change of the language alone
// rebuilds only the first page, in the new language, and leaves the pages and dialogs opened over it
// (the settings, where the language is chosen) open. The pages take their colours from the theme
// controller's palette and follow it. The state's notice texts show as its top notices, over
// whichever page is in front.
//
// It also tells the application's animation beat whether its window can be seen (mapped, not
// minimised), so that nothing animates in a hidden window, and reports the window's life (focused,
// unfocused, hidden) to the state and the beat: the one source of the application's life cycle.
class PlimoChatApp : public toolkit::OverlayHost {
 public:
  // `state`, `themes`, `beat` and the avatar sources must outlive the view.
  PlimoChatApp(AppState& state, ThemeController& themes, PacedBeat& beat, AvatarSources avatars = {});
  // Before the application state exists: the splash only.
  PlimoChatApp(ThemeController& themes, PacedBeat& beat);
  ~PlimoChatApp() override;

  toolkit::Navigator& navigator() { return _navigator; }
  const ThemeFade& themeFade() const { return _fade; }

  // The application's Back (Escape, the mouse's Back button): an open menu only closes; otherwise
  // the current route is offered the Back, and may refuse it.
  void desktopBack();

  // How the room call host makes its desktop ringer (none: a room's ring shows only in the window).
  void setRingerFactory(std::function<std::unique_ptr<desktop::DesktopRinger>()> make);

 private:
  PlimoChatApp(AppState* state, ThemeController& themes, PacedBeat& beat, AvatarSources avatars);
  void _followToplevel(Gtk::Widget* previous);
  void _reportVisibility();
  void _showNotice(const std::string& text);
  void _dropToplevel();
  bool _pointerPressed(GdkEventButton* event);
  bool _popupOnTop() const;
  bool _voiceChatOwnsEscape() const;

  AppState* _state;
  PacedBeat& _beat;
  toolkit::Navigator _navigator;
  DesktopBackNavigation _back;
  // Around the application while an account is in, inside the call host: the voice chat's panel and bar.
  std::unique_ptr<voice_chat_views::VoiceChatHost> _voiceChatHost;
  // Around the voice chat's host, inside the call host: the group room call's screen, bar and ring.
  std::unique_ptr<Gtk::Widget> _roomHost;
  // Around the rest of the application while an account is in: the call screen and bar.
  std::unique_ptr<Gtk::Widget> _callHost;
  calls_view::CallHost* _callHostView = nullptr;
  std::function<std::unique_ptr<desktop::DesktopRinger>()> _makeRinger;
  sigc::connection _callRebind;
  ThemeFade _fade;
  // Declared after the navigator it fills, so it goes first. Its type is private to the source
  // file: the shared pointer keeps the type's own destructor (sigc::trackable's is not virtual).
  std::shared_ptr<void> _gate;
  std::optional<WindowLife> _life;
  Gtk::Window* _toplevel = nullptr;
  std::vector<sigc::connection> _toplevelSignals;
};

}  // namespace plimo
