#pragma once

#include <string>

#include <gtkmm/widget.h>

namespace toolkit {

// Names a control a person can act on: the key becomes the widget's name (style sheets and in-process
// tests find it by that) and its accessible id (assistive tools and the end-to-end tests read it over
// AT-SPI).
void setControlKey(Gtk::Widget& widget, const std::string& key);

// The accessible id set by setControlKey, "" when none.
std::string controlKey(Gtk::Widget& widget);

}  // namespace toolkit
