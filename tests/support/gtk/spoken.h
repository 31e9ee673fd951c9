#pragma once

// What a screen reader hears of a widget: its accessible name and description ("" for none), and
// whether its state set holds "checked".

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <string>

namespace plimo::testing {

inline std::string spokenName(Gtk::Widget& widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget.gobj()));
  return name != nullptr ? name : "";
}

inline std::string spokenDescription(Gtk::Widget& widget) {
  const char* text = atk_object_get_description(gtk_widget_get_accessible(widget.gobj()));
  return text != nullptr ? text : "";
}

inline bool spokenChecked(Gtk::Widget& widget) {
  AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(widget.gobj()));
  const bool checked = states != nullptr && atk_state_set_contains_state(states, ATK_STATE_CHECKED);
  if (states != nullptr) g_object_unref(states);
  return checked;
}

}  // namespace plimo::testing
