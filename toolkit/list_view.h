#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtkmm/layout.h>
#include <gtkmm/scrolledwindow.h>

namespace toolkit {

// A row is found again by its key while rows are inserted or removed around it; the key owns the row's
// widget and its measured height.
using RowKey = std::string;

// What a list asks of its user. Every function is called on the GTK thread during layout, so none may
// change the rows (change them first, then call setItemCount).
struct ListRows {
  // The key of the row at an item index (0 <= index < item count).
  std::function<RowKey(int index)> keyAt;
  // The item index of the row that carries `key` now, or none when the row is gone.
  std::function<std::optional<int>(const RowKey& key)> findChildIndex;
  // A new widget for the row at `index` (made with new, not managed, its children shown); the list
  // owns it and deletes it when the row leaves reach or goes away.
  std::function<Gtk::Widget*(int index)> build;
};

// Space around the rows. `leading` lies at item 0's end (the bottom of a reversed list), `trailing`
// at the far end.
struct ListPadding {
  int left = 0;
  int right = 0;
  int leading = 0;
  int trailing = 0;
};

// A row's box on screen, in the list's own coordinates (0 is the top of the visible area).
struct RowBox {
  double top = 0;
  double bottom = 0;
};

class ListCanvas;

// A virtualised vertical list: row widgets exist only for the rows that intersect the visible area
// plus a margin on each side; a row keeps its widget while its key stays; heights are estimated until
// a row has been laid out once and measured from then on, and the measurement is kept when the row
// scrolls away.
//
// Positions are counted from the origin line along the direction of growing item index (upwards in a
// reversed list). Without an origin the line is the edge at item 0 (past the leading padding). With an
// origin row, items from the origin on lie beyond the line and newer items (lower indexes) before it,
// so the rows around a jump target are laid out without laying out everything newer than it. The
// scroll offset is the distance of the visible area's near edge (the bottom of a reversed list) from
// that line; it may be negative with an origin.
//
// Estimates never move what the reader sees: when a row is measured for the first time, the offset
// is corrected so that the visible row nearest the origin line stays still. Real height changes of a
// laid-out row move the rows beyond it, are reported through signal_row_resized, and can be answered
// in the same layout through the correction source.
class ListView : public Gtk::ScrolledWindow {
 public:
  enum class Direction {
    Forward,   // item 0 at the top, the offset grows downwards
    Reversed,  // item 0 at the bottom, the offset grows upwards
  };

  ListView(Direction direction, ListRows rows);
  ~ListView() override;

  // The rows changed (inserted, removed or moved): rows still present keep their widgets and
  // heights, rows that are gone lose them. The offset is kept.
  void setItemCount(int count);
  // The same with a new height for rows never laid out (see setEstimatedRowHeight), in one layout.
  void setItemCount(int count, int estimatedRowHeight);
  int itemCount() const { return _count; }

  void setPadding(const ListPadding& padding);
  // Pixels beyond each edge of the visible area in which rows are kept alive (250 unless set).
  void setCacheMargin(int pixels);
  // The height assumed for a row that was never laid out (48 unless set).
  void setEstimatedRowHeight(int pixels);

  // The origin row: with one, offset 0 puts its far edge (the bottom of a reversed list) at the near
  // edge of the visible area. Setting (or clearing) it lays the rows out afresh around it and sets
  // the offset to 0. An origin whose row is gone after setItemCount is dropped.
  void setOrigin(std::optional<RowKey> key);
  // Makes `key` the origin while keeping every row where it is on screen. False (nothing changes)
  // when the row has no widget.
  bool moveOrigin(const RowKey& key);
  const std::optional<RowKey>& origin() const { return _originKey; }
  // Makes the row the origin: its far edge at the near edge of the visible area (a jump).
  void jumpTo(const RowKey& key) { setOrigin(key); }

  double offset() const { return _offset; }
  // Scrolls to `offset` as if the user had, clamped to the extents.
  void setOffset(double offset);
  // Moves the offset by `delta` without clamping (a correction inside layout: the reader sees no
  // intermediate frame).
  void correctOffset(double delta);
  // The offset of item 0's end (0 without origin, 0 or negative with one) and of the far end.
  double minOffset() const;
  double maxOffset() const;
  bool atStart() const { return _offset < minOffset() + 1; }

