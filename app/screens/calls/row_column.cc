#include "app/screens/calls/row_column.h"

#include <algorithm>

namespace plimo::calls_view {

RowColumn::RowColumn() : Glib::ObjectBase("PlimoRowColumn") {
  set_has_window(false);
  set_redraw_on_allocate(false);
}

RowColumn::~RowColumn() {
  // GTK destroys a container's children through forall, which no longer reaches this class once its
  // destructor is done: they go here, as a Gtk::Box would let them go.
  const std::vector<Gtk::Widget*> rows = _rows;
  for (Gtk::Widget* row : rows) gtk_widget_destroy(GTK_WIDGET(row->gobj()));
  for (Gtk::Widget* row : _rows) row->unparent();  // any left by a child that outlives destroy
  _rows.clear();
}

size_t RowColumn::indexOf(const Gtk::Widget& row) const {
  return static_cast<size_t>(std::find(_rows.begin(), _rows.end(), &row) - _rows.begin());
}

void RowColumn::move(Gtk::Widget& row, size_t index) {
  auto at = std::find(_rows.begin(), _rows.end(), &row);
  if (at == _rows.end()) return;
  _rows.erase(at);
  index = std::min(index, _rows.size());
  _rows.insert(_rows.begin() + static_cast<std::ptrdiff_t>(index), &row);
  if (row.get_visible()) queue_resize();
}

void RowColumn::on_add(Gtk::Widget* widget) {
  _rows.push_back(widget);
  widget->set_parent(*this);
}

void RowColumn::on_remove(Gtk::Widget* widget) {
  auto at = std::find(_rows.begin(), _rows.end(), widget);
  if (at == _rows.end()) return;
  _rows.erase(at);
  const bool visible = widget->get_visible();
  widget->unparent();
  if (visible) queue_resize();
}

void RowColumn::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A copy: the callback may take a row out.
  std::vector<GtkWidget*> rows;
  rows.reserve(_rows.size());
  for (Gtk::Widget* row : _rows) rows.push_back(GTK_WIDGET(row->gobj()));
  for (GtkWidget* row : rows) callback(row, data);
}

GType RowColumn::child_type_vfunc() const { return Gtk::Widget::get_type(); }

Gtk::SizeRequestMode RowColumn::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void RowColumn::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  for (Gtk::Widget* row : _rows) {
    if (!row->get_visible()) continue;
    int min = 0, nat = 0;
    row->get_preferred_width(min, nat);
    minimum = std::max(minimum, min);
    natural = std::max(natural, nat);
  }
}

void RowColumn::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void RowColumn::get_preferred_height_vfunc(int& minimum, int& natural) const {
  _sumHeights(std::nullopt, minimum, natural);
}

void RowColumn::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  _sumHeights(width, minimum, natural);
}

void RowColumn::_sumHeights(std::optional<int> width, int& minimum, int& natural) const {
  minimum = natural = 0;
  for (Gtk::Widget* row : _rows) {
    if (!row->get_visible()) continue;
    int min = 0, nat = 0;
    if (width) row->get_preferred_height_for_width(*width, min, nat);
    else row->get_preferred_height(min, nat);
    minimum += min;
    natural += nat;
  }
}

void RowColumn::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int width = allocation.get_width();
  struct Want {
    Gtk::Widget* row;
    int min;
    int nat;
  };
  std::vector<Want> wants;
  int minimum = 0, gap = 0;
  for (Gtk::Widget* row : _rows) {
    if (!row->get_visible()) continue;
    int minW = 0, natW = 0, min = 0, nat = 0;
    row->get_preferred_width(minW, natW);  // GTK wants every widget measured before it is allocated
    row->get_preferred_height_for_width(width, min, nat);
    wants.push_back({row, min, nat});
    minimum += min;
    gap += nat - min;
  }
  // Rows take their natural heights; short of room, each gives up the same share of what it wants
  // beyond its minimum.
  const int extra = std::max(0, allocation.get_height() - minimum);
  int y = allocation.get_y();
  for (const Want& want : wants) {
    const int height = extra >= gap || gap == 0 ? want.nat : want.min + (want.nat - want.min) * extra / gap;
    Gtk::Allocation place(allocation.get_x(), y, width, height);
    want.row->size_allocate(place);
    y += height;
  }
}

}  // namespace plimo::calls_view
