#pragma once

// Drop-down menus: a controller that says whether its menu is open and opens or closes it, and the
// anchor that shows the menu under the control it wraps, in the overlay host's menu band. While a
// menu is open, a press anywhere outside it only closes it (the press reaches nothing else), and
// Escape inside it closes it.

#include <optional>
#include <utility>

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <sigc++/sigc++.h>

#include <memory>

namespace toolkit {

class MenuAnchor;

class MenuController : public sigc::trackable {
 public:
  MenuController() = default;
  ~MenuController();
  MenuController(const MenuController&) = delete;
  MenuController& operator=(const MenuController&) = delete;

  bool isOpen() const;
  // Opens the menu of the anchor that uses this controller; nothing without one, or without an
  // overlay host above it.
  void open();
  // Opens the menu at a point of `from` (where a right click landed) instead of under the control.
  void openAt(Gtk::Widget& from, double x, double y);
  void close();

 private:
  friend class MenuAnchor;
  MenuAnchor* _anchor = nullptr;
};

class MenuAnchor : public Gtk::Bin {
 public:
  // `menu` is the menu's content (owned by the anchor); `child` is the control the menu hangs from
  // (owned by the caller, or managed). Either of the controller and the anchor may go first: a
  // managed anchor often outlives the view that holds its controller by a moment.
  MenuAnchor(MenuController& controller, std::unique_ptr<Gtk::Widget> menu, Gtk::Widget& child);
  ~MenuAnchor() override;

  bool isOpen() const { return _open; }
  void open();
  // As open(), with the menu's corner at a point of `from` rather than under the control.
  void openAt(Gtk::Widget& from, double x, double y);
  void close();
  Gtk::Widget& menu() { return _card; }
  // Opens the menu under the control with their right edges in line (a trailing ⋮ button), rather
  // than their left edges.
  void setEndAligned(bool endAligned) { _endAligned = endAligned; }

  sigc::signal<void()>& signalOpened() { return _opened; }
  sigc::signal<void()>& signalClosed() { return _closed; }

 private:
  friend class MenuController;
  bool _barrierPress(GdkEventButton* event);
  bool _cardKey(GdkEventKey* event);

  MenuController* _controller;  // null once the controller went
  std::unique_ptr<Gtk::Widget> _content;
  Gtk::EventBox _barrier;
  // A box: it draws its style's background, border and padding, which an event box does not.
  Gtk::Box _card;
  bool _open = false;
  bool _endAligned = false;
  std::optional<std::pair<int, int>> _at;  // in the anchor's coordinates; none: under it
  sigc::signal<void()> _opened;
  sigc::signal<void()> _closed;
};

}  // namespace toolkit
