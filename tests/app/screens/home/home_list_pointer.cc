// The real pointer for the home list's tests, apart from the views' headers: Xlib's macros clash
// with the toolkit's names.

#include <gtkmm/window.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace plimo::testing {

namespace {
void flush() {
  gdk_display_sync(gdk_display_get_default());
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(false);
}
}  // namespace

void fakePointerMove(Gtk::Window& window, int x, int y) {
  int originX = 0, originY = 0;
  gdk_window_get_origin(window.get_window()->gobj(), &originX, &originY);
  XTestFakeMotionEvent(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), -1, originX + x, originY + y, CurrentTime);
  flush();
}

void fakePointerButton(bool down, unsigned button) {
  XTestFakeButtonEvent(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), button, down ? True : False, CurrentTime);
  flush();
}

}  // namespace plimo::testing
