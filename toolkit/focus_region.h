#pragma once

// Regions that take the keyboard focus so that keys reach them (Escape for Back, Enter for a dialog)
// but that Tab passes through: GTK gives a focusable container the focus itself and never moves on
// into its children, so such a region hands keyboard traversal to its children instead.

#include <gtkmm/container.h>

namespace toolkit {

// For a focusable container's on_focus: moves the focus among its children only.
bool focusChildrenOnly(Gtk::Container& region, Gtk::DirectionType direction);

}  // namespace toolkit
