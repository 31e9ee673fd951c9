#include "toolkit/drop_children.h"

#include <glibmm/main.h>

#include <utility>
#include <vector>

namespace toolkit {
namespace {

// One queue for every drop, so that what is released after a widget goes after it.
std::vector<std::function<void()>>& queue() {
  static std::vector<std::function<void()>> pending;
  return pending;
}

void flush() {
  // What the destroyed widgets drop as they go waits for the next turn.
  std::vector<std::function<void()>> now;
  now.swap(queue());
  for (std::function<void()>& step : now) step();
}

void later(std::function<void()> step) {
  if (queue().empty()) Glib::signal_idle().connect_once(&flush, Glib::PRIORITY_HIGH_IDLE);
  queue().push_back(std::move(step));
}

}  // namespace

void dropChildren(Gtk::Container& container) {
  dropChildren(container, [](const Gtk::Widget&) { return false; });
}

void dropChildren(Gtk::Container& container, const std::function<bool(const Gtk::Widget&)>& keep) {
  for (Gtk::Widget* child : container.get_children()) {
    if (!keep(*child)) dropChild(*child);
  }
}

void dropChild(Gtk::Widget& child) {
  if (Gtk::Container* parent = child.get_parent()) parent->remove(child);
  later([gone = &child] { delete gone; });
}

void afterDropped(std::function<void()> release) { later(std::move(release)); }

}  // namespace toolkit
