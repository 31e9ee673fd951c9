#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/list_view.h"

namespace toolkit {

// A virtualised grid on the list view: items are laid out `columns` to a row, and a row widget exists
// only while the row is within the list's reach. A row is keyed by the columns and the keys of its
// items, so appending items keeps every full row's widget, and removing an item rebuilds only the
// rows from it on (and only those in reach). With square cells every cell is as tall as it is wide;
// otherwise a row takes the natural height of its tallest cell (one column makes a plain list).
class GridListView : public ListView {
 public:
  // A new cell widget for the item at `index` (managed, or owned by the row it is put in).
  using BuildCell = std::function<Gtk::Widget*(int index)>;

  explicit GridListView(BuildCell build);

  // The items, in order, by key (keys must be unique), and the cells per row. Rows still present
  // keep their widgets; the offset is kept.
  void setItems(std::vector<std::string> keys, int columns);
  const std::vector<std::string>& itemKeys() const { return _keys; }
  int columns() const { return _columns; }
  void setSquareCells(bool square);
  // Pixels between cells and below every row (0 unless set).
  void setGap(int pixels);

  // Every cell that has a widget, with its item's key (rows in item order, cells left to right).
  void forEachCell(const std::function<void(const std::string& key, Gtk::Widget& cell)>& visit) const;
  // (key, cell, visible): a cell's row entered or left the visible area.
  sigc::signal<void, const std::string&, Gtk::Widget&, bool>& signal_cell_visibility() { return _cellVisibility; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void _reindex();
  // Hands the rows to the list once it has its width: a row's height follows from it, and rows
  // measured at no width would all seem to be in reach.
  void _apply();
  Gtk::Widget* _buildRow(int row);
  void _onRowVisibility(const RowKey& key, Gtk::Widget& row, bool visible);

  BuildCell _build;
  std::vector<std::string> _keys;
  int _columns = 1;
  bool _square = false;
  int _gap = 0;
  bool _sized = false;
  std::vector<RowKey> _rowKeys;
  std::unordered_map<RowKey, int> _rowIndex;
  sigc::signal<void, const std::string&, Gtk::Widget&, bool> _cellVisibility;
};

}  // namespace toolkit
