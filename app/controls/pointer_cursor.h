#pragma once

// Pointer cursors of the theme: on a desktop the pointer turns into a hand over everything that can
// be clicked. Every clickable family of controls (buttons of every kind, switches, sliders, combo
// boxes through their button, list tiles: the activatable rows of a list box) shows the click pointer
// while it is enabled and the basic arrow while it is disabled, its own or through a disabled parent. GTK 3 has no cursor in its style sheets, so this
// follows the widgets themselves: once installed, it sets the cursor of each clickable's input window
// when the widget is mapped and whenever its state changes.

#include <gdkmm/cursor.h>
#include <gtkmm/widget.h>

namespace plimo {

enum class PointerCursor {
  basic,  // the arrow (the window's own cursor)
  click,  // the hand
};

// Installs the cursors for every widget of the process; later calls do nothing. Main thread only.
void installPointerCursors();

// Whether `widget` belongs to a clickable family.
bool isClickable(Gtk::Widget& widget);

// The cursor the theme gives `widget` now: the click pointer for an enabled clickable, else the arrow.
PointerCursor pointerCursorFor(Gtk::Widget& widget);

// Marks a clickable that does not react for now (a busy button) so it shows the arrow although it
// stays sensitive; `reacts` true undoes it.
void setReacts(Gtk::Widget& widget, bool reacts);

// Sets `cursor` on the input windows of `widget` (for views that paint their own clickable areas).
// A widget that is not realized yet takes it when it is mapped, through installPointerCursors().
void applyPointerCursor(Gtk::Widget& widget, PointerCursor cursor);

}  // namespace plimo
