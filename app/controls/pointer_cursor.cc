#include "app/controls/pointer_cursor.h"

#include <gtk/gtk.h>

namespace plimo {
namespace {

// A view that paints its own clickable area (an event box) is marked so its cursor follows it too.
constexpr const char* kOwnClick = "plimo-own-click";

bool clickableWidget(GtkWidget* widget) {
  return GTK_IS_BUTTON(widget) || GTK_IS_SWITCH(widget) || GTK_IS_SCALE(widget) ||
         g_object_get_data(G_OBJECT(widget), kOwnClick);
}

constexpr const char* kInert = "plimo-inert";

PointerCursor cursorFor(GtkWidget* widget) {
  const bool reacts = gtk_widget_is_sensitive(widget) && !g_object_get_data(G_OBJECT(widget), kInert);
  return clickableWidget(widget) && reacts ? PointerCursor::click : PointerCursor::basic;
}

// The windows that take the pointer input of `widget`: its own window, or, for a widget without one,
// the input-only windows it placed in its parent's window (a button's event window, a switch's).
template <class Fn>
void forEachInputWindow(GtkWidget* widget, Fn&& fn) {
  if (!gtk_widget_get_realized(widget)) return;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  if (gtk_widget_get_has_window(widget)) {
    fn(window);
    return;
  }
  // A button names its event window: no walk over every window of a parent holding many rows.
  if (GTK_IS_BUTTON(widget)) {
    if (GdkWindow* own = gtk_button_get_event_window(GTK_BUTTON(widget))) fn(own);
    return;
  }
  for (GList* child = gdk_window_peek_children(window); child; child = child->next) {
    auto* childWindow = static_cast<GdkWindow*>(child->data);
    gpointer owner = nullptr;
    gdk_window_get_user_data(childWindow, &owner);
    if (owner == widget) fn(childWindow);
  }
}

void setWindowCursor(GdkWindow* window, PointerCursor cursor) {
  // Hover and press change a button's state flags all the time: only a real change costs anything.
  GdkCursor* current = gdk_window_get_cursor(window);
  if (cursor == PointerCursor::basic) {
    if (current) gdk_window_set_cursor(window, nullptr);  // the arrow of the window beneath
    return;
  }
  if (current && gdk_cursor_get_cursor_type(current) == GDK_HAND2) return;
  GdkCursor* hand = gdk_cursor_new_for_display(gdk_window_get_display(window), GDK_HAND2);
  gdk_window_set_cursor(window, hand);
  g_object_unref(hand);
}

void apply(GtkWidget* widget, PointerCursor cursor) {
  forEachInputWindow(widget, [cursor](GdkWindow* window) { setWindowCursor(window, cursor); });
}

// List tiles: a list box draws all its rows in one window, so that window's cursor follows the row
// under the pointer (an activatable, enabled row is clickable).
constexpr const char* kFollowingRows = "plimo-cursor-rows";

gboolean followRows(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return FALSE;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  int x = 0, y = 0;
  gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  GtkListBoxRow* row = gtk_list_box_get_row_at_y(GTK_LIST_BOX(widget), y);
  const bool click = row && gtk_list_box_row_get_activatable(row) && gtk_widget_is_sensitive(GTK_WIDGET(row)) &&
                     !g_object_get_data(G_OBJECT(row), kInert);
  setWindowCursor(window, click ? PointerCursor::click : PointerCursor::basic);
  return FALSE;  // the list box goes on with the event
}

void followListBox(GtkWidget* widget) {
  if (g_object_get_data(G_OBJECT(widget), kFollowingRows)) return;
  g_object_set_data(G_OBJECT(widget), kFollowingRows, GINT_TO_POINTER(1));
  gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(followRows), nullptr);
  g_signal_connect(widget, "enter-notify-event", G_CALLBACK(followRows), nullptr);
}

// Runs after the class handler of "map" and "state-flags-changed", so input windows exist and the
// sensitivity is the new one. A parent turning insensitive passes the flag down, so its clickable
// children come through here too.
gboolean followWidget(GSignalInvocationHint* invocation, guint, const GValue* params, gpointer) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (object && GTK_IS_WIDGET(object) && clickableWidget(GTK_WIDGET(object))) {
    apply(GTK_WIDGET(object), cursorFor(GTK_WIDGET(object)));
  } else if (object && GTK_IS_LIST_BOX(object) && invocation->signal_id == g_signal_lookup("map", GTK_TYPE_WIDGET)) {
    followListBox(GTK_WIDGET(object));
  }
  return TRUE;  // stay installed
}

}  // namespace

void installPointerCursors() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Emission hooks need the class to exist.
  gpointer widgetClass = g_type_class_ref(GTK_TYPE_WIDGET);
  for (const char* signal : {"map", "state-flags-changed"}) {
    g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, followWidget, nullptr, nullptr);
  }
  g_type_class_unref(widgetClass);
}

bool isClickable(Gtk::Widget& widget) { return clickableWidget(widget.gobj()); }

PointerCursor pointerCursorFor(Gtk::Widget& widget) { return cursorFor(widget.gobj()); }

void setReacts(Gtk::Widget& widget, bool reacts) {
  g_object_set_data(G_OBJECT(widget.gobj()), kInert, reacts ? nullptr : GINT_TO_POINTER(1));
  apply(widget.gobj(), cursorFor(widget.gobj()));
}

void applyPointerCursor(Gtk::Widget& widget, PointerCursor cursor) {
  // Marked, so that a widget not realized yet takes the cursor once it is mapped.
  g_object_set_data(G_OBJECT(widget.gobj()), kOwnClick, cursor == PointerCursor::click ? GINT_TO_POINTER(1) : nullptr);
  apply(widget.gobj(), cursor);
}

}  // namespace plimo
