#include "app/desktop/gtk/video_full_screen.h"

#include <gtkmm/window.h>

namespace plimo::desktop {

void setVideoFullScreen(Gtk::Widget& context, bool on, bool /*landscape*/) {
  auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  if (window == nullptr || !window->get_realized()) return;
  // The window manager may refuse; the page shows the video over the window all the same.
  if (on) {
    window->fullscreen();
  } else {
    window->unfullscreen();
  }
}

}  // namespace plimo::desktop
