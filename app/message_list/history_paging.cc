/*
 * Decides from a scroll position whether the message list should load or trim, and runs the page
 * loads. The decision functions are pure; the only state is the loader's flag, which is set before
 * a load begins and cleared when it ends.
 */
#include "app/message_list/history_paging.h"

#include <cstdio>
#include <exception>

namespace plimo::message_list {

bool atEnd(const ScrollPlace& place) { return !place.attached || place.offset < place.endOffset + 1; }

EndAction endAction(const ScrollPlace& place, bool opening, bool hasNewer, size_t historySize) {
  if (!place.attached || place.offset >= place.endOffset + kNewestReach) return EndAction::none;
  if (!opening && hasNewer) return EndAction::loadNewer;
  if (historySize > kTrimAbove) return EndAction::trim;
  return EndAction::none;
}

bool wantsOlder(const ScrollPlace& place, bool opening, bool loading, std::optional<bool> reachedOldest) {
  if (opening || loading || !place.attached) return false;
  return place.offset >= place.maxExtent - kOlderReach && reachedOldest == false;
}

void PageLoader::start(Load load, std::function<void()> changed) {
  if (_loading) return;
  // Set before the callback runs, so a start made from inside it is dropped.
  _loading = true;
  if (changed) changed();
  _tasks.add(_run(std::move(load), std::move(changed)));
}

async::Task<void> PageLoader::_run(Load load, std::function<void()> changed) {
  try {
    co_await load();
  } catch (const std::exception& e) {
    // Not shown: scrolling near the edge again retries.
    std::fprintf(stderr, "plimochat: message list: a page did not load: %s\n", e.what());
  }
  // Cleared before the callback, which therefore sees loading() as false, after a logged failure
  // too.
  _loading = false;
  if (changed) changed();
}

}  // namespace plimo::message_list
