/*
 * Computes the next selection as a separate set, checks it against the cap and only then installs
 * it through `_replace`, so a refusal needs no undo. `_replace` and `exit` move the old ids out
 * and give them to `_tell`, which works out the difference and emits the signal.
 */
#include "app/selection/message_selection.h"

#include <algorithm>
#include <iterator>

namespace plimo::selection {

bool MessageSelection::enter(const std::vector<int64_t>& ids) {
  std::set<int64_t> next(ids.begin(), ids.end());
  // Duplicates have collapsed by now: 100 distinct ids pass, 101 are refused.
  if (next.size() > kSelectionCap) return false;
  _replace(std::move(next));
  return true;
}

bool MessageSelection::toggle(const std::vector<int64_t>& ids) {
  std::set<int64_t> next = _ids;
  // A partly selected row is completed, not cleared: with {1, 2} selected, toggling {2, 3} gives
  // {1, 2, 3}.
  const bool allSelected = std::all_of(ids.begin(), ids.end(), [&](int64_t id) { return _ids.contains(id); });
  if (allSelected) {
    for (int64_t id : ids) next.erase(id);
  } else {
    next.insert(ids.begin(), ids.end());
    if (next.size() > kSelectionCap) return false;
  }
  _replace(std::move(next));
  return true;
}

void MessageSelection::removeIds(const std::set<int64_t>& ids) {
  std::set<int64_t> next;
  std::set_difference(_ids.begin(), _ids.end(), ids.begin(), ids.end(), std::inserter(next, next.end()));
  // Nothing of ours went: selection mode stays as it is (off stays off).
  if (next.size() == _ids.size()) return;
  _replace(std::move(next));
}

bool MessageSelection::setRange(const std::vector<std::vector<int64_t>>& units) {
  std::set<int64_t> next;
  bool all = true;
  for (const std::vector<int64_t>& unit : units) {
    // The unit is tried on a copy so that it goes in whole or not at all. With 98 ids held, a unit
    // of 3 new ones would make 101, so the range ends at 98 even if a later, smaller unit would
    // fit.
    std::set<int64_t> grown = next;
    grown.insert(unit.begin(), unit.end());
    if (grown.size() > kSelectionCap) {
      all = false;
      break;
    }
    next = std::move(grown);
  }
  _replace(std::move(next));
  return all;
}

void MessageSelection::exit() {
  const std::set<int64_t> before = std::move(_ids);
  const bool wasActive = _active;
  _anchor.reset();
  // A moved-from set has no guaranteed content, so it is emptied explicitly before `_tell`
  // compares.
  _ids.clear();
  _active = false;
  _tell(before, wasActive);
}

void MessageSelection::_replace(std::set<int64_t> ids) {
  if (ids.empty()) {
    exit();
    return;
  }
  std::set<int64_t> before = std::move(_ids);
  const bool wasActive = _active;
  // The new state is in place before the signal, so listeners that query the selection see the
  // result.
  _ids = std::move(ids);
  _active = true;
  _tell(before, wasActive);
}

void MessageSelection::_tell(const std::set<int64_t>& before, bool wasActive) {
  SelectionChange change;
  std::set_difference(_ids.begin(), _ids.end(), before.begin(), before.end(),
                      std::inserter(change.added, change.added.end()));
  std::set_difference(before.begin(), before.end(), _ids.begin(), _ids.end(),
                      std::inserter(change.removed, change.removed.end()));
  change.modeChanged = wasActive != _active;
  if (change.added.empty() && change.removed.empty() && !change.modeChanged) return;
  _changed.emit(change);
}

}  // namespace plimo::selection
