#pragma once

// A column of rows stacked top to bottom in an order kept apart from the order GTK holds its children
// in. A Gtk::Box moves a child by moving its style node, and GTK then restyles the moved row's whole
// subtree and every row after it: a search that shows other rows would pay that for each row on
// screen. Here a row stays where it was added; moving it changes only where it is laid out (and
// where focus, drawing and assistive tools meet it, which follow the laid-out order).

#include <gtkmm/container.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace plimo::calls_view {

class RowColumn : public Gtk::Container {
 public:
  RowColumn();
  ~RowColumn() override;

  // The row's place in the laid-out order (hidden rows hold places too, and take no room).
  size_t indexOf(const Gtk::Widget& row) const;
  // Moves a row of the column to `index` of the laid-out order (clamped to the end).
  void move(Gtk::Widget& row, size_t index);

 protected:
  void on_add(Gtk::Widget* widget) override;
  void on_remove(Gtk::Widget* widget) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // The rows' heights added up, for `width` when given.
  void _sumHeights(std::optional<int> width, int& minimum, int& natural) const;

  std::vector<Gtk::Widget*> _rows;  // in the laid-out order
};

}  // namespace plimo::calls_view
