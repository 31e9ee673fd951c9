#include "toolkit/anchored_popover.h"

namespace toolkit {

AnchoredPopover::AnchoredPopover(Gtk::Widget& anchor) : _anchor(anchor.gobj()) {
  set_relative_to(anchor);
  _watch = g_signal_connect_swapped(_anchor, "destroy",
                                    G_CALLBACK(+[](AnchoredPopover* self) { self->_letGo(); }), this);
}

AnchoredPopover::~AnchoredPopover() {
  if (_anchor != nullptr) g_signal_handler_disconnect(_anchor, _watch);
  _anchor = nullptr;
  // Out of the window and off the anchor: the last reference is then this object's own.
  if (gobj() != nullptr) gtk_popover_set_relative_to(gobj(), nullptr);
}

void AnchoredPopover::_letGo() {
  g_signal_handler_disconnect(_anchor, _watch);
  if (get_visible()) popdown();
  _anchor = nullptr;
  gtk_popover_set_relative_to(gobj(), nullptr);
}

}  // namespace toolkit
