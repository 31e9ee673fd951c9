#include "toolkit/list_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <atk/atk.h>
#include <gtkmm/adjustment.h>

namespace toolkit {

// The scrollable surface of a list: a Gtk::Layout whose rows the list places itself, so that a row is
// always exactly as wide as the list and as high as it measured (a plain Layout gives children their
// natural size).
class ListCanvas : public Gtk::Layout {
 public:
  explicit ListCanvas(ListView& owner) : _owner(owner) {}

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override {
    // The base class clamps the adjustment to the old size; the list sets the value itself next.
    _owner._settingScroll = true;
    Gtk::Layout::on_size_allocate(allocation);
    _owner._settingScroll = false;
    _owner._viewWidth = std::max(1, allocation.get_width());
    _owner._viewHeight = std::max(1, allocation.get_height());
    _owner._layout();
  }

 private:
  ListView& _owner;
};

ListView::ListView(Direction direction, ListRows rows)
    : _direction(direction), _rows(std::move(rows)), _canvas(std::make_unique<ListCanvas>(*this)) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  add(*_canvas);
  _canvas->show();
  // Assistive tools read the rows as the items of one list.
  atk_object_set_role(_canvas->get_accessible()->gobj(), ATK_ROLE_LIST);
  _canvas->get_vadjustment()->signal_value_changed().connect(sigc::mem_fun(*this, &ListView::_onUserScroll));
}

ListView::~ListView() {
  // Destroying the canvas destroys the rows and may move the adjustment: nothing may call back in.
  _settingScroll = true;
  _inLayout = true;
  while (!_alive.empty()) _removeRow(_alive.begin());
  remove();
  _canvas.reset();
}

void ListView::on_realize() {
  Gtk::ScrolledWindow::on_realize();
  if (_scrollPending) _applyScroll();
}

void ListView::setItemCount(int count) {
  _count = std::max(0, count);
  for (auto it = _alive.begin(); it != _alive.end();) {
    std::optional<int> index = _rows.findChildIndex(it->first);
    if (!index || *index < 0 || *index >= _count) {
      auto gone = it++;
      _removeRow(gone);
      continue;
    }
    it->second.index = *index;
    ++it;
  }
  _rebuildHeights();
  if (_originKey) {
    std::optional<int> centre = _rows.findChildIndex(*_originKey);
    if (centre && *centre >= 0 && *centre < _count) {
      _centre = *centre;
    } else {
      // The line the offset counts from is gone: start again at item 0's end.
      _originKey.reset();
      _centre = 0;
      _offset = 0;
    }
  }
  _layout();
}

void ListView::setItemCount(int count, int estimatedRowHeight) {
  _estimate = std::max(1, estimatedRowHeight);
  setItemCount(count);
}

void ListView::setPadding(const ListPadding& padding) {
  _padding = padding;
  _layout();
}

void ListView::setCacheMargin(int pixels) {
  _margin = std::max(0, pixels);
  _layout();
}

void ListView::setEstimatedRowHeight(int pixels) {
  _estimate = std::max(1, pixels);
  _rebuildHeights();
  _layout();
}

void ListView::_rebuildHeights() {
  _h.assign(_count, _estimate);
  for (auto it = _heights.begin(); it != _heights.end();) {
    std::optional<int> index = _rows.findChildIndex(it->first);
    if (!index || *index < 0 || *index >= _count) {
      it = _heights.erase(it);
      continue;
    }
    _h[*index] = it->second;
    ++it;
  }
}

void ListView::setOrigin(std::optional<RowKey> key) {
  _originKey.reset();
  _centre = 0;
  if (key) {
    std::optional<int> centre = _rows.findChildIndex(*key);
    if (centre && *centre >= 0 && *centre < _count) {
      _originKey = std::move(key);
      _centre = *centre;
    }
  }
  _offset = 0;
  _layout();
}

bool ListView::moveOrigin(const RowKey& key) {
  auto it = _alive.find(key);
  if (it == _alive.end()) return false;
  double top = _viewTop(it->second);
  _originKey = key;
  _centre = it->second.index;
  _computePositions();
  int index = it->second.index;
  _offset = _direction == Direction::Forward ? _start(index) - top : top + _end(index) - _viewHeight;
  _layout();
  return true;
}

