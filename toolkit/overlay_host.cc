/*
 * Keeps widgets floating over one content child, sorted by band so that drawing and input agree.
 * The list _items is what the rest works from: insert and remove edit it alongside the GTK
 * container, _restack carries its order over to the overlay children and their windows, and
 * _position looks a widget up in it when GTK asks where that child goes.
 */
#include "toolkit/overlay_host.h"

#include <algorithm>

namespace toolkit {

OverlayHost::OverlayHost(plimo::async::Clock& clock, Gtk::Widget& content) : OverlayHost(clock) {
  setContent(content);
}

OverlayHost::OverlayHost(plimo::async::Clock& clock) : _clock(clock) {
  set_name("overlay-host");
  // Connected ahead of GTK's default handler; as _position returns true, the default placement by
  // alignment does not run.
  signal_get_child_position().connect(sigc::mem_fun(*this, &OverlayHost::_position), false);
}

void OverlayHost::setContent(Gtk::Widget& content) {
  // The bin takes one child, so the old one goes first. The call is qualified because this class's
  // own remove ignores widgets that are not in _items.
  if (Gtk::Widget* old = get_child()) Gtk::Container::remove(*old);
  add(content);
}

OverlayHost::~OverlayHost() {
  // Emitted while the entries are still listed, so a handler can take its own out. The loop below
  // walks a copy because remove erases from _items.
  _gone.emit();
  for (const Item& item : std::vector<Item>(_items)) remove(*item.widget);
}

OverlayHost* OverlayHost::of(Gtk::Widget& widget) {
  for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
    if (auto* host = dynamic_cast<OverlayHost*>(at)) return host;
  }
  return nullptr;
}

void OverlayHost::insert(OverlayLayer layer, Gtk::Widget& entry, Placement place, bool passThrough) {
  // Inserting a held entry again moves it to the top of its band, with the new placement.
  if (holds(entry)) remove(entry);
  // After the last entry of the same or a lower band.
  auto at = std::find_if(_items.begin(), _items.end(), [&](const Item& i) { return i.layer > layer; });
  // With layers 0, 0, 1 listed, a new menu goes in at index 2, under the notice.
  _items.insert(at, Item{&entry, layer, std::move(place)});
  add_overlay(entry);
  set_overlay_pass_through(entry, passThrough);
  entry.show();
  _restack();
}

void OverlayHost::remove(Gtk::Widget& entry) {
  auto at = std::find_if(_items.begin(), _items.end(), [&](const Item& i) { return i.widget == &entry; });
  if (at == _items.end()) return;
  _items.erase(at);
  // A host destroyed by GTK (its window went) has already let go of its children.
  if (entry.get_parent() == this) Gtk::Container::remove(entry);
}

bool OverlayHost::holds(const Gtk::Widget& entry) const {
  return std::any_of(_items.begin(), _items.end(), [&](const Item& i) { return i.widget == &entry; });
}

std::vector<Gtk::Widget*> OverlayHost::entries(OverlayLayer layer) const {
  std::vector<Gtk::Widget*> out;
  for (const Item& item : _items) {
    if (item.layer == layer) out.push_back(item.widget);
  }
  return out;
}

void OverlayHost::relayout() { queue_resize(); }

void OverlayHost::_restack() {
  int index = 0;
  for (const Item& item : _items) {
    reorder_overlay(*item.widget, index++);
  }
  // Each entry has a window of its own; raise them in band order so input follows the drawing.
  for (const Item& item : _items) {
    if (Glib::RefPtr<Gdk::Window> window = item.widget->get_parent_window(); window && window != get_window()) {
      window->raise();
    }
  }
}

bool OverlayHost::_position(Gtk::Widget* widget, Gdk::Rectangle& allocation) {
  auto at = std::find_if(_items.begin(), _items.end(), [&](const Item& i) { return i.widget == widget; });
  const int width = get_allocated_width();
  const int height = get_allocated_height();
  if (at == _items.end() || !at->place) {
    allocation = Gdk::Rectangle(0, 0, width, height);
    // GTK wants every widget measured before it is allocated.
    int min = 0, nat = 0;
    widget->get_preferred_width(min, nat);
    widget->get_preferred_height_for_width(width, min, nat);
    return true;
  }
  allocation = at->place(width, height, *widget);
  return true;
}

}  // namespace toolkit
