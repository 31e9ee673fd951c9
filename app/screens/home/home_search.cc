/*
 * Runs two searches from one typed text: names (bots, groups and people) and message contents.
 * onQuery trims the text and starts a delay for each kind, so requests go out only once typing
 * pauses. Answers come back later and are checked for staleness before they replace the rows:
 * names against the current query text, messages against a counter raised with each ask. Listeners
 * learn of new state through the change signal, and a second signal tells them that a message view
 * was taken over.
 */
#include "app/screens/home/home_search.h"

#include <exception>

#include "app/api/api_exception.h"
#include "app/api/people_api.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/kit/text_fold.h"
#include "app/localisation/localisation.h"
#include "app/state/app_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/search/search_state.h"

namespace plimo {
namespace {

// The names search needs two UTF-16 units after a leading "@".
bool asksNames(const std::string& q) {
  std::string_view name = q;
  // "@an" leaves "an", 2 units, and is searched; "@a" leaves 1 and is not.
  if (const size_t at = name.find('@'); at != std::string_view::npos) {
    std::string without(name.substr(0, at));
    without += name.substr(at + 1);
    return kit::utf16Length(without) >= 2;
  }
  return kit::utf16Length(name) >= 2;
}

}  // namespace

HomeSearch::HomeSearch(AppState& state, async::Clock& clock) : _state(state), _clock(clock), _namesTimer(clock) {}

HomeSearch::~HomeSearch() {
  *_alive = false;
  _namesTimer.stop();
  _stopMessages();
  _tasks.cancelAll();
}

// The length is taken after folding and trimming, so surrounding spaces don't count towards the
// minimum of two units.
bool HomeSearch::asksMessages(const std::string& q) {
  return kit::utf16Length(kit::trim(text_fold::fold(q).text)) >= 2;
}

void HomeSearch::onQuery(const std::string& text) {
  const std::string q(kit::trim(text));
  _namesTimer.stop();
  _query = q;
  _namesError.reset();
  _namesPending = asksNames(q);
  // A query too short for names drops the old rows at once. Otherwise they stay until the new
  // answer replaces them.
  if (!_namesPending) {
    _bots.clear();
    _groups.clear();
    _people.clear();
  }
  _waiting = asksMessages(q);
  _searchMessages(q);
  if (_namesPending) {
    _namesTimer.start(kNamesDelay, [this, q] { _tasks.add(_names(q)); });
  }
  _changed.emit();
}

async::Task<void> HomeSearch::_names(std::string q) {
  std::weak_ptr<bool> alive = _alive;
  AppState& state = _state;
  // People are searched only for a signed-in user whose features include people chat; otherwise
  // that list comes back empty.
  const bool people = state.user() != nullptr && state.user()->features.peopleChat;
  // The three requests run at once; only the bots' failure counts as the search's failure.
  async::Task<std::vector<BotInfo>> bots = state.owned(state.groups().searchBots(q));
  async::Task<std::vector<GroupPreview>> groups = state.groups().searchGroups(q);
  std::optional<async::Task<std::vector<PersonInfo>>> persons;
  if (people) persons.emplace(PeopleApi::searchPeople(state.api(), q));
  std::vector<BotInfo> foundBots;
  std::vector<GroupPreview> foundGroups;
  std::vector<PersonInfo> foundPeople;
  std::optional<std::string> error;
  try {
    foundBots = co_await std::move(bots);
  } catch (const ApiException& e) {
    error = e.error;
  } catch (const std::exception& e) {
    // A malformed answer must still end the spinner, or it would turn for good.
    logError("home search", e);
    error = std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
  }
  try {
    foundGroups = co_await std::move(groups);
  } catch (const ApiException&) {
  } catch (const std::exception& e) {
    logError("home search", e);
  }
  if (persons) {
    try {
      foundPeople = co_await std::move(*persons);
    } catch (const ApiException&) {
    } catch (const std::exception& e) {
      logError("home search", e);
    }
  }
  // The awaits may outlast the object or the query. The alive check comes first because reading
  // _query needs the object; an answer for an earlier text is dropped.
  if (alive.expired() || _query != q) co_return;
  if (error) {
    _bots.clear();
    _groups.clear();
    _people.clear();
    _namesError = error;
  } else {
    _bots = std::move(foundBots);
    _groups = std::move(foundGroups);
    _people = std::move(foundPeople);
  }
  _namesPending = false;
  _changed.emit();
}

void HomeSearch::_searchMessages(const std::string& q) {
  if (_quiet) _quiet->cancel();
  _quiet.reset();
  if (!asksMessages(q)) {
    _stopMessages();
    return;
  }
  _quiet = std::make_unique<QuietTimer>(_clock, [this, q] { _askMessages(q); });
}

void HomeSearch::_stopMessages() {
  if (_quiet) _quiet->cancel();
  _quiet.reset();
  // Raising the counter makes a view or error still under way for the old ask fail its comparison.
  ++_ask;
  if (_run) _run->cancel();
  _shown.reset();
  _waiting = false;
  _failed = false;
  _opened.reset();
}

void HomeSearch::_askMessages(const std::string& q) {
  if (!_run) _run = _state.search().searchRun();
  // Each ask gets its own number and its own first-view flag, while the run object is created once
  // and reused.
  const uint64_t ask = ++_ask;
  auto first = std::make_shared<bool>(true);
  std::weak_ptr<bool> alive = _alive;
  SearchRun::Listener listener;
  listener.onView = [this, alive, first, ask, q](const MergedView& view) {
    if (alive.expired()) return;
    _onView(view, first, ask, q);
  };
  listener.onError = [this, alive, ask, q](std::exception_ptr) {
    if (alive.expired() || ask != _ask) return;
    _messageQuery = q;
    _waiting = false;
    _failed = true;
    _changed.emit();
  };
  // The query is set first: run() may publish its first view at once.
  if (!_shown) _messageQuery = q;
  const bool wasFailed = _failed;
  _failed = false;
  _run->run(q, std::move(listener));
  // The listener may already have run inside run(), so the object is checked again before the
  // signal.
  if (wasFailed && alive.lock()) _changed.emit();
}

void HomeSearch::_onView(const MergedView& view, const std::shared_ptr<bool>& first, uint64_t ask,
                         const std::string& q) {
  if (ask != _ask) return;
  const bool bare = view.hits.empty() && view.notes.empty() && !view.allOff;
  // The previous rows stay until the new search has something to show.
  if (*first && view.loading && (_shown.has_value() || bare)) return;
  *first = false;
  _shown = view;
  _messageQuery = q;
  _waiting = false;
  _failed = false;
  _loadingMore = false;
  _changed.emit();
  _shownSignal.emit();
}

// Asks for the next page when less than kMoreWithin remains below. _loadingMore blocks repeat
// calls until _onView accepts a view; an unknown distance does nothing.
void HomeSearch::maybeMore(std::optional<double> remaining) {
  if (_loadingMore || !_shown || !_run || !remaining) return;
  if (_shown->loading || _shown->exhausted || _waiting) return;
  if (*remaining >= kMoreWithin) return;
  _loadingMore = true;
  _run->more();
  _changed.emit();
}

// Repeats the message search at once, without the typing delay.
void HomeSearch::askAgain() {
  if (!asksMessages(_messageQuery)) return;
  _askMessages(_messageQuery);
  _changed.emit();
}

void HomeSearch::retryHost(const std::string& host) {
  if (_run) _run->retry(host);
}

void HomeSearch::openMessage(const SearchHit& hit) {
  // The server is kept with the message id to identify the opened hit.
  _opened = std::make_pair(hit.server, hit.message.id);
  _changed.emit();
  _state.historyState().openAtMessage(hit.chat, hit.message.id, text_fold::foldWords(_messageQuery));
}

}  // namespace plimo
