#pragma once

// The side panel beside a chat: the controller that holds the open panel (pins, a bot's plan) and the
// host that lays the chat and the panel out side by side. The panel stands at the right edge only
// while the host is at least kSidePanelMinHost wide; narrower, the chat takes the whole width and the
// panel waits in the controller.

#include <gtkmm/box.h>
#include <sigc++/signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/async/clock.h"
#include "toolkit/route_motion.h"

namespace plimo::chat {

class ChatSideController {
 public:
  const std::optional<std::string>& key() const { return _key; }
  Gtk::Widget* panel() const { return _panel.get(); }
  // The width the host had at its last layout; 0 before the first.
  double hostWidth() const { return _hostWidth; }
  void setHostWidth(double width) { _hostWidth = width; }

  void open(std::string key, std::unique_ptr<Gtk::Widget> panel);
  void close();
  sigc::signal<void()>& changed() { return _changed; }

 private:
  std::optional<std::string> _key;
  std::unique_ptr<Gtk::Widget> _panel;
  double _hostWidth = 0;
  sigc::signal<void()> _changed;
};

// A row of the chat (taking the remaining width) and, when allowed, the 420-wide panel column.
// A panel under a new key slides in from the right edge on the clock (220 ms, easing out); the same
// key stays put. The slide asks for frames only while it moves and the host is on screen, and
// shows the panel in place at once when the desktop turns animations off or the host is hidden.
class ChatSideHost : public Gtk::Box {
 public:
  static constexpr std::chrono::milliseconds kSlide{220};

  // `controller` and `clock` outlive the host.
  ChatSideHost(ChatSideController& controller, Gtk::Widget& chat, async::Clock& clock);
  ~ChatSideHost() override;

  bool panelShown() const { return _shown; }
  // Whether a frame callback is registered for the slide (test seam: the host rests once it stands).
  bool ticking() const { return _tick != 0; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  void _follow();
  void _slideIn();
  void _moved(toolkit::MotionStatus status);

  ChatSideController& _controller;
  Gtk::Widget& _chat;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Widget* _inColumn = nullptr;
  bool _shown = false;
  // The key of the panel that slid in last; a panel under another key slides in again.
  std::optional<std::string> _slidKey;
  toolkit::RouteMotion _slide;
  guint _tick = 0;
  sigc::connection _changed;
};

}  // namespace plimo::chat
