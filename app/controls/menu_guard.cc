/*
 * Keeps a screen's drop-down menus exclusive and makes presses, Escape and route pops close them
 * first. Anchors made here report to _opened and _closed, which emit _canPop so that the barrier
 * and other listeners look again. A close leaves the guard unsettled until a zero-delay timer
 * fires, so the event that closed a menu cannot also pop the route. The Escape and route wrappers
 * share a pointer cell that the guard's destructor sets to null, and they must check it before
 * each use.
 */
#include "app/controls/menu_guard.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"

namespace plimo {
namespace {

// The guards whose Escape regions exist, in the order they came.
std::vector<MenuGuard*>& escapeGuards() {
  static std::vector<MenuGuard*> guards;
  return guards;
}

bool inside(Gtk::Widget* widget, Gtk::Widget& region) {
  // Starts at the widget itself, so a region counts as inside itself; a null widget gives false.
  for (Gtk::Widget* at = widget; at != nullptr; at = at->get_parent()) {
    if (at == &region) return true;
  }
  return false;
}

}  // namespace

// The region that takes Escape for its guard. It joins the registry while it exists.
class EscapeRegion : public Gtk::EventBox {
 public:
  EscapeRegion(std::shared_ptr<MenuGuard*> guard, Gtk::Widget& child, std::function<bool()> clearText)
      : _guard(std::move(guard)), _clearText(std::move(clearText)) {
    set_name("menu-guard-escape");
    set_visible_window(false);
    // Needed for _opened to move the focus here, which is what brings key presses to this widget.
    set_can_focus(true);
    add(child);
    if (MenuGuard* g = *_guard) {
      g->_escapeRegion = this;
      escapeGuards().push_back(g);
    }
  }
  ~EscapeRegion() override {
    if (MenuGuard* g = *_guard) {
      std::erase(escapeGuards(), g);
      // A later region of the same guard may have taken the slot, so only its current holder
      // clears it.
      if (g->_escapeRegion == this) g->_escapeRegion = nullptr;
    }
  }

 protected:
  bool on_key_press_event(GdkEventKey* event) override {
    MenuGuard* g = *_guard;
    // Escape held with a modifier such as Ctrl or Shift is left to the base class. The mask
    // ignores Caps Lock and Num Lock, so those do not stop it from working.
    if (g == nullptr || event->keyval != GDK_KEY_Escape ||
        (event->state & gtk_accelerator_get_default_mod_mask()) != 0) {
      return Gtk::EventBox::on_key_press_event(event);
    }
    // With nothing to do (no menu open, no text to clear), Escape goes on to the screen's and the
    // application's Back.
    if (g->menuOpen()) {
      g->closeAll();
      return true;
    }
    return _clearText && _clearText();
  }
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  std::shared_ptr<MenuGuard*> _guard;
  std::function<bool()> _clearText;
};

// Keeps its route while its guard is not settled.
class KeepRoute : public Gtk::EventBox, public toolkit::PopEntry {
 public:
  KeepRoute(std::shared_ptr<MenuGuard*> guard, Gtk::Widget& child) : _guard(std::move(guard)) {
    set_visible_window(false);
    add(child);
    // Emitted when the widget's toplevel changes, so _follow runs again once the child is put into
    // a window or taken out of one.
    signal_hierarchy_changed().connect(sigc::hide(sigc::mem_fun(*this, &KeepRoute::_follow)));
  }

  bool canPop() const override {
    MenuGuard* g = *_guard;
    // A guard that is gone must not block the route for good.
    return g == nullptr || g->settled();
  }
  void popInvoked(bool didPop) override {
    if (MenuGuard* g = *_guard; g != nullptr && !didPop) g->closeAll();
  }

 private:
  void _follow() { followRouteOf(*this); }

