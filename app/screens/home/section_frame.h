#pragma once

// The pieces of the frame that the home sections share: the section app bar with its reconnecting
// pill, the visibility flag the home screen puts around each section page, and the Back interceptor
// with which a section lets Back clear its own search.

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <sigc++/signal.h>

#include <functional>
#include <string>

#include "app/state/app_state.h"
#include "toolkit/route.h"

namespace plimo {

// Around one section page: whether that section is the one shown. Hidden sections stay mounted.
class TabVisible : public Gtk::Bin {
 public:
  TabVisible(Gtk::Widget& child, bool visible);

  bool visible() const { return _visible; }
  void setVisible(bool visible);
  // Told only when the flag changes.
  sigc::signal<void()>& signalChanged() { return _changed; }

  // The nearest TabVisible above `widget` (itself included), or null.
  static TabVisible* above(Gtk::Widget& widget);
  // Its flag; true without one.
  static bool of(Gtk::Widget& widget);

 private:
  bool _visible;
  sigc::signal<void()> _changed;
};

// The amber "Đang kết nối lại…" pill after a section's title while the state is reconnecting; hidden
// otherwise. Follows the state by itself.
class ReconnectingPill : public Gtk::Box {
 public:
  explicit ReconnectingPill(ConnectionHealth& health);

 private:
  void _follow();

  ConnectionHealth& _health;
  Gtk::Box _dot;
  Gtk::Label _text;
};

// A section's app bar: the leading control (the account menu), the title (key "section-title"), the
// reconnecting pill, and the actions at the end.
class SectionAppBar : public Gtk::Box {
 public:
  // `leading` and the actions are owned by the caller (or managed).
  SectionAppBar(AppState& state, Gtk::Widget& leading, const std::string& title);

  void addAction(Gtk::Widget& action);
  void setTitle(const std::string& title) { _title.set_text(title); }

 private:
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Label _title;
  ReconnectingPill _pill;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 4};
};

// While active and its section is shown, the enclosing route refuses Back and runs `onBack` in its
// place; a hidden section never intercepts Back.
class ClearOnBack : public Gtk::Bin, private toolkit::PopEntry {
 public:
  // `child` is owned by the caller (or managed).
  ClearOnBack(Gtk::Widget& child, bool active, std::function<void()> onBack);
  ~ClearOnBack() override;

  bool active() const { return _active; }
  void setActive(bool active);
  // Registered with a route right now.
  bool intercepts() const { return entryRoute() != nullptr; }

 private:
  bool canPop() const override { return false; }
  void popInvoked(bool didPop) override;
  void _follow();
  void _sync();

  bool _active;
  std::function<void()> _onBack;
  TabVisible* _tab = nullptr;
  sigc::connection _tabWatch;
};

}  // namespace plimo
