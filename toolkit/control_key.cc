/*
 * Keeps one key in two places on a widget and reads it back from the accessible id alone.
 */
#include "toolkit/control_key.h"

#include <atk/atk.h>

namespace toolkit {

void setControlKey(Gtk::Widget& widget, const std::string& key) {
  widget.set_name(key);
  atk_object_set_accessible_id(widget.get_accessible()->gobj(), key.c_str());
}

std::string controlKey(Gtk::Widget& widget) {
  const char* id = atk_object_get_accessible_id(widget.get_accessible()->gobj());
  // A std::string must not be built from null.
  return id ? id : "";
}

}  // namespace toolkit
