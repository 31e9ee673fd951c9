#pragma once

// The scroll reactions of the message list that change the loaded window: paging older history in
// near the far end, newer history near the newest end of a window below the live head, and cutting a
// long history back once the reader is at the newest end again.
//
// Offsets are those of the reversed list: 0 (or `endOffset` while a list origin is set) is the newest
// end, `maxExtent` the far end with the oldest loaded message.

#include <cstddef>
#include <functional>
#include <optional>

#include "app/async/task.h"
#include "app/async/task_group.h"

namespace plimo::message_list {

inline constexpr double kOlderReach = 200;  // px from the far end that page older history in
inline constexpr double kNewestReach = 40;  // px from the newest end that page newer or trim
inline constexpr size_t kTrimAbove = 300;   // a history longer than this is cut back ...
inline constexpr size_t kTrimKeep = 150;    // ... to its newest this many

struct ScrollPlace {
  bool attached = false;
  double offset = 0;
  double endOffset = 0;
  double maxExtent = 0;
};

// The list shows its newest end (within 1 px).
bool atEnd(const ScrollPlace& place);

// What a scroll event asks of the window (the older page is asked for separately).
enum class EndAction { none, loadNewer, trim };
EndAction endAction(const ScrollPlace& place, bool opening, bool hasNewer, size_t historySize);

// Runs one page load at a time: asks made while a page loads are dropped, so however many scroll
// events arrive while it loads, one request goes out. A failed load clears the flag quietly; the
// next scroll near the edge tries again.
class PageLoader {
 public:
  using Load = std::function<async::Task<void>()>;
  explicit PageLoader(std::string_view area) : _tasks(area) {}

  // Starts `load` unless one is running. `changed` runs when the loading flag turns (the far-end item
  // shows a spinner meanwhile).
  void start(Load load, std::function<void()> changed = {});
  bool loading() const { return _loading; }

 private:
  async::Task<void> _run(Load load, std::function<void()> changed);

  bool _loading = false;
  async::TaskGroup _tasks;
};

// Whether the far end is near enough to page older history in: not while opening or loading, and
// never when the window reaches the oldest message or the state has not said yet.
bool wantsOlder(const ScrollPlace& place, bool opening, bool loading, std::optional<bool> reachedOldest);

}  // namespace plimo::message_list
