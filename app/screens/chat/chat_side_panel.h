#pragma once

// The side panel beside a chat: the controller that holds the open panel (pins, a bot's plan) and the
// host that lays the chat and the panel out side by side. The panel stands at the right edge only
// while the host is at least kSidePanelMinHost wide; narrower, the chat takes the whole width and the
// panel waits in the controller.

#include <gtkmm/box.h>
#include <sigc++/signal.h>

#include <memory>
#include <optional>
#include <string>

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
class ChatSideHost : public Gtk::Box {
 public:
  // `controller` outlives the host.
  ChatSideHost(ChatSideController& controller, Gtk::Widget& chat);
  ~ChatSideHost() override;

  bool panelShown() const { return _shown; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  void _follow();

  ChatSideController& _controller;
  Gtk::Widget& _chat;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Widget* _inColumn = nullptr;
  bool _shown = false;
  sigc::connection _changed;
};

}  // namespace plimo::chat
