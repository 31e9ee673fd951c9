#include "toolkit/grid_list_view.h"

#include <algorithm>

#include <gtkmm/box.h>

namespace toolkit {
namespace {

// Items' keys are joined into a row's key with a character no key is expected to hold.
constexpr char kJoin = '\x1f';

// One row of cells: the cells share the width evenly (a short last row keeps empty slots, so its
// cells are as wide as the others), and with square cells the row is as tall as a cell is wide.
class GridRow : public Gtk::Box {
 public:
  GridRow(int columns, bool square, int gap) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, gap), _columns(columns), _square(square), _gap(gap) {
    set_homogeneous(true);
    set_margin_bottom(gap);
  }

  void addCell(std::string key, Gtk::Widget& cell) {
    _keys.push_back(std::move(key));
    _cells.push_back(&cell);
    pack_start(cell, Gtk::PACK_EXPAND_WIDGET);
  }
  void fill() {
    for (size_t i = _cells.size(); i < static_cast<size_t>(_columns); ++i) {
      pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
    }
  }

  const std::vector<std::string>& keys() const { return _keys; }
  const std::vector<Gtk::Widget*>& cells() const { return _cells; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override {
    return _square ? Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH : Gtk::Box::get_request_mode_vfunc();
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    if (!_square) {
      Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
      return;
    }
    minimum = natural = std::max(1, (width - _gap * (_columns - 1)) / _columns);
  }

 private:
  int _columns;
  bool _square;
  int _gap;
  std::vector<std::string> _keys;
  std::vector<Gtk::Widget*> _cells;
};

}  // namespace

GridListView::GridListView(BuildCell build)
    : ListView(Direction::Forward,
               ListRows{[this](int row) { return _rowKeys.at(static_cast<size_t>(row)); },
                        [this](const RowKey& key) -> std::optional<int> {
                          auto it = _rowIndex.find(key);
                          if (it == _rowIndex.end()) return std::nullopt;
                          return it->second;
                        },
                        [this](int row) { return _buildRow(row); }}),
      _build(std::move(build)) {
  signal_row_visibility().connect(sigc::mem_fun(*this, &GridListView::_onRowVisibility));
}

void GridListView::setItems(std::vector<std::string> keys, int columns) {
  _keys = std::move(keys);
  _columns = std::max(1, columns);
  _reindex();
  _apply();
}

void GridListView::setSquareCells(bool square) {
  if (square == _square) return;
  _square = square;
  // Rows made for the other shape must go: keys change with it.
  _reindex();
  _apply();
}

void GridListView::setGap(int pixels) {
  if (pixels == _gap) return;
  _gap = std::max(0, pixels);
  _reindex();
  _apply();
}

void GridListView::_apply() {
  if (!_sized) return;
  const int count = static_cast<int>(_rowKeys.size());
  if (!_square) {
    setItemCount(count);
    return;
  }
  // Square rows are as tall as the width makes them: rows not laid out yet are estimated so. Both
  // change in one layout, which must never see fewer keys than rows.
  setItemCount(count, std::max(1, (get_allocated_width() - _gap * (_columns - 1)) / _columns) + _gap);
}

void GridListView::on_size_allocate(Gtk::Allocation& allocation) {
  const bool widthChanged = allocation.get_width() != get_allocated_width();
  ListView::on_size_allocate(allocation);
  if (viewportHeight() <= 1) return;
  if (_sized && !(widthChanged && _square)) return;
  _sized = true;
  _apply();
}

void GridListView::_reindex() {
  _rowKeys.clear();
  _rowIndex.clear();
  const size_t rows = (_keys.size() + static_cast<size_t>(_columns) - 1) / static_cast<size_t>(_columns);
  _rowKeys.reserve(rows);
  const std::string shape = std::to_string(_columns) + (_square ? "s" : "n") + std::to_string(_gap);
  for (size_t row = 0; row < rows; ++row) {
    RowKey key = shape;
    const size_t end = std::min(_keys.size(), (row + 1) * static_cast<size_t>(_columns));
    for (size_t i = row * static_cast<size_t>(_columns); i < end; ++i) {
      key += kJoin;
      key += _keys[i];
    }
    _rowIndex.emplace(key, static_cast<int>(row));
    _rowKeys.push_back(std::move(key));
  }
}

Gtk::Widget* GridListView::_buildRow(int row) {
  auto* made = new GridRow(_columns, _square, _gap);
  const size_t end = std::min(_keys.size(), static_cast<size_t>(row + 1) * static_cast<size_t>(_columns));
  for (size_t i = static_cast<size_t>(row) * static_cast<size_t>(_columns); i < end; ++i) {
    made->addCell(_keys[i], *_build(static_cast<int>(i)));
  }
  made->fill();
  made->show_all();
  return made;
}

void GridListView::forEachCell(const std::function<void(const std::string&, Gtk::Widget&)>& visit) const {
  forEachRow([&](const RowKey&, Gtk::Widget& widget) {
    auto* row = dynamic_cast<GridRow*>(&widget);
    if (row == nullptr) return;
    for (size_t i = 0; i < row->cells().size(); ++i) visit(row->keys()[i], *row->cells()[i]);
  });
}

void GridListView::_onRowVisibility(const RowKey&, Gtk::Widget& widget, bool visible) {
  auto* row = dynamic_cast<GridRow*>(&widget);
  if (row == nullptr) return;
  for (size_t i = 0; i < row->cells().size(); ++i) _cellVisibility.emit(row->keys()[i], *row->cells()[i], visible);
}

}  // namespace toolkit
