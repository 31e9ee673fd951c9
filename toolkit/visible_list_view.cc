#include "toolkit/visible_list_view.h"

#include "toolkit/implicit_animation.h"

namespace toolkit {

ListRows VisibleListView::_wrap(ListRows rows) {
  auto build = std::move(rows.build);
  rows.build = [build = std::move(build)](int index) {
    Gtk::Widget* row = build(index);
    // Off until the layout finds it on screen.
    setAnimationsAllowed(*row, false);
    return row;
  };
  return rows;
}

VisibleListView::VisibleListView(ListRows rows, ListOffsets* offsets, std::string storageKey)
    : ListView(Direction::Forward, _wrap(std::move(rows))), _offsets(offsets), _storageKey(std::move(storageKey)) {
  signal_row_visibility().connect(sigc::mem_fun(*this, &VisibleListView::_onVisibility));
  signal_laid_out().connect(sigc::mem_fun(*this, &VisibleListView::_onLaidOut));
}

void VisibleListView::_onVisibility(const RowKey&, Gtk::Widget& row, bool visible) {
  setAnimationsAllowed(row, visible);
}

void VisibleListView::_onLaidOut() {
  if (_offsets == nullptr || _storageKey.empty()) return;
  if (!_restored) {
    // Restored once the list has its real height, so the offset is clamped to the real extents.
    if (viewportHeight() <= 1 || itemCount() == 0) return;
    _restored = true;
    if (std::optional<double> offset = _offsets->recall(_storageKey)) {
      setOffset(*offset);
      return;
    }
  }
  _offsets->remember(_storageKey, offset());
}

}  // namespace toolkit
