#pragma once

// Compact tap targets: inside a scope, small controls (close buttons, icon buttons smaller than 48
// pixels) answer pointer presses in an enlarged area of at least 48 by 48 pixels centred on them, the
// nearest control winning where such areas overlap. A press inside a control's enlarged area goes to
// that control even when another control of the scope lies under the pointer; a press on the control
// itself, or outside every enlarged area, takes the ordinary way.
//
// The scope is an event box (its input window lets it see every press inside it, over windowless
// children too) that watches presses before its children do. A target is any button marked with
// markCompactTapTarget anywhere below the scope; it counts while it is drawable, sensitive, and not cut
// off at the press by a scrolling ancestor.

#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturemultipress.h>

namespace plimo {

class CompactTapTargets : public Gtk::EventBox {
 public:
  // 48 on every desktop.
  static constexpr int kMinimum = 48;

  CompactTapTargets();

  // The target that takes a press at (x, y) of the scope, or null when the ordinary hit decides.
  Gtk::Button* winnerAt(double x, double y);

 private:
  void _pressed(int count, double x, double y);
  void _released(int count, double x, double y);

  Glib::RefPtr<Gtk::GestureMultiPress> _presses;
  Gtk::Button* _claimed = nullptr;  // the target that took the running press
};

// Marks `button` as a small control that answers presses in the enlarged area of the scope above it.
void markCompactTapTarget(Gtk::Button& button);

}  // namespace plimo
