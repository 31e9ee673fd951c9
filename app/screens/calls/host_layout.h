#pragma once

// The place a call takes around the rest of the application, shared by the one-to-one call host and
// the room call host: a minimised bar across the top, the application below it and the call's screen
// either in a 380-wide column at the right (from 1000 wide, behind a thin line) or over the whole
// application. The application child keeps its place in the tree whatever the call shows; the
// screen and the bar belong to the host that hands them in.

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <sigc++/signal.h>

namespace plimo::calls_view {

class HostLayout : public Gtk::Overlay {
 public:
  static constexpr int kWide = 1000;
  static constexpr int kColumn = 380;

  enum class Place { none, column, cover };

  // `child` is the rest of the application; the keys of the parts start with `prefix` ("call").
  HostLayout(Gtk::Widget& child, const std::string& prefix);
  ~HostLayout() override;

  // Whether the window leaves room for the column.
  bool wide() const { return get_allocated_width() >= kWide; }
  // After the width changed, on the next turn of the loop (never within the allocation).
  sigc::signal<void()>& signalWidthChanged() { return _widthChanged; }

  // Shows `bar` (none: no bar) across the top, and `screen` (none: no screen) at `place`.
  void arrange(Gtk::Widget* bar, Gtk::Widget* screen, Place place);
  // Where the application child stands (its animations are switched off while it is covered).
  Gtk::Box& childBox() { return _childBox; }
  // The window the layout stands in, or null.
  Gtk::Window* toplevel() const { return _toplevel; }

 protected:
  // `handler` sees the key presses of the window the layout stands in (whichever it moves to) before
  // the window's own handling, so a focused entry does not take Escape first. A host further out
  // connects first, so it sees a key before the hosts inside it.
  void followWindowKeys(sigc::slot<bool(GdkEventKey*)> handler);

 private:
  void _followToplevel();
  void _setBar(Gtk::Widget* bar);

  Gtk::Box _app{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _barSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box _childBox{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _column{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box _cover{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Widget* _line = nullptr;
  sigc::slot<bool(GdkEventKey*)> _keyHandler;
  Gtk::Window* _toplevel = nullptr;
  sigc::connection _keys;
  int _width = 0;
  sigc::signal<void()> _widthChanged;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::calls_view
