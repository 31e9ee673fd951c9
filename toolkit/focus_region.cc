#include "toolkit/focus_region.h"

namespace toolkit {

bool focusChildrenOnly(Gtk::Container& region, Gtk::DirectionType direction) {
  // GtkContainer's own traversal, as for a container that cannot be focused.
  auto* containerClass = static_cast<GtkWidgetClass*>(g_type_class_peek(GTK_TYPE_CONTAINER));
  region.set_can_focus(false);
  const bool moved = containerClass->focus(GTK_WIDGET(region.gobj()), static_cast<GtkDirectionType>(direction));
  region.set_can_focus(true);
  return moved;
}

}  // namespace toolkit
