#pragma once

#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <vector>

#include "app/appearance/theme_controller.h"
#include "app/controls/paced_loop.h"

namespace plimo {

// The root view of the application. Its gate shows the start-up splash until the application
// state exists and decides between the sign-in and the home screen. The pages take their colours
// from the theme controller's palette and follow it.
//
// It also tells the application's animation beat whether its window can be seen (mapped, not
// minimised), so that nothing animates in a hidden window.
class PlimoChatApp : public Gtk::Overlay {
 public:
  // `themes` and `beat` must outlive the view.
  PlimoChatApp(ThemeController& themes, PacedBeat& beat);
  ~PlimoChatApp() override;

 private:
  void _followToplevel(Gtk::Widget* previous);
  void _reportVisibility();
  void _dropToplevel();

  PacedBeat& _beat;
  Gtk::Window* _toplevel = nullptr;
  std::vector<sigc::connection> _toplevelSignals;
};

}  // namespace plimo
