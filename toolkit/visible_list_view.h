#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "toolkit/list_view.h"

namespace toolkit {

// Scroll offsets of lists that are rebuilt (a folder's chat list when the tab comes back), under a
// storage key. Owned by the screen that rebuilds the lists; outlives them.
class ListOffsets {
 public:
  void remember(const std::string& key, double offset) { _offsets[key] = offset; }
  std::optional<double> recall(const std::string& key) const {
    auto it = _offsets.find(key);
    if (it == _offsets.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::string, double> _offsets;
};

// A plain top-to-bottom list whose rows animate only while they are on screen (the home chat list and
// the search results): a row enters with animations off (see animationsAllowed) and is switched on in
// the layout in which it is found intersecting the visible area; rows kept alive above and below the
// screen are switched off again, so long lists of animated rows cost only the rows on screen. A moved
// row is found again by its key and keeps its widget (an open menu stays open).
class VisibleListView : public ListView {
 public:
  // `offsets` (may be null) remembers the offset under `storageKey` and restores it when a list with
  // that key is built again.
  VisibleListView(ListRows rows, ListOffsets* offsets = nullptr, std::string storageKey = "");

 private:
  static ListRows _wrap(ListRows rows);
  void _onVisibility(const RowKey& key, Gtk::Widget& row, bool visible);
  void _onLaidOut();

  ListOffsets* _offsets;
  std::string _storageKey;
  bool _restored = false;
};

}  // namespace toolkit
