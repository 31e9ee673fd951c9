/*
 * Runs one query over several paged sources and merges their hits into one list. A start gives
 * each source a lane and fetches the first pages together; hits wait in lane buffers until a drain
 * moves them to the shared list, which stops while a lane still owes a page. Later pages, retries
 * and deletions work on the same lanes and publish a new snapshot. A start or a cancel raises the
 * generation, which is compared after awaits so that a late step of an earlier query changes
 * nothing.
 */
#include "app/state/search/search_run.h"

#include <algorithm>
#include <utility>

#include "app/api/api_exception.h"
#include "app/async/abort.h"
#include "app/kit/log.h"
#include "app/records/search_failures.h"

namespace plimo {

namespace {

// The page did not come within the time limit.
struct PageTimedOut {};

}  // namespace

SearchRun::SearchRun(async::Clock& clock, Deps deps) : _clock(clock), _deps(std::move(deps)) {}

SearchRun::~SearchRun() {
  // Both handlers capture `this`, so they are disconnected before any member goes.
  _reconnects.disconnect();
  _deletions.disconnect();
  _abort();
}

void SearchRun::run(std::string query, Listener listener) {
  // Besides ending the old query, this disconnects its two signal handlers; assigning new
  // connections over them would leave the old ones attached.
  cancel();
  _out = std::make_shared<Listener>(std::move(listener));
  // Reset here and not in _start, because the restart after a reconnect goes through _start too
  // and must stay the only one of its query.
  _restarted = false;
  if (_deps.reconnects != nullptr) _reconnects = _deps.reconnects->connect([this](int64_t) { _onReconnect(); });
  if (_deps.deletions != nullptr) {
    _deletions = _deps.deletions->connect([this](const DeletedMessages& deleted) { _onDeleted(deleted); });
  }
  std::vector<Source> sources = _deps.sources ? _deps.sources() : std::vector<Source>{};
  _tasks.add(_start(std::move(query), std::move(sources)));
}

async::Task<void> SearchRun::_start(std::string query, std::vector<Source> sources) {
  // Runs before _lanes is cleared, since the triggers of running fetches are reached through the
  // lanes.
  _abort();
  const uint64_t generation = ++_generation;
  _query = query;
  _lanes.clear();
  for (Source& source : sources) {
    auto lane = std::make_shared<Lane>();
    lane->source = std::move(source);
    lane->index = _lanes.size();
    _lanes.push_back(std::move(lane));
  }
  _hits.clear();
  _notes.clear();
  _dropped.clear();
  _clearedTo.clear();
  _count.reset();
  _capped = false;
  _loading = !_lanes.empty();
  if (_lanes.empty()) _note("", NoteKind::offline);
  _emit();
  // The listener may have cancelled or started another query during the emit; _lanes would then no
  // longer belong to this start.
  if (generation != _generation) co_return;
  std::vector<LanePtr> lanes = _lanes;
  co_await _fetchAll(std::move(lanes), generation);
  if (generation != _generation) co_return;
  _updateCount();
  _noteAllOff();
  // Cleared before the last view goes out, so that a call to more() from the listener is not
  // ignored.
  _loading = false;
  _drain();
  _emit();
  // Without lanes the all_of below would hold and there would be no front lane to take an error
  // from.
  if (generation != _generation || _lanes.empty()) co_return;
  bool serverErrors = std::all_of(_lanes.begin(), _lanes.end(), [](const LanePtr& lane) {
    if (!lane->error) return false;
    try {
      std::rethrow_exception(lane->error);
    } catch (const ApiException&) {
      return true;
    } catch (...) {
      return false;
    }
  });
  if (serverErrors && _out && _out->onError) {
    std::shared_ptr<Listener> out = _out;
    out->onError(_lanes.front()->error);
  }
}

async::Task<void> SearchRun::_fetchAll(std::vector<LanePtr> lanes, uint64_t generation) {
  // Every fetch starts at once (tasks are eager) and none throws: awaiting them in turn joins them.
  std::vector<async::Task<void>> fetches;
  fetches.reserve(lanes.size());
  std::string query = _query.value_or("");
  for (const LanePtr& lane : lanes) fetches.push_back(_fetch(lane, generation, query));
  for (async::Task<void>& fetch : fetches) co_await fetch;
}

async::Task<void> SearchRun::_fetch(LanePtr lane, uint64_t generation, std::string query) {
  async::AbortTrigger abort;
  lane->abort = abort;
  const bool first = !lane->cursor;
  const bool hadPage = lane->paged;
  // The time limit and a cancel both surface as AbortedError. This flag, shared with the timer's
  // callback, tells them apart: a timeout becomes a failure with a note, a cancel leaves the lane
  // without either.
  auto timedOut = std::make_shared<bool>(false);
  async::Timer limit(_clock);
  limit.start(kPageTimeLimit, [abort, timedOut]() mutable {
    *timedOut = true;
    abort.abort();
  });
  std::optional<SearchPage> page;
  std::exception_ptr failure;
  bool aborted = false;
  try {
    const bool count = _deps.inChat && first;
    std::optional<std::string> cursor = lane->cursor;
    page = co_await lane->source.page(query, abort, count, cursor);
  } catch (const async::AbortedError&) {
    if (*timedOut) {
      failure = std::make_exception_ptr(PageTimedOut{});
    } else {
      aborted = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  limit.stop();
  if (!abort.aborted()) abort.abort();
  // _abort may have emptied the slot already, so it is cleared only while it still holds this
  // fetch's trigger.
  if (lane->abort && *lane->abort == abort) lane->abort.reset();
  if (aborted || generation != _generation) co_return;
  const std::string& server = lane->source.server;
  if (page) {
    lane->offline = false;
    lane->error = nullptr;
    lane->paged = true;
    // Only a first page sets the total. `gone` lists the keys already subtracted from that total,
    // so it starts empty again with it.
    if (first) {
      lane->total = page->total;
      lane->capped = page->totalCapped;
      lane->gone.clear();
    }
    for (SearchHit& hit : page->results) {
      Key key{hit.chat, hit.message.id};
      // Deleted hits are recorded as seen as well, but they lower the total instead of entering
      // the buffer: a total of 10 with two deleted hits on the page becomes 8.
      lane->seen.insert(key);
      if (_isGone(key)) {
        _reduceTotal(*lane, key);
      } else {
        lane->buffer.push_back(std::move(hit));
      }
    }
    if (page->building) _note(server, NoteKind::building);
    // A page that timed out still delivers its hits, but it ends the lane and leaves the cursor as
    // it was, so a retry asks from the same place.
    lane->ended = page->timeout;
    if (page->timeout) {
      _note(server, hadPage ? NoteKind::unfinished : NoteKind::timeout);
    } else {
      lane->cursor = page->next;
    }
    co_return;
  }
  lane->ended = true;
  lane->error = failure;
  lane->offline = false;
  NoteKind kind = NoteKind::unfinished;
  bool noted = true;
  try {
    // Rethrowing is how the type behind an exception_ptr is found; the handlers choose the note.
    std::rethrow_exception(failure);
  } catch (const SearchOffline&) {
    lane->offline = true;
    kind = NoteKind::offline;
  } catch (const SearchOff&) {
    kind = NoteKind::unsupported;
    // The insert succeeds only the first time, so with a shared set a server already known to be
    // off gets no further note here. _noteAllOff still adds one when every lane is off.
    noted = _deps.offServers == nullptr || _deps.offServers->insert(server).second;
  } catch (const SearchUnsupported&) {
    kind = NoteKind::unsupported;
    noted = _deps.offServers == nullptr || _deps.offServers->insert(server).second;
  } catch (const PageTimedOut&) {
    kind = NoteKind::slow;
  } catch (...) {
    kind = NoteKind::unfinished;
  }
  // Once a page has arrived the results are partial whatever the cause, so the specific kind gives
  // way to `unfinished`.
  if (hadPage) {
    _note(server, NoteKind::unfinished);
  } else if (noted) {
    _note(server, kind);
  }
}

// A key lowers a lane's total at most once, however often its deletion is reported, and the total
// never falls below zero.
void SearchRun::_reduceTotal(Lane& lane, const Key& key) {
  if (lane.gone.insert(key).second && lane.total && *lane.total > 0) --*lane.total;
}

void SearchRun::_emit() {
  if (!_out || !_out->onView) return;
  MergedView view;
  view.hits = _hits;
  view.notes = _notes;
  view.loading = _loading;
  view.exhausted = std::all_of(_lanes.begin(), _lanes.end(), [](const LanePtr& lane) {
    return lane->buffer.empty() && (lane->ended || !lane->cursor);
  });
  view.count = _count;
  view.capped = _capped;
  view.allOff = _allOff();
  // The listener may start a new query or cancel: it gets its own handle.
  std::shared_ptr<Listener> out = _out;
  out->onView(view);
}

void SearchRun::_note(const std::string& host, NoteKind kind) {
  ServerNote note{host, kind};
  if (std::find(_notes.begin(), _notes.end(), note) == _notes.end()) _notes.push_back(std::move(note));
}

void SearchRun::_abort() {
  for (const LanePtr& lane : _lanes) {
    if (!lane->abort) continue;
    // The trigger is copied out and the slot emptied before it fires, so code run by the abort
    // finds no used trigger in the lane.
    async::AbortTrigger abort = *lane->abort;
    lane->abort.reset();
    abort.abort();
  }
}

bool SearchRun::_isGone(const Key& key) const {
  if (_dropped.contains(key)) return true;
  // The mark is inclusive: with a chat cleared to 50, message 50 is gone and 51 is not.
  auto cleared = _clearedTo.find(key.first);
  if (cleared != _clearedTo.end() && cleared->second >= key.second) return true;
  return _deps.gone && _deps.gone(key.first, key.second);
}

bool SearchRun::_waiting(const Lane& lane) const { return !lane.ended && lane.buffer.empty() && lane.cursor; }

// Merges by repeatedly taking the newest buffer front, which relies on each lane delivering newest
// first. It stops once a lane has run dry with pages left: with dates 90 and 70 in one lane and 80
// in such a lane, 90 and 80 are listed, but 70 waits because the next page might hold 75.
void SearchRun::_drain() {
  for (;;) {
    if (std::any_of(_lanes.begin(), _lanes.end(), [this](const LanePtr& lane) { return _waiting(*lane); })) return;
    Lane* best = nullptr;
    for (const LanePtr& lane : _lanes) {
      if (lane->buffer.empty()) continue;
      if (best == nullptr) {
        best = lane.get();
        continue;
      }
      const SearchHit& a = lane->buffer.front();
      const SearchHit& b = best->buffer.front();
      bool before = false;
      if (a.message.date != b.message.date) {
        before = a.message.date > b.message.date;
      } else if (lane->index == 0 || best->index == 0) {
        // Equal dates need a fixed order: the first lane wins, then the smaller server name, then
        // the larger message id.
        before = lane->index == 0;
      } else if (lane->source.server != best->source.server) {
        before = lane->source.server < best->source.server;
      } else {
        before = a.message.id > b.message.id;
      }
      if (before) best = lane.get();
    }
    if (best == nullptr) return;
    SearchHit hit = std::move(best->buffer.front());
    best->buffer.pop_front();
    // The same message can arrive again, from another lane or on a repeated page; the copy listed
    // first stays.
    bool listed = std::any_of(_hits.begin(), _hits.end(), [&](const SearchHit& h) {
      return h.chat == hit.chat && h.message.id == hit.message.id;
    });
    if (!listed) _hits.push_back(std::move(hit));
  }
}

void SearchRun::more() {
  if (!_query || _loading) return;
  std::vector<LanePtr> waiting;
  for (const LanePtr& lane : _lanes) {
    if (_waiting(*lane)) waiting.push_back(lane);
  }
  if (waiting.empty()) return;
  // Set before the emit, so that a call to more() from the listener returns early instead of
  // fetching the same pages twice.
  _loading = true;
  _emit();
  _tasks.add(_more(std::move(waiting), _generation, false));
}

void SearchRun::retry(const std::string& host) {
  if (!_query || _loading) return;
  std::vector<LanePtr> ended;
  for (const LanePtr& lane : _lanes) {
    if (lane->ended && lane->source.server == host) ended.push_back(lane);
  }
  if (ended.empty()) return;
  // The host's old notes go first; the new fetch adds back what still applies.
  std::erase_if(_notes, [&](const ServerNote& note) { return note.host == host; });
  for (const LanePtr& lane : ended) lane->ended = false;
  _loading = true;
  _emit();
  _tasks.add(_more(std::move(ended), _generation, true));
}

async::Task<void> SearchRun::_more(std::vector<LanePtr> lanes, uint64_t generation, bool noteAllOff) {
  if (generation != _generation) co_return;
  co_await _fetchAll(std::move(lanes), generation);
  if (generation != _generation) co_return;
  _updateCount();
  // A retry has erased its host's notes, and a known-off server may fail again without one; this
  // restores them when every lane is off.
  if (noteAllOff) _noteAllOff();
  _loading = false;
  _drain();
  _emit();
}

void SearchRun::_updateCount() {
  if (!_deps.inChat || _lanes.empty()) return;
  // A sum over some lanes would understate the count, so the earlier value stays until each lane
  // has a total: 12 and 5 give 17.
  if (!std::all_of(_lanes.begin(), _lanes.end(), [](const LanePtr& lane) { return lane->total.has_value(); })) return;
  int64_t sum = 0;
  for (const LanePtr& lane : _lanes) sum += *lane->total;
  _count = sum;
  _capped = std::any_of(_lanes.begin(), _lanes.end(), [](const LanePtr& lane) { return lane->capped; });
}

bool SearchRun::_allOff() const {
  if (_lanes.empty()) return false;
  return std::all_of(_lanes.begin(), _lanes.end(), [](const LanePtr& lane) {
    if (!lane->error) return false;
    try {
      std::rethrow_exception(lane->error);
    } catch (const SearchOff&) {
      return true;
    } catch (const SearchUnsupported&) {
      return true;
    } catch (...) {
      return false;
    }
  });
}

void SearchRun::_noteAllOff() {
  if (!_allOff()) return;
  for (const LanePtr& lane : _lanes) _note(lane->source.server, NoteKind::unsupported);
}

bool SearchRun::_dropOne(const Key& key) {
  // The key is kept even if no lane has seen it, so that _isGone can filter it from a page
  // arriving later.
  if (!_dropped.insert(key).second) return false;
  auto same = [&](const SearchHit& hit) { return hit.chat == key.first && hit.message.id == key.second; };
  std::erase_if(_hits, same);
  for (const LanePtr& lane : _lanes) {
    std::erase_if(lane->buffer, same);
    if (lane->seen.contains(key)) _reduceTotal(*lane, key);
  }
  return true;
}

void SearchRun::_settleDrops() {
  _updateCount();
  // A lane still loading its first page has no cursor and does not count as waiting, so draining
  // now could list older hits ahead of its newer ones. The end of the load drains instead.
  if (!_loading) _drain();
  _emit();
}

void SearchRun::drop(int64_t chat, int64_t messageId) {
  if (!_query) return;
  if (_dropOne({chat, messageId})) _settleDrops();
}

void SearchRun::_onDeleted(const DeletedMessages& deleted) {
  if (!_query) return;
  bool changed = false;
  // The call stands left of `||` so that it runs for every id, even after one has changed
  // something.
  for (int64_t id : deleted.ids) changed = _dropOne({deleted.chat, id}) || changed;
  auto cleared = _clearedTo.find(deleted.chat);
  int64_t clearedTo = cleared == _clearedTo.end() ? 0 : cleared->second;
  // The mark only moves up: after a clear to 50, one to 40 is skipped and one to 60 applies.
  if (deleted.upTo && *deleted.upTo > clearedTo) {
    _clearedTo[deleted.chat] = *deleted.upTo;
    auto covered = [&](const Key& key) { return key.first == deleted.chat && key.second <= *deleted.upTo; };
    // Keys are collected first because _dropOne erases from _hits, which must not happen while it
    // is being walked.
    std::set<Key> pairs;
    for (const SearchHit& hit : _hits) {
      if (covered({hit.chat, hit.message.id})) pairs.insert({hit.chat, hit.message.id});
    }
    for (const LanePtr& lane : _lanes) {
      for (const Key& key : lane->seen) {
        if (covered(key)) pairs.insert(key);
      }
    }
    for (const Key& key : pairs) _dropOne(key);
    if (_deps.inChat) {
      for (const LanePtr& lane : _lanes) {
        if (!std::any_of(lane->seen.begin(), lane->seen.end(), covered)) continue;
        // Its older pages can only hold cleared messages.
        lane->cursor.reset();
        // The old total may include cleared messages never fetched, so it is counted anew from the
        // seen keys: with 70, 60 and 40 seen and a clear to 50, it becomes 2.
        if (lane->total) {
          lane->total = static_cast<int64_t>(std::count_if(lane->seen.begin(), lane->seen.end(),
                                                           [&](const Key& key) { return !_isGone(key); }));
        }
      }
    }
    _settleDrops();
  } else if (changed) {
    _settleDrops();
  }
}

void SearchRun::_onReconnect() {
  if (!_query || _restarted) return;
  // This also holds without lanes, so a query that found no source at all gets its restart too.
  if (!std::all_of(_lanes.begin(), _lanes.end(), [](const LanePtr& lane) { return lane->offline; })) return;
  std::vector<Source> sources = _deps.sources ? _deps.sources() : std::vector<Source>{};
  if (sources.empty()) return;
  // Set only once there are sources, so an empty list leaves the restart for a later reconnect.
  _restarted = true;
  _tasks.add(_start(*_query, std::move(sources)));
}

void SearchRun::cancel() {
  // Raised before the abort, so that a fetch resumed by it already counts as outdated. Lanes and
  // hits stay until the next start; the empty _query makes the other entry points return early.
  ++_generation;
  _abort();
  _query.reset();
  _loading = false;
  _reconnects.disconnect();
  _deletions.disconnect();
  _out.reset();
}

}  // namespace plimo
