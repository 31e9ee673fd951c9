#pragma once

// A popover that belongs to whoever made it, not to the widget it points at. GTK gives a popover
// made with its anchor to that anchor, and gtkmm then takes the C++ object for a managed one: the
// anchor's destruction (a rebuilt row) deletes it under whoever still holds it, and deleting it
// first leaves it in the window. This one is anchored after it is made, so it holds its own
// reference; it lets go of its anchor when the anchor is destroyed (closed first if it is open, with
// "closed" emitted), and on deletion it leaves the window and its anchor, so nothing of it stays.

#include <gtkmm/popover.h>

namespace toolkit {

class AnchoredPopover : public Gtk::Popover {
 public:
  // `anchor` may go before the popover.
  explicit AnchoredPopover(Gtk::Widget& anchor);
  ~AnchoredPopover() override;
  AnchoredPopover(const AnchoredPopover&) = delete;
  AnchoredPopover& operator=(const AnchoredPopover&) = delete;

  // The anchor it points at is still there.
  bool anchored() const { return _anchor != nullptr; }

 private:
  void _letGo();

  GtkWidget* _anchor;
  gulong _watch = 0;
};

}  // namespace toolkit
