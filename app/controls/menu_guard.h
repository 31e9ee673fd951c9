#pragma once

// One per screen with drop-down menus: at most one of its menus is open at a time; while one is open
// (and until the loop has turned once after it closed) Escape, Back and a pop of the screen's route
// only close menus; and the keyboard focus is pulled to the screen while a menu is open, so Escape
// reaches it. The guards whose Escape views are on screen are known to the application's Back action,
// which closes their menus first.

#include <gtkmm/eventbox.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/async/clock.h"
#include "toolkit/menu_anchor.h"
#include "toolkit/route.h"

namespace plimo {

class MenuGuard : public sigc::trackable {
 public:
  // `clock` times the one turn of the loop after a close; it must outlive the guard.
  explicit MenuGuard(async::Clock& clock);
  ~MenuGuard();
  MenuGuard(const MenuGuard&) = delete;
  MenuGuard& operator=(const MenuGuard&) = delete;

  // Watches `menu` (which must outlive the watch, or be forgotten first); returns it.
  toolkit::MenuController& watch(toolkit::MenuController& menu);
  void forget(toolkit::MenuController& menu);

  bool menuOpen() const;
  // No watched menu open and none closed in this turn of the loop.
  bool settled() const { return !menuOpen() && !_closing; }
  // Closes `menu` when open; else opens it, unless another watched menu is open.
  void toggle(toolkit::MenuController& menu);
  void closeAll();
  // `action` that does nothing while a watched menu is open (the press only closed the menu).
  std::function<void()> unlessOpen(std::function<void()> action);

  // The anchor of a watched menu: `menu` hangs under `child`. Managed by GTK once added.
  toolkit::MenuAnchor* anchor(toolkit::MenuController& controller, std::unique_ptr<Gtk::Widget> menu,
                              Gtk::Widget& child);
  // `child` under a barrier, keyed "menu-guard-barrier", that takes every press on its area while a
  // menu is open and closes the menus. Managed.
  Gtk::Widget* covers(Gtk::Widget& child);
  // `child` in the region that takes Escape: it closes the open menus, or else runs `clearText` when
  // given, which answers whether there was a text to clear; otherwise Escape passes on (to Back).
  // Managed.
  Gtk::Widget* escapeCloses(Gtk::Widget& child, std::function<bool()> clearText = {});
  // `child` on a route that cannot be popped while the guard is not settled; a refused pop closes the
  // menus. Managed.
  Gtk::Widget* keepsRoute(Gtk::Widget& child);

  // Closes the menus of every guard whose Escape region is on screen, in the order they came;
  // true when any had a menu open.
  static bool closeOpenMenus();

  // Told when a menu opens, when the closing turn ends, and when the barrier is pressed with no menu
  // open: whatever reads `settled` looks again.
  sigc::signal<void()>& signalCanPop() { return _canPop; }

 private:
  friend class EscapeRegion;
  friend class KeepRoute;
  void _opened();
  void _closed();
  void _dismiss();

  // The guard as its views see it: null once the guard is gone (views may outlive it).
  std::shared_ptr<MenuGuard*> _self;
  std::vector<toolkit::MenuController*> _menus;
  bool _closing = false;
  async::Timer _settle;
  async::Timer _focusPull;
  Gtk::Widget* _escapeRegion = nullptr;
  sigc::signal<void()> _canPop;
};

}  // namespace plimo
