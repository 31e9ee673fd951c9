#pragma once

// The main window's full-screen mode for a video's full-screen page.

#include <gtkmm/widget.h>

namespace plimo::desktop {

// Switches the window that holds `context` into or out of full screen. `landscape` (the video is at
// least as wide as high) is not used on the desktop. Nothing happens when `context` is in no window.
void setVideoFullScreen(Gtk::Widget& context, bool on, bool landscape);

}  // namespace plimo::desktop
