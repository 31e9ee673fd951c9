#pragma once

// For containers of ours that need a window of their own (so their children stack for drawing and
// input in their order): realizing that window, and following the allocation with it.

#include <gtkmm/widget.h>

namespace toolkit {

// Creates and registers `widget`'s own child window at its allocation, taking `events` besides the
// widget's own event mask. Call from on_realize instead of the base class's.
void realizeOwnWindow(Gtk::Widget& widget, int events);

// Takes `allocation` and moves the widget's own window there when it exists. Call at the start of
// on_size_allocate.
void allocateOwnWindow(Gtk::Widget& widget, const Gtk::Allocation& allocation);

}  // namespace toolkit
