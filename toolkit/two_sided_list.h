#pragma once

#include <optional>

#include "toolkit/list_view.h"

namespace toolkit {

// The reversed list around an origin row (the message list's `jumpListView`): item 0 (the newest) at
// the bottom; with an origin, the rows from the origin on grow upwards from offset 0 and the newer rows
// downwards from it, so a jump into old history lays out only the rows around its target.
//
// The origin is named by a key and a generation: a new key or a new generation lays the rows out
// afresh around the origin with offset 0 (its bottom edge at the bottom of the visible area); the same
// pair keeps the reader's place while the rows change.
class TwoSidedList : public ListView {
 public:
  explicit TwoSidedList(ListRows rows) : ListView(Direction::Reversed, std::move(rows)) {}

  // The rows and the origin of one build of the list's owner.
  void update(int count, const std::optional<RowKey>& origin, int originGeneration) {
    bool fresh = origin != _builtOrigin || originGeneration != _builtGeneration;
    _builtOrigin = origin;
    _builtGeneration = originGeneration;
    setItemCount(count);
    if (fresh) setOrigin(origin);
  }

 private:
  std::optional<RowKey> _builtOrigin;
  int _builtGeneration = 0;
};

}  // namespace toolkit
