#pragma once

// The messages picked in one chat screen for copying, forwarding or deleting together. The set is
// replaced, never edited in place, and never holds more than 100 ids: an operation that would pass
// that refuses and changes nothing (a range stops before the first row that does not fit). Every
// change is told once, with what it added and removed, so that views repaint only the rows whose
// mark changed and the screen never rebuilds itself for a selection change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <sigc++/signal.h>

namespace plimo::selection {

inline constexpr size_t kSelectionCap = 100;

// What one operation changed; nothing is told when it changed nothing.
struct SelectionChange {
  std::set<int64_t> added;
  std::set<int64_t> removed;
  bool modeChanged = false;  // selection mode went on or off
};

class MessageSelection {
 public:
  const std::set<int64_t>& ids() const { return _ids; }
  bool active() const { return _active; }
  bool selected(int64_t id) const { return _ids.contains(id); }
  size_t count() const { return _ids.size(); }

  // The row index (into the rows of the screen's last build) that ranges start from.
  const std::optional<size_t>& anchor() const { return _anchor; }
  void setAnchor(std::optional<size_t> row) { _anchor = row; }

  // The selection becomes exactly `ids`; false (and nothing changes) past the cap.
  bool enter(const std::vector<int64_t>& ids);
  // Removes `ids` when every one is selected, else adds them all; false (nothing changes) past the cap.
  bool toggle(const std::vector<int64_t>& ids);
  // Drops `ids` (deleted messages); leaves selection mode when none remain.
  void removeIds(const std::set<int64_t>& ids);
  // The union of `units` in order, stopping before the first unit that would pass the cap; true when
  // every unit fitted. A unit is never split.
  bool setRange(const std::vector<std::vector<int64_t>>& units);
  // Leaves selection mode: no anchor, no ids.
  void exit();

  // Told after each operation that changed the ids or the mode.
  sigc::signal<void(const SelectionChange&)>& changed() { return _changed; }

 private:
  // An empty set leaves selection mode; any other becomes the selection and turns the mode on.
  void _replace(std::set<int64_t> ids);
  void _tell(const std::set<int64_t>& before, bool wasActive);

  std::set<int64_t> _ids;
  bool _active = false;
  std::optional<size_t> _anchor;
  sigc::signal<void(const SelectionChange&)> _changed;
};

}  // namespace plimo::selection
