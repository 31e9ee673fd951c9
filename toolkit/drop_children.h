#pragma once

// Emptying a container whose children it alone holds (made with Gtk::make_managed). In gtkmm 3 a
// managed child taken out of its container is not destroyed: its wrapper keeps it alive, so a view
// that rebuilds its rows by removing them keeps every old row in memory. These children are taken
// out at once and destroyed on the next idle turn, so a row whose own handler asked for the rebuild
// is never destroyed inside that handler.

#include <gtkmm/container.h>

namespace toolkit {

// Every child of `container` must be managed and referenced nowhere else.
void dropChildren(Gtk::Container& container);

}  // namespace toolkit