  std::shared_ptr<MenuGuard*> _guard;
};

MenuGuard::MenuGuard(async::Clock& clock)
    : _self(std::make_shared<MenuGuard*>(this)), _settle(clock), _focusPull(clock) {}

MenuGuard::~MenuGuard() {
  *_self = nullptr;
  // Escape regions that outlive the guard find a null cell and skip their own removal, so the
  // guard has to leave the list here.
  std::erase(escapeGuards(), this);
}

toolkit::MenuController& MenuGuard::watch(toolkit::MenuController& menu) {
  // Watching twice adds one entry, so anchor may be given a menu that is already watched. Watching
  // connects no signals: a menu without an anchor from this guard counts in menuOpen but does not
  // reach _opened or _closed.
  if (std::find(_menus.begin(), _menus.end(), &menu) == _menus.end()) _menus.push_back(&menu);
  return menu;
}

void MenuGuard::forget(toolkit::MenuController& menu) { std::erase(_menus, &menu); }

bool MenuGuard::menuOpen() const {
  return std::any_of(_menus.begin(), _menus.end(), [](toolkit::MenuController* m) { return m->isOpen(); });
}

void MenuGuard::toggle(toolkit::MenuController& menu) {
  if (menu.isOpen()) {
    menu.close();
  } else if (!menuOpen()) {
    menu.open();
  }
}

void MenuGuard::closeAll() {
  // A copy: closing runs handlers that may forget a menu.
  for (toolkit::MenuController* menu : std::vector<toolkit::MenuController*>(_menus)) {
    if (menu->isOpen()) menu->close();
  }
}

std::function<void()> MenuGuard::unlessOpen(std::function<void()> action) {
  // A weak pointer, because the returned callback may be kept longer than the guard. Once the
  // guard is gone, the action simply runs.
  std::weak_ptr<MenuGuard*> guard = _self;
  return [guard, action = std::move(action)] {
    auto g = guard.lock();
    if (g && *g && (*g)->menuOpen()) return;
    if (action) action();
  };
}

toolkit::MenuAnchor* MenuGuard::anchor(toolkit::MenuController& controller, std::unique_ptr<Gtk::Widget> menu,
                                       Gtk::Widget& child) {
  watch(controller);
  auto* anchor = Gtk::manage(new toolkit::MenuAnchor(controller, std::move(menu), child));
  // MenuGuard is sigc::trackable, so mem_fun connections end with it and an anchor that lives
  // longer does not call into a destroyed guard.
  anchor->signalOpened().connect(sigc::mem_fun(*this, &MenuGuard::_opened));
  anchor->signalClosed().connect(sigc::mem_fun(*this, &MenuGuard::_closed));
  return anchor;
}

Gtk::Widget* MenuGuard::covers(Gtk::Widget& child) {
  auto* overlay = Gtk::manage(new Gtk::Overlay());
  overlay->add(child);
  auto* barrier = Gtk::manage(new Gtk::EventBox());
  barrier->set_visible_window(false);
  // Keeps a show_all() of the window from raising the barrier while no menu is open.
  barrier->set_no_show_all(true);
  toolkit::setControlKey(*barrier, "menu-guard-barrier");
  atk_object_set_name(barrier->get_accessible()->gobj(), tr("Đóng menu").data());
  barrier->signal_button_press_event().connect(
      [this](GdkEventButton*) {
        _dismiss();
        return true;
      },
      false);
  // Overlay widgets lie above the main child, so a visible barrier gets the press before anything
  // in the child does.
  overlay->add_overlay(*barrier);
  // Shown exactly while a menu is open.
  _canPop.connect(sigc::track_obj([this, barrier] { barrier->set_visible(menuOpen()); }, *barrier));
  return overlay;
}

Gtk::Widget* MenuGuard::escapeCloses(Gtk::Widget& child, std::function<bool()> clearText) {
  return Gtk::manage(new EscapeRegion(_self, child, std::move(clearText)));
}

Gtk::Widget* MenuGuard::keepsRoute(Gtk::Widget& child) { return Gtk::manage(new KeepRoute(_self, child)); }

bool MenuGuard::closeOpenMenus() {
  bool any = false;
  for (MenuGuard* guard : std::vector<MenuGuard*>(escapeGuards())) {
    if (guard->menuOpen()) {
      any = true;
      guard->closeAll();
    }
  }
  return any;
}

void MenuGuard::_opened() {
  _canPop.emit();
  // After this turn (the menu's own focus is settled by then), the focus comes to the guard's
  // region unless it is already inside it.
  _focusPull.start(async::Millis(0), [this] {
    Gtk::Widget* region = _escapeRegion;
    // The menu may have closed, or the region gone, before the timer fired.
    if (region == nullptr || !menuOpen()) return;
    auto* window = dynamic_cast<Gtk::Window*>(region->get_toplevel());
    if (window == nullptr || !window->get_is_toplevel()) return;
    // A focus already within the region, such as a text field, stays where it is.
    if (!inside(window->get_focus(), *region) || window->get_focus() == nullptr) region->grab_focus();
  });
}

void MenuGuard::_closed() {
  // Several menus closing in the same turn share one timer and lead to one signal.
  if (_closing) return;
  _closing = true;
  _settle.start(async::Millis(0), [this] {
    // Cleared before the signal, since listeners read settled() while it is being emitted.
    _closing = false;
    _canPop.emit();
  });
}

void MenuGuard::_dismiss() {
  if (menuOpen()) {
    closeAll();
  } else {
    // The barrier stays up between a close and the end of that turn. A press in that gap has
    // nothing to close, and the signal makes the barrier check again and hide.
    _canPop.emit();
  }
}

}  // namespace plimo
