#include "app/screens/calls/host_layout.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include "toolkit/control_key.h"

namespace plimo::calls_view {

HostLayout::HostLayout(Gtk::Widget& child, const std::string& prefix) {
  toolkit::setControlKey(_app, prefix + "-app");
  toolkit::setControlKey(_row, prefix + "-app-row");
  toolkit::setControlKey(_childBox, prefix + "-app-child");
  toolkit::setControlKey(_column, prefix + "-column");
  toolkit::setControlKey(_cover, prefix + "-cover");
  _childBox.pack_start(child, Gtk::PACK_EXPAND_WIDGET);
  _row.pack_start(_childBox, Gtk::PACK_EXPAND_WIDGET);
  _row.pack_start(_column, Gtk::PACK_SHRINK);
  // A screen that asks to expand must not take width from the application: the column stays 380.
  _column.set_hexpand(false);
  _app.pack_start(_barSlot, Gtk::PACK_SHRINK);
  _app.pack_start(_row, Gtk::PACK_EXPAND_WIDGET);
  add(_app);
  add_overlay(_cover);
  _column.set_no_show_all(true);
  _cover.set_no_show_all(true);
  _barSlot.set_no_show_all(true);
  // A 1-unit line between the application and the column.
  _line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL);
  _line->set_size_request(1, -1);
  _line->show();  // the column does not take part in show_all
  _column.pack_start(*_line, Gtk::PACK_SHRINK);
  signal_size_allocate().connect([this](Gtk::Allocation& box) {
    if (box.get_width() == _width) return;
    _width = box.get_width();
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
      if (!alive.expired()) _widthChanged.emit();
    });
  });
}

HostLayout::~HostLayout() {
  *_alive = false;
  _keys.disconnect();
}

void HostLayout::followWindowKeys(sigc::slot<bool(GdkEventKey*)> handler) {
  _keyHandler = std::move(handler);
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { _followToplevel(); });
  _followToplevel();
}

void HostLayout::_followToplevel() {
  Gtk::Widget* top = get_toplevel();
  auto* window = top != nullptr && top->get_is_toplevel() ? dynamic_cast<Gtk::Window*>(top) : nullptr;
  if (window == _toplevel) return;
  _keys.disconnect();
  _toplevel = window;
  if (window != nullptr) _keys = window->signal_key_press_event().connect(_keyHandler, false);
}

void HostLayout::_setBar(Gtk::Widget* bar) {
  // Pointers are compared, never followed: a bar its owner destroyed has already left the slot.
  for (Gtk::Widget* shown : _barSlot.get_children()) {
    if (shown != bar) _barSlot.remove(*shown);
  }
  if (bar != nullptr && bar->get_parent() != &_barSlot) {
    _barSlot.pack_start(*bar, Gtk::PACK_SHRINK);
    bar->show_all();
  }
  _barSlot.set_visible(bar != nullptr);
}

void HostLayout::arrange(Gtk::Widget* bar, Gtk::Widget* screen, Place place) {
  _setBar(bar);
  if (screen == nullptr) place = Place::none;
  Gtk::Box* to = place == Place::column ? &_column : place == Place::cover ? &_cover : nullptr;
  // Whatever stands where the screen does not belong leaves; a screen that moves keeps its state.
  for (Gtk::Box* box : {&_column, &_cover}) {
    for (Gtk::Widget* shown : box->get_children()) {
      if (shown != _line && (shown != screen || box != to)) box->remove(*shown);
    }
  }
  if (to != nullptr && screen->get_parent() != to) {
    screen->set_size_request(place == Place::column ? kColumn : -1, -1);
    to->pack_start(*screen, Gtk::PACK_EXPAND_WIDGET);
    screen->show_all();
  }
  _column.set_visible(place == Place::column);
  if (place == Place::column) _column.show_all();
  _cover.set_visible(place == Place::cover);
  if (place == Place::cover) _cover.show_all();
}

}  // namespace plimo::calls_view
