#pragma once

// Horizontal drags made of synthesised input events, dispatched through GTK's own event handling
// (gtk_main_do_event) as the windowing system's would be, so that the gestures on the target and on
// every widget above it take part: a finger or a pen as touch events from a touchscreen or pen device,
// a mouse as button and motion events from a mouse. The event times step by `stepMs`, so a gesture
// that measures a release speed sees the drag's pace.

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <stdexcept>

namespace plimo::testing {

enum class DragBy { finger, pen, mouse };

// A device of that kind beside the real ones (the test display has neither touchscreen nor pen); one
// per kind for the whole run.
inline GdkDevice* dragDevice(DragBy by) {
  static GdkDevice* devices[3] = {nullptr, nullptr, nullptr};
  GdkDevice*& device = devices[static_cast<int>(by)];
  if (device != nullptr) return device;
  GdkDisplay* display = gdk_display_get_default();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkDeviceManager* manager = gdk_display_get_device_manager(display);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const GdkInputSource source =
      by == DragBy::finger ? GDK_SOURCE_TOUCHSCREEN : by == DragBy::pen ? GDK_SOURCE_PEN : GDK_SOURCE_MOUSE;
  device = GDK_DEVICE(g_object_new(GDK_TYPE_X11_DEVICE_XI2, "name", "test drag device", "type", GDK_DEVICE_TYPE_SLAVE,
                                   "input-source", source, "input-mode", GDK_MODE_SCREEN, "has-cursor", FALSE,
                                   "display", display, "device-manager", manager, "device-id", 900 + static_cast<int>(by),
                                   nullptr));
  return device;
}

// The time and place of a touch, motion or button event, over a window whose origin is at (rootX, rootY).
template <class Event>
void placeEvent(Event& event, uint32_t time, double x, double y, int rootX, int rootY) {
  event.time = time;
  event.x = x;
  event.y = y;
  event.x_root = rootX + x;
  event.y_root = rootY + y;
}

// Drags over `target` (a widget with a window of its own; positions in its coordinates) from
// (fromX, y) to (toX, y) in `steps` equal moves, then lifts.
inline void horizontalDrag(Gtk::Widget& target, DragBy by, double fromX, double toX, double y, int steps = 8,
                           uint32_t stepMs = 16) {
  GdkWindow* window = target.gobj() != nullptr ? gtk_widget_get_window(target.gobj()) : nullptr;
  if (window == nullptr || !target.get_has_window()) throw std::runtime_error("the drag target needs its own window");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  GdkDevice* source = dragDevice(by);
  int rootX = 0;
  int rootY = 0;
  gdk_window_get_origin(window, &rootX, &rootY);
  static uint32_t clock = 100000;
  static uintptr_t sequences = 0;
  auto* sequence = reinterpret_cast<GdkEventSequence*>(++sequences);
  const bool touch = by != DragBy::mouse;
  auto send = [&](GdkEventType type, double x) {
    clock += stepMs;
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = FALSE;
    if (touch) {
      placeEvent(event->touch, clock, x, y, rootX, rootY);
      event->touch.sequence = sequence;
      event->touch.emulating_pointer = TRUE;
    } else if (type == GDK_MOTION_NOTIFY) {
      placeEvent(event->motion, clock, x, y, rootX, rootY);
      event->motion.state = GDK_BUTTON1_MASK;
    } else {
      placeEvent(event->button, clock, x, y, rootX, rootY);
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, source);
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  send(touch ? GDK_TOUCH_BEGIN : GDK_BUTTON_PRESS, fromX);
  for (int i = 1; i <= steps; ++i) send(touch ? GDK_TOUCH_UPDATE : GDK_MOTION_NOTIFY, fromX + (toX - fromX) * i / steps);
  send(touch ? GDK_TOUCH_END : GDK_BUTTON_RELEASE, toX);
}

}  // namespace plimo::testing