  // Called in every layout after the rows were measured; a non-zero answer moves the offset back by
  // that many pixels (a row that shrank by 20 px beyond the anchor answers 20 to keep the anchor
  // still). The answer is taken, so the source resets it.
  void setCorrectionSource(std::function<double()> take) { _takeCorrection = std::move(take); }

  // After the next layout, the row's top is put back where it is on screen now (new rows arriving at
  // item 0's end while the reader is elsewhere). False when the row has no widget.
  bool holdRow(const RowKey& key);

  // Runs a layout now (it also runs on every size allocation and scroll).
  void layoutNow();

  // Rows that have a widget.
  size_t aliveRowCount() const { return _alive.size(); }
  // Every row that has a widget, in item order. `visit` must not change the rows.
  void forEachRow(const std::function<void(const RowKey& key, Gtk::Widget& row)>& visit) const;
  Gtk::Widget* rowWidget(const RowKey& key) const;
  // The row's box on screen, when it has a widget.
  std::optional<RowBox> rowBox(const RowKey& key) const;
  // The keys of the rows that intersect the visible area, in item order.
  std::vector<RowKey> visibleKeys() const;
  // The number of rows that intersect the visible area widened by the cache margin on each side:
  // the most rows that may have a widget.
  size_t rowsInReach() const;
  int viewportHeight() const { return _viewHeight; }

  // (key, height before, height after) for a laid-out row whose height changed.
  sigc::signal<void, const RowKey&, double, double>& signal_row_resized() { return _rowResized; }
  // (key, widget, visible): a row entered or left the visible area.
  sigc::signal<void, const RowKey&, Gtk::Widget&, bool>& signal_row_visibility() { return _rowVisibility; }
  // After every layout.
  sigc::signal<void>& signal_laid_out() { return _laidOut; }

 protected:
  void on_realize() override;

 private:
  friend class ListCanvas;

  struct Row {
    Gtk::Widget* widget = nullptr;
    int index = 0;
    bool measured = false;  // this widget has been measured at least once
    bool visible = false;
  };

  void _layout();
  void _layoutPass();
  void _rebuildHeights();
  void _computePositions();
  double _start(int index) const { return _d[index]; }
  double _end(int index) const { return _d[index] + _h[index]; }
  bool _syncWidgets();
  bool _applyHold();
  void _removeRow(std::unordered_map<RowKey, Row>::iterator it);
  void _applyScroll();
  void _allocateRows();
  void _updateVisibility();
  void _onUserScroll();
  double _viewTop(const Row& row) const;
  std::optional<int> _nearestVisibleToLine() const;
  double _contentStart() const;
  double _contentEnd() const;

  Direction _direction;
  ListRows _rows;
  std::unique_ptr<ListCanvas> _canvas;
  int _count = 0;
  ListPadding _padding;
  int _margin = 250;
  int _estimate = 48;
  int _viewWidth = 1;
  int _viewHeight = 1;
  double _offset = 0;

  std::optional<RowKey> _originKey;
  int _centre = 0;  // item index of the origin row, 0 without origin

  std::vector<double> _h;  // height of every item: measured, else the estimate
  std::vector<double> _d;  // start of every item along the growth direction
  std::unordered_map<RowKey, double> _heights;  // measured heights, kept while the key stays
  std::unordered_map<RowKey, Row> _alive;

  std::optional<RowKey> _held;
  double _heldTop = 0;

  std::function<double()> _takeCorrection;
  double _extentStart = 0;  // the canvas covers [_extentStart, _extentEnd] along the growth direction
  double _extentEnd = 0;
  enum class Pin { None, Near, Far };
  Pin _pin = Pin::None;  // setOffset asked for an end; held through its own layout only
  bool _placed = false;  // the offset was put where it is since the last layout (not kept at an end)
  bool _inLayout = false;
  bool _layoutAgain = false;
  bool _settingScroll = false;
  bool _scrollPending = false;  // the canvas and adjustment wait for the list to be realized

  sigc::signal<void, const RowKey&, double, double> _rowResized;
  sigc::signal<void, const RowKey&, Gtk::Widget&, bool> _rowVisibility;
  sigc::signal<void> _laidOut;
};

}  // namespace toolkit