void ListView::setOffset(double offset) {
  _pin = offset >= maxOffset() ? Pin::Far : offset <= minOffset() ? Pin::Near : Pin::None;
  _offset = std::clamp(offset, minOffset(), maxOffset());
  _placed = true;
  _layout();
}

void ListView::correctOffset(double delta) {
  _offset += delta;
  _placed = true;
  _layout();
}

double ListView::_contentStart() const {
  if (!_originKey) return 0;
  return (_centre > 0 ? _d[0] : 0) - _padding.leading;
}

double ListView::_contentEnd() const {
  double lead = _originKey ? 0 : _padding.leading;
  return (_count > _centre ? _end(_count - 1) : lead) + _padding.trailing;
}

double ListView::minOffset() const { return _d.size() == static_cast<size_t>(_count) ? _contentStart() : 0; }

double ListView::maxOffset() const {
  if (_d.size() != static_cast<size_t>(_count)) return 0;
  return std::max(_contentStart(), _contentEnd() - _viewHeight);
}

bool ListView::holdRow(const RowKey& key) {
  auto it = _alive.find(key);
  if (it == _alive.end()) return false;
  _held = key;
  _heldTop = _viewTop(it->second);
  return true;
}

void ListView::layoutNow() { _layout(); }

Gtk::Widget* ListView::rowWidget(const RowKey& key) const {
  auto it = _alive.find(key);
  return it == _alive.end() ? nullptr : it->second.widget;
}

void ListView::forEachRow(const std::function<void(const RowKey&, Gtk::Widget&)>& visit) const {
  std::vector<std::pair<int, const std::pair<const RowKey, Row>*>> rows;
  rows.reserve(_alive.size());
  for (const auto& entry : _alive) rows.emplace_back(entry.second.index, &entry);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [index, entry] : rows) visit(entry->first, *entry->second.widget);
}

std::optional<RowBox> ListView::rowBox(const RowKey& key) const {
  auto it = _alive.find(key);
  if (it == _alive.end()) return std::nullopt;
  double top = _viewTop(it->second);
  return RowBox{top, top + _h[it->second.index]};
}

std::vector<RowKey> ListView::visibleKeys() const {
  std::vector<std::pair<int, RowKey>> found;
  for (const auto& [key, row] : _alive) {
    if (row.visible) found.emplace_back(row.index, key);
  }
  std::sort(found.begin(), found.end());
  std::vector<RowKey> keys;
  keys.reserve(found.size());
  for (auto& [index, key] : found) keys.push_back(std::move(key));
  return keys;
}

size_t ListView::rowsInReach() const {
  size_t n = 0;
  for (int k = 0; k < _count && k < static_cast<int>(_d.size()); ++k) {
    if (_end(k) > _offset - _margin && _start(k) < _offset + _viewHeight + _margin) ++n;
  }
  return n;
}

double ListView::_viewTop(const Row& row) const {
  if (_direction == Direction::Forward) return _start(row.index) - _offset;
  return _offset + _viewHeight - _end(row.index);
}

void ListView::_computePositions() {
  _d.resize(_count);
  _h.resize(_count, _estimate);
  double pos = _originKey ? 0 : _padding.leading;
  for (int k = _centre; k < _count; ++k) {
    _d[k] = pos;
    pos += _h[k];
  }
  pos = 0;
  for (int k = _centre - 1; k >= 0; --k) {
    pos -= _h[k];
    _d[k] = pos;
  }
}

