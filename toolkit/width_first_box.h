#pragma once

// A box whose width never depends on the height it is offered. A horizontal box asks its children
// for their width at its height; a column of wrapping text asked that way can claim more width than
// the row has, and then overflows whatever stands to its right. This box answers with its plain
// width, so a row shares its width out within what it was given.

#include <gtkmm/box.h>

namespace toolkit {

class WidthFirstBox : public Gtk::Box {
 public:
  using Gtk::Box::Box;

 protected:
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
};

}  // namespace toolkit
