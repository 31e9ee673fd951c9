#pragma once

// A vertical box whose children take at most `maxWidth` of its width, the column centred in it (the
// space beside stays the box's own, so what it draws reaches the edges).

#include <gtkmm/box.h>

namespace plimo {

class CenteredColumn : public Gtk::Box {
 public:
  explicit CenteredColumn(int maxWidth) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _maxWidth(maxWidth) {}

  int maxWidth() const { return _maxWidth; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::Allocation inner = allocation;
    if (allocation.get_width() > _maxWidth) {
      inner.set_x(allocation.get_x() + (allocation.get_width() - _maxWidth) / 2);
      inner.set_width(_maxWidth);
    }
    Gtk::Box::on_size_allocate(inner);
    set_allocation(allocation);
  }

 private:
  int _maxWidth;
};

}  // namespace plimo
