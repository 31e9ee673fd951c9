#pragma once

// A key event as the keyboard sends it to `window`: the key's value, the held modifiers and the
// key's code on this keyboard (the toolkit's key bindings match the code), from the default seat's
// keyboard. The caller delivers it and frees it with gdk_event_free.

#include <gdk/gdk.h>

namespace plimo::testing {

inline GdkEvent* newKeyEvent(GdkWindow* window, GdkEventType type, guint keyval, guint modifiers) {
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = modifiers;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  return event;
}

}  // namespace plimo::testing
