#pragma once

#include <gtkmm/overlay.h>

namespace plimo {

// The root view of the application. Its gate shows the start-up splash until the application
// state exists and decides between the sign-in and the home screen.
class PlimoChatApp : public Gtk::Overlay {
 public:
  PlimoChatApp();
};

}  // namespace plimo
