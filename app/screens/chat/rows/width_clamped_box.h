#pragma once

// A vertical box whose width request a subclass bounds: the message row beside it asks for widths
// both plainly and for a height when it shares out its own, and both answers go through clampWidth.

#include <gtkmm/box.h>

namespace plimo::chat {

class WidthClampedBox : public Gtk::Box {
 public:
  explicit WidthClampedBox(int spacing) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing) {}

 protected:
  // Bounds the box's own request (`minimum` no larger than `natural`).
  virtual void clampWidth(int& minimum, int& natural) const = 0;

  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    clampWidth(minimum, natural);
  }
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_for_height_vfunc(height, minimum, natural);
    clampWidth(minimum, natural);
  }
};

}  // namespace plimo::chat
