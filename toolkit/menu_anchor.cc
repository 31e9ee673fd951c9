#include "toolkit/menu_anchor.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <utility>

#include "toolkit/overlay_host.h"
#include "toolkit/screen_style.h"

namespace toolkit {
namespace {

// The card in the colours the application's theme names; GTK's defaults where it names none.
constexpr const char* kMenuStyle =
    "#menu-card { background-color: @theme_base_color; border: 1px solid @borders; border-radius: 10px;"
    " padding: 4px; box-shadow: 0 6px 18px alpha(black, 0.35); }";

}  // namespace

MenuController::~MenuController() {
  if (_anchor == nullptr) return;
  MenuAnchor* anchor = std::exchange(_anchor, nullptr);
  anchor->close();
  anchor->_controller = nullptr;
}

bool MenuController::isOpen() const { return _anchor != nullptr && _anchor->isOpen(); }

void MenuController::open() {
  if (_anchor != nullptr) _anchor->open();
}

void MenuController::openAt(Gtk::Widget& from, double x, double y) {
  if (_anchor != nullptr) _anchor->openAt(from, x, y);
}

void MenuController::close() {
  if (_anchor != nullptr) _anchor->close();
}

MenuAnchor::MenuAnchor(MenuController& controller, std::unique_ptr<Gtk::Widget> menu, Gtk::Widget& child)
    : _controller(&controller), _content(std::move(menu)) {
  // A controller hands its menu to its newest anchor; the one before forgets it.
  if (controller._anchor != nullptr && controller._anchor != this) controller._anchor->_controller = nullptr;
  controller._anchor = this;
  add(child);
  _barrier.set_name("menu-barrier");
  _barrier.set_visible_window(false);
  _barrier.add_events(Gdk::BUTTON_PRESS_MASK);
  _barrier.signal_button_press_event().connect(sigc::mem_fun(*this, &MenuAnchor::_barrierPress), false);
  addScreenStyle(kMenuStyle);
  _card.set_name("menu-card");
  _card.get_style_context()->add_class("menu");
  _card.pack_start(*_content, Gtk::PACK_EXPAND_WIDGET);
  _card.add_events(Gdk::KEY_PRESS_MASK);
  _card.signal_key_press_event().connect(sigc::mem_fun(*this, &MenuAnchor::_cardKey), false);
  // A managed anchor is destroyed with its container and deleted only when its last reference goes,
  // when it is no widget any more: an open menu closes while the anchor still is one.
  g_signal_connect_swapped(gobj(), "destroy", G_CALLBACK(+[](MenuAnchor* self) { self->close(); }), this);
}

MenuAnchor::~MenuAnchor() {
  // Taken out while open: the menu goes with it, and says so.
  close();
  if (_controller != nullptr && _controller->_anchor == this) _controller->_anchor = nullptr;
  _card.remove(*_content);
}

void MenuAnchor::openAt(Gtk::Widget& from, double x, double y) {
  if (_open) return;
  int ax = 0;
  int ay = 0;
  if (from.translate_coordinates(*this, static_cast<int>(x), static_cast<int>(y), ax, ay)) _at = std::pair{ax, ay};
  open();
}

void MenuAnchor::open() {
  if (_open) return;
  OverlayHost* host = OverlayHost::of(*this);
  if (host == nullptr) return;
  _open = true;
  host->insert(OverlayLayer::menus, _barrier);
  host->insert(OverlayLayer::menus, _card, [this, host](int width, int height, Gtk::Widget& card) {
    int min = 0, natW = 0, natH = 0;
    card.get_preferred_width(min, natW);
    card.get_preferred_height_for_width(natW, min, natH);
    int x = 0, y = 0;
    const int under = _endAligned ? get_allocated_width() - natW : 0;
    translate_coordinates(*host, _at ? _at->first : under, _at ? _at->second : get_allocated_height(), x, y);
    x = std::clamp(x, 0, std::max(0, width - natW));
    y = std::clamp(y, 0, std::max(0, height - natH));
    return Gdk::Rectangle(x, y, natW, natH);
  });
  _card.show_all();
  _card.child_focus(Gtk::DIR_TAB_FORWARD);
  _opened.emit();
}

void MenuAnchor::close() {
  if (!_open) return;
  _open = false;
  _at.reset();
  // The focus leaves with the menu: it goes back to the control the menu hangs from, so keys keep
  // reaching the page.
  auto* window = gobj() != nullptr ? dynamic_cast<Gtk::Window*>(get_toplevel()) : nullptr;
  if (window != nullptr && window->get_is_toplevel()) {
    Gtk::Widget* focus = window->get_focus();
    bool inMenu = focus == nullptr;
    for (Gtk::Widget* at = focus; at != nullptr && !inMenu; at = at->get_parent()) inMenu = at == &_card;
    if (inMenu && get_child() != nullptr && get_child()->get_can_focus()) get_child()->grab_focus();
  }
  for (Gtk::Widget* layer : {static_cast<Gtk::Widget*>(&_card), static_cast<Gtk::Widget*>(&_barrier)}) {
    if (OverlayHost* host = OverlayHost::of(*layer)) host->remove(*layer);
  }
  _closed.emit();
}

bool MenuAnchor::_barrierPress(GdkEventButton*) {
  close();
  return true;
}

bool MenuAnchor::_cardKey(GdkEventKey* event) {
  if (event->keyval != GDK_KEY_Escape) return false;
  close();
  return true;
}

}  // namespace toolkit
