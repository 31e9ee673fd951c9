#pragma once

// VoiceChatHost: the layer of the main window that puts a running voice chat on screen. Without one
// it shows the application unchanged; with one it shows the panel docked beside the application
// (windows at least 1000 wide) or over it, or the floating bar above it while minimised. It owns the
// voice chat's keys: Escape (open menus first, then the registered handlers latest first, then
// minimise), Space (interrupts the bot unless a text field has the focus) and the mouse's Back button.
// It turns the driver's state into the panel's and the bar's snapshots and their presses into the
// driver's operations. Main thread only.

#include "app/controls/voice_chat_routes.h"
#include "app/screens/voice/voice_guards.h"
#include "app/screens/voice_chat/voice_chat_bar.h"
#include "app/screens/voice_chat/voice_chat_panel.h"

#include <gtkmm.h>
#include <sigc++/connection.h>

#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace plimo {
class AppState;
namespace voice_chat {
class VoiceChatDriver;
}
}  // namespace plimo

namespace plimo::voice_chat_views {

class VoiceChatHost : public Gtk::Box {
 public:
  static constexpr int kDockMinWidth = 1000;
  using EscapeHandler = std::function<bool(const GdkEventKey& event)>;

  struct Inputs {
    // Whether a dialog, menu or sheet (or a view that takes Escape itself) is on top of the app.
    std::function<bool()> popupOnTop;
    // The shared beat the mascot animates on and whose whole-second clock counts the call; none
    // shows the listening ring in the mascot's place and counts on a timer of its own.
    PacedBeat* beat = nullptr;
    // The top route of the application's navigator: while the panel covers the window, Back on it
    // minimises the voice chat instead of popping the page. None: Back is left alone.
    VoiceChatRoutes* routes = nullptr;
    // Where the panel's avatar of the bot finds its picture.
    AvatarSources avatars;
  };

  // `child` (the application) is owned by the caller.
  VoiceChatHost(AppState& state, Gtk::Widget& child, Inputs inputs);
  ~VoiceChatHost() override;

  // Adds `handler` to the Escape chain of the nearest host above `context`; gives what removes it,
  // or an empty function when there is no host above.
  static std::function<void()> registerEscape(Gtk::Widget& context, EscapeHandler handler);

  // What the host shows now (for its tests).
  VoiceChatPanel* panel() { return _panel.get(); }
  VoiceChatBar* bar() { return _bar.get(); }
  bool docked() const { return _docked; }

  // The key handling, also reachable without a real key press.
  bool escape(const GdkEventKey& event);
  bool space(const GdkEventKey& event);

 private:
  void _stateChanged();
  void _rebuild();
  void _tick();
  void _syncBack();
  // Keeps a bar or panel taken out until the next idle turn (or the host's end).
  void _dropLater(std::unique_ptr<Gtk::Widget> widget);
  void _minimizeOnBack();
  void _follow(Gtk::Widget* previous);
  bool _key(GdkEventKey* event);
  void _mouseBack(int presses, double x, double y);
  PanelInputs _inputsOf(bool docked) const;
  PanelControls _controlsOf() const;
  bool _open() const;
  int64_t _now() const;

  AppState& _state;
  Gtk::Widget& _child;
  Inputs _inputs;
  voice_chat::VoiceChatDriver* _driver = nullptr;
  sigc::connection _stateSignal, _driverSignal, _keySignal, _clock, _topRoute, _segmentLink;
  Gtk::Box _rest{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Overlay _area;
  // Around the application: while minimised, the voice chat's playback is its own, and the
  // application's views of that player keep still.
  voice_views::PlaybackMotion _motion;
  Gtk::Separator _line{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<MascotLoops> _mascotLoops;
  std::unique_ptr<VoiceChatPanel> _panel;
  std::unique_ptr<VoiceChatBar> _bar;
  std::vector<std::unique_ptr<Gtk::Widget>> _dropped;
  std::list<std::shared_ptr<EscapeHandler>> _escapes;
  Glib::RefPtr<Gtk::GestureMultiPress> _backPresses;
  bool _docked = false;
  bool _covering = false;
  // Stands on the covered top route: its Back minimises the voice chat (when one runs).
  RefusingBack _back{[this] { _minimizeOnBack(); }};
  bool _reminderShown = false;
  bool _reminder = false;
  int _width = 0;
  PacedCallback _second{[this] { _tick(); }};
  std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace plimo::voice_chat_views