std::optional<int> ListView::_nearestVisibleToLine() const {
  std::optional<int> best;
  double bestDistance = 0;
  for (const auto& [key, row] : _alive) {
    int k = row.index;
    if (!(_end(k) > _offset && _start(k) < _offset + _viewHeight)) continue;
    double distance = _start(k) >= 0 ? _start(k) : (_end(k) <= 0 ? -_end(k) : 0);
    if (!best || distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

void ListView::_layout() {
  if (_inLayout) {
    _layoutAgain = true;
    return;
  }
  _inLayout = true;
  // A reader at item 0's end stays there: rows arriving or measured at that end show, rather than
  // being pushed out of the visible area by the correction that keeps the other rows still.
  // An offset the reader or the owner has just placed is left where it was put (a slow touchpad
  // moves less than a pixel per event).
  _computePositions();
  if (_pin == Pin::None && !_held && !_placed && _offset < minOffset() + 1) _pin = Pin::Near;
  _placed = false;
  // Nor does a layout move an offset that lay within the extents out of them (an origin set beyond
  // them stays until the reader scrolls).
  const bool within = _offset >= minOffset() && _offset <= maxOffset();
  for (int round = 0; round < 4; ++round) {
    _layoutAgain = false;
    _layoutPass();
    if (!_layoutAgain) break;
  }
  if (within) _offset = std::clamp(_offset, minOffset(), maxOffset());
  _held.reset();
  _pin = Pin::None;
  _applyScroll();
  _allocateRows();
  _inLayout = false;
  _updateVisibility();
  _laidOut.emit();
}

void ListView::_layoutPass() {
  _computePositions();
  int width = std::max(1, _viewWidth - _padding.left - _padding.right);
  std::vector<std::tuple<RowKey, double, double>> resized;
  // Rounds: building rows for a moved offset may bring new rows into reach; they converge as soon as
  // every row in reach has been measured.
  for (int round = 0; round < 16; ++round) {
    _applyHold();
    std::optional<int> anchor = _nearestVisibleToLine();
    bool changed = _syncWidgets();
    double firstCorrection = 0;
    bool measuredAny = false;
    for (auto& [key, row] : _alive) {
      int min = 0;
      int natural = 0;
      row.widget->get_preferred_width(min, natural);
      row.widget->get_preferred_height_for_width(width, min, natural);
      double h = std::max(1, std::max(min, natural));
      int k = row.index;
      double before = _h[k];
      _h[k] = h;
      _heights[key] = h;
      if (!row.measured) {
        row.measured = true;
        measuredAny = measuredAny || h != before;
        // Estimates between the origin line and the anchor must not move the anchor.
        if (anchor && h != before) {
          if (*anchor >= _centre && k >= _centre && k < *anchor) firstCorrection += h - before;
          if (*anchor < _centre && k > *anchor && k < _centre) firstCorrection -= h - before;
        }
      } else if (h != before) {
        resized.emplace_back(key, before, h);
        measuredAny = true;
      }
    }
    _computePositions();
    _offset += firstCorrection;
    // A scroll to an end reaches the end that the measurements found, not the estimated one.
    if (!_applyHold()) {
      if (_pin == Pin::Far) _offset = maxOffset();
      if (_pin == Pin::Near) _offset = minOffset();
    }
    if (!changed && !measuredAny && firstCorrection == 0) break;
  }
  // Reported before the correction is taken, so that a listener's answer applies in this layout.
  for (auto& [key, before, after] : resized) _rowResized.emit(key, before, after);
  if (_takeCorrection) {
    double correction = _takeCorrection();
    if (correction != 0) {
      _offset -= correction;
      _layoutAgain = true;  // rows the correction brings into reach are built and measured now
    }
  }
}

bool ListView::_applyHold() {
  if (!_held) return false;
  auto it = _alive.find(*_held);
  if (it == _alive.end()) return false;
  int k = it->second.index;
  _offset = _direction == Direction::Forward ? _start(k) - _heldTop : _heldTop + _end(k) - _viewHeight;
  return true;
}

bool ListView::_syncWidgets() {
  if (_count == 0) {
    bool any = !_alive.empty();
    while (!_alive.empty()) _removeRow(_alive.begin());
    return any;
  }
  double low = _offset - _margin;
  double high = _offset + _viewHeight + _margin;
  // Item starts grow with the index on both sides of the line.
  auto firstIt = std::upper_bound(_d.begin(), _d.end(), low);
  int first = static_cast<int>(firstIt - _d.begin());
  if (first > 0 && _end(first - 1) > low) --first;
  int last = static_cast<int>(std::lower_bound(_d.begin(), _d.end(), high) - _d.begin()) - 1;
  bool changed = false;
  std::unordered_map<RowKey, bool> wanted;
  for (int k = first; k <= last; ++k) {
    RowKey key = _rows.keyAt(k);
    auto it = _alive.find(key);
    if (it == _alive.end()) {
      Gtk::Widget* widget = _rows.build(k);
      _canvas->put(*widget, _padding.left, 0);
      widget->show();
      _alive.emplace(key, Row{widget, k, false, false});
      changed = true;
    } else {
      it->second.index = k;
    }
    wanted.emplace(std::move(key), true);
  }
  for (auto it = _alive.begin(); it != _alive.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    auto gone = it++;
    _removeRow(gone);
    changed = true;
  }
  return changed;
}

void ListView::_removeRow(std::unordered_map<RowKey, Row>::iterator it) {
  Gtk::Widget* widget = it->second.widget;
  _alive.erase(it);
  _canvas->remove(*widget);
  delete widget;
}

void ListView::_applyScroll() {
  double start = _contentStart();
  double end = _contentEnd();
  // The canvas always covers the visible area, so an offset beyond the content (an origin near an
  // end) can still be shown; the user scrolling back into the content shrinks it again.
  _extentStart = std::min(start, _offset);
  _extentEnd = std::max(end, _offset + _viewHeight);
  double length = _extentEnd - _extentStart;
  // GTK 3's scrolled window ties its overlay scrollbar to the adjustment when it is realized and does
  // not untie it when unrealized: a list out of its window (a page kept under another) that moved its
  // adjustment would have GTK animate a scrollbar that is gone, a critical each time. The canvas and
  // the adjustment follow when the list is realized again.
  if (!get_realized()) {
    _scrollPending = true;
    return;
  }
  _scrollPending = false;
  _settingScroll = true;
  auto height = static_cast<guint>(std::ceil(length));
  guint oldWidth = 0;
  guint oldHeight = 0;
  _canvas->get_size(oldWidth, oldHeight);
  if (oldWidth != static_cast<guint>(_viewWidth) || oldHeight != height) _canvas->set_size(_viewWidth, height);
  Glib::RefPtr<Gtk::Adjustment> adjustment = _canvas->get_vadjustment();
  double value = _direction == Direction::Forward ? _offset - _extentStart : _extentEnd - (_offset + _viewHeight);
  if (adjustment->get_upper() < height) adjustment->set_upper(height);
  adjustment->set_value(value);
  _settingScroll = false;
}

void ListView::_allocateRows() {
  int width = std::max(1, _viewWidth - _padding.left - _padding.right);
  for (auto& [key, row] : _alive) {
    int k = row.index;
    double y = _direction == Direction::Forward ? _start(k) - _extentStart : _extentEnd - _end(k);
    // Never narrower than the row can be laid out in (before the list has its own width, or in a
    // column narrower than a row's margins and paddings): the canvas clips what stands out.
    int minimum = 0;
    int natural = 0;
    row.widget->get_preferred_width(minimum, natural);
    Gtk::Allocation allocation(_padding.left, static_cast<int>(std::lround(y)), std::max(width, minimum),
                               static_cast<int>(std::lround(_h[k])));
    row.widget->size_allocate(allocation);
  }
}

void ListView::_updateVisibility() {
  std::vector<std::pair<RowKey, bool>> changes;
  for (auto& [key, row] : _alive) {
    int k = row.index;
    bool visible = _end(k) > _offset && _start(k) < _offset + _viewHeight;
    if (visible != row.visible) {
      row.visible = visible;
      changes.emplace_back(key, visible);
    }
  }
  for (auto& [key, visible] : changes) {
    if (Gtk::Widget* widget = rowWidget(key)) _rowVisibility.emit(key, *widget, visible);
  }
}

void ListView::_onUserScroll() {
  if (_settingScroll || _inLayout) return;
  double value = _canvas->get_vadjustment()->get_value();
  _offset = _direction == Direction::Forward ? value + _extentStart : _extentEnd - value - _viewHeight;
  _placed = true;
  _layout();
}

}  // namespace toolkit
