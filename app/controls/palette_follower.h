#pragma once

// For views that build colours of the palette into their widgets (text attributes, painted fills kept
// in members, colours handed to children): runs the view's restyle once the palette it drew with has
// gone. The theme swaps its style sheet with every palette, which each widget hears of as a style
// update; views styled by the sheet's classes follow without this.

#include <gtkmm/widget.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>

#include "app/appearance/plimo_palette.h"

namespace plimo {

class PaletteFollower {
 public:
  // `restyle` runs on the idle turn after the style update (never inside the toolkit's style pass),
  // once per palette change, while `widget` lives; the follower must not outlive `widget`.
  PaletteFollower(Gtk::Widget& widget, std::function<void()> restyle);
  ~PaletteFollower();
  PaletteFollower(const PaletteFollower&) = delete;
  PaletteFollower& operator=(const PaletteFollower&) = delete;

 private:
  void _styleUpdated();

  std::function<void()> _restyle;
  Brightness _drawnIn;  // one palette per brightness
  sigc::connection _updates;
  sigc::connection _pending;
};

}  // namespace plimo
