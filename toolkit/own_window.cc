/*
 * Gives a container a child GDK window that sits at its allocation: one function creates it at
 * realize time, the other records each new allocation and moves the window along.
 */
#include "toolkit/own_window.h"

namespace toolkit {

void realizeOwnWindow(Gtk::Widget& widget, int events) {
  GtkWidget* w = GTK_WIDGET(widget.gobj());
  gtk_widget_set_realized(w, TRUE);
  GtkAllocation allocation;
  gtk_widget_get_allocation(w, &allocation);
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.x = allocation.x;
  attributes.y = allocation.y;
  attributes.width = allocation.width;
  attributes.height = allocation.height;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(w);
  attributes.event_mask = gtk_widget_get_events(w) | GDK_EXPOSURE_MASK | events;
  // GDK ignores the x, y and visual set above unless this mask names them.
  GdkWindow* window = gdk_window_new(gtk_widget_get_parent_window(w), &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  gtk_widget_register_window(w, window);
  gtk_widget_set_window(w, window);
}

void allocateOwnWindow(Gtk::Widget& widget, const Gtk::Allocation& allocation) {
  // Stored even before there is a window, since realizeOwnWindow reads it back for the starting
  // position and size.
  widget.set_allocation(allocation);
  if (widget.get_realized()) {
    widget.get_window()->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                                     allocation.get_height());
  }
}

}  // namespace toolkit
