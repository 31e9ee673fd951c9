/*
 * Turns the typed query into a delayed search of one chat and walks the message list through the
 * hits. Control runs from setQuery through the quiet timer to _start, whose listener feeds _view;
 * the first view with hits starts _go, and older and newer step the index and run _go again.
 * _subscription ties this together: _start and _stop raise it, and listeners and waiting
 * coroutines compare their saved number, so work for an earlier query ends without touching newer
 * state. Changes are told through _changed, which _older also listens to while a page loads.
 */
#include "app/screens/search/chat_find_controller.h"

#include <glibmm/ustring.h>

#include <algorithm>

#include "app/async/deferred.h"
#include "app/async/sleep.h"
#include "app/kit/text.h"
#include "app/kit/text_fold.h"
#include "app/localisation/localisation.h"
#include "app/screens/search/message_results.h"
#include "app/state/app_state.h"
#include "app/state/search/search_state.h"

namespace plimo {

ChatFindController::ChatFindController(AppState& state, async::Clock& clock, int64_t chatId, Hooks hooks)
    : _state(state), _clock(clock), _hooks(std::move(hooks)), _run(state.search().searchRun(chatId)) {}

// close() cancels the run while the members still exist; the walking tasks are cancelled after it,
// before member destruction begins.
ChatFindController::~ChatFindController() {
  close();
  *_alive = false;
  _tasks.cancelAll();
}

// Counts code points over the folded words joined without spaces: the words "a" and "b" make "ab",
// size 2, so the query is searched, while a single "a" is not.
bool ChatFindController::isShort() const {
  std::string joined;
  for (const std::string& word : text_fold::foldWords(_query)) joined += word;
  return Glib::ustring(joined).size() < 2;
}

// With _index 2 and a count of 40 this reads "3/40", "3/40+" when capped, and "3/…" while the
// count is unknown.
std::string ChatFindController::position() const {
  if (isShort() || _hits.empty()) return "0/0";
  std::string total = _count ? std::to_string(*_count) + (_capped ? "+" : "") : "…";
  return std::to_string(_index + 1) + "/" + total;
}

void ChatFindController::setQuery(const std::string& text) {
  if (_closed || text == _query) return;
  _query = text;
  if (_quiet) _quiet->cancel();
  _quiet.reset();
  // The old run stops at once, not when the timer fires, so its late views cannot land under the
  // new text. For a long enough query the old hits stay until _view accepts new ones.
  _stop();
  if (isShort()) {
    _reset();
  } else {
    _quiet = std::make_unique<QuietTimer>(_clock, [this] { _start(); });
  }
  _changed.emit();
}

void ChatFindController::_start() {
  if (_closed) return;
  _hasView = false;
  _faulted = false;
  _jumped = false;
  _currentId.reset();
  // Taken here and not in setQuery, so words() belongs to the query being run and not to text
  // still waiting for the timer.
  _words = text_fold::foldWords(_query);
  _loading = true;
  const uint64_t subscription = ++_subscription;
  std::weak_ptr<bool> alive = _alive;
  SearchRun::Listener listener;
  listener.onView = [this, alive, subscription](const MergedView& view) {
    if (!alive.expired() && subscription == _subscription) _view(view);
  };
  listener.onError = [this, alive, subscription](std::exception_ptr) {
    if (!alive.expired() && subscription == _subscription) _fault();
  };
  _run->run(_query, std::move(listener));
  _changed.emit();
}

// One run shows at most one toast, however many views repeat the failure; _start clears the flag.
void ChatFindController::_fault() {
  if (_faulted || _closed) return;
  _faulted = true;
  if (_hooks.showToast) _hooks.showToast(std::string(tr("Không tìm được, thử lại")));
}

void ChatFindController::_view(const MergedView& view) {
  if (_closed) return;
  _loading = view.loading;
  // A first view that is still loading and has no hits is passed over, which keeps the previous
  // results instead of flashing an empty list. Once one view is accepted, later ones of that run
  // are too.
  const bool accept = !view.loading || _hasView || !view.hits.empty();
  if (accept) {
    _hasView = true;
    _hits = view.hits;
    _count = view.count;
    _capped = view.capped;
    _exhausted = view.exhausted;
    const bool offline = std::any_of(view.notes.begin(), view.notes.end(),
                                     [](const ServerNote& n) { return n.kind == NoteKind::offline; });
    _unavailable = view.allOff || (_hits.empty() && offline);
    if (_hits.empty()) {
      _index = 0;
    } else {
      // The current hit is followed by id: if it was at index 2 and two newer hits arrive before
      // it, the index becomes 4. If it is gone, the old index is kept, clamped to the last hit.
      auto kept = _currentId ? std::find_if(_hits.begin(), _hits.end(),
                                            [&](const SearchHit& h) { return h.message.id == *_currentId; })
                             : _hits.end();
      _index = kept != _hits.end() ? size_t(kept - _hits.begin()) : std::min(_index, _hits.size() - 1);
    }
    _note.reset();
    // There is room for one note, so the last note that sets a text wins.
    for (const ServerNote& note : view.notes) {
      switch (note.kind) {
        case NoteKind::unsupported:
        case NoteKind::offline:
          _note = noteText(note);
          break;
        case NoteKind::timeout:
          _note = noteText(note);
          break;
        case NoteKind::unfinished:
          // With hits on show, an unfinished server reads as the timeout text; without hits it
          // becomes a toast, but only once loading has ended.
          if (!_hits.empty()) {
            _note = noteText(ServerNote{note.host, NoteKind::timeout});
          } else if (!view.loading) {
            _fault();
          }
          break;
        case NoteKind::slow:
          if (!view.loading) _fault();
          break;
        case NoteKind::building:
          break;
      }
    }
    // Only the first hits of a run move the list by themselves; later views must not pull the user
    // back to the newest hit.
    if (!_jumped && !_hits.empty()) {
      _jumped = true;
      _index = 0;
      _tasks.add(_go());
    }
  }
  _changed.emit();
}

async::Task<void> ChatFindController::_turn() {
  co_await async::sleepFor(_clock, async::Millis(0));
}

async::Task<void> ChatFindController::_go() {
  std::weak_ptr<bool> alive = _alive;
  while (true) {
    if (_closed || _hits.empty() || _index >= _hits.size()) co_return;
    // Copied before the wait, because a view may replace _hits while the jump runs.
    const int64_t id = _hits[_index].message.id;
    const int64_t chat = _hits[_index].chat;
    _currentId = id;
    const uint64_t subscription = _subscription;
    _changed.emit();
    if (!_hooks.jumpTo) co_return;
    const bool shown = co_await _hooks.jumpTo(id);
    // The alive test comes first: the conditions after it read members, which are gone once the
    // controller is destroyed.
    if (alive.expired() || shown || _closed || subscription != _subscription) co_return;
    // The list cannot show it (deleted meanwhile): the run drops it and the hit at its place shows.
    _run->drop(chat, id);
    // Lets the view without the dropped hit arrive. With ids 9, 8, 7 at index 1, dropping 8 leaves
    // 9, 7, and the loop then jumps to 7.
    co_await _turn();
    if (alive.expired() || _closed || subscription != _subscription || _hits.empty()) co_return;
    if (_index >= _hits.size()) _index = _hits.size() - 1;
    // The same hit is still in place, so another round would repeat the same failing jump without
    // end.
    if (_hits[_index].message.id == id) co_return;
  }
}

void ChatFindController::older() {
  if (_closed || _hits.empty()) return;
  _tasks.add(_older());
}

async::Task<void> ChatFindController::_older() {
  std::weak_ptr<bool> alive = _alive;
  if (_index + 1 >= _hits.size()) {
    if (_exhausted || _loading) co_return;
    const uint64_t subscription = _subscription;
    // Compared after the wait: with 50 hits at index 49, a page growing the list to 80 lets the
    // index move to 50, while a page that adds nothing leaves it alone.
    const size_t had = _hits.size();
    _run->more();
    // The page arrives as views; wait (without waking meanwhile) until the run is done loading it,
    // or the find changed or closed. Every view that changes `_loading` is told by `_changed`.
    if (!alive.expired() && !_closed && subscription == _subscription && _loading) {
      async::Deferred<void> loaded;
      // Disconnects on every way out of the scope, including the coroutine being destroyed while
      // it waits.
      struct Watch {
        sigc::connection connection;
        ~Watch() { connection.disconnect(); }
      } watch{_changed.connect([this, loaded, subscription]() mutable {
        if (!_loading || _closed || subscription != _subscription) loaded.resolve();
      })};
      co_await loaded.wait();
    }
    if (alive.expired() || _closed || subscription != _subscription || _hits.size() <= had ||
        _index + 1 >= _hits.size()) {
      co_return;
    }
  }
  ++_index;
  co_await _go();
}

void ChatFindController::newer() {
  // The index is unsigned, so stepping below 0 would wrap to a huge position.
  if (_closed || _index == 0 || _hits.empty()) return;
  --_index;
  _tasks.add(_go());
}

void ChatFindController::_stop() {
  ++_subscription;
  _run->cancel();
  // Views of the cancelled run are ignored from here on, so none of them would clear the flag.
  _loading = false;
}

void ChatFindController::_reset() {
  _hits.clear();
  _index = 0;
  _count.reset();
  _capped = false;
  // With no hits there is no further page to ask for, so _older will not call more().
  _exhausted = true;
  _note.reset();
  _unavailable = false;
  _words.clear();
  _hasView = false;
  _currentId.reset();
}

// Safe to repeat, since the second call returns at once. It emits no change signal, so an owner
// that stays on screen must refresh itself.
void ChatFindController::close() {
  if (_closed) return;
  _closed = true;
  if (_quiet) _quiet->cancel();
  _quiet.reset();
  _stop();
  _reset();
  _query.clear();
}

}  // namespace plimo
