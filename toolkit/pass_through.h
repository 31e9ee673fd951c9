#pragma once

// Layers laid over a button's face that leave the click to the button. GtkOverlay gives each overlay
// child a window of its own, raised over the button's input window at every allocation: unless the
// pointer passes through it, a click on the layer (often the button's middle, where a glyph sits)
// never reaches the button. A child with a window of its own (a drawing area) sits inside that window
// and would take the pointer itself, so its window passes the pointer through too.

#include <gtkmm/overlay.h>

namespace toolkit {

// Adds `layer` over `overlay`'s main child, the pointer passing through it to what lies beneath.
void addPassThroughLayer(Gtk::Overlay& overlay, Gtk::Widget& layer);

}  // namespace toolkit
