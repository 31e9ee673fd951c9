#include "toolkit/drop_children.h"

#include <glibmm/main.h>

#include <vector>

namespace toolkit {

void dropChildren(Gtk::Container& container) {
  std::vector<Gtk::Widget*> children = container.get_children();
  if (children.empty()) return;
  for (Gtk::Widget* child : children) container.remove(*child);
  Glib::signal_idle().connect_once([children] {
    for (Gtk::Widget* child : children) delete child;
  }, Glib::PRIORITY_HIGH_IDLE);
}

}  // namespace toolkit
