#pragma once

// The search of one home chat section, without its view: the query of the field, the search by name
// (bots, public groups and people, 250 ms after the last change) and the message search over every
// server of the account (one kept SearchRun, 300 ms after the last change). Late answers are
// dropped: a names answer by comparing its query, message views by cancelling the subscription.
// The view draws what the getters give and calls maybeMore() as its results scroll moves.

#include <sigc++/signal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task_group.h"
#include "app/async/quiet_timer.h"
#include "app/records/bot_info.h"
#include "app/records/group_preview.h"
#include "app/records/person_info.h"
#include "app/records/search_page.h"
#include "app/state/search/search_run.h"

namespace plimo {

class AppState;

class HomeSearch {
 public:
  static constexpr async::Millis kNamesDelay{250};
  // A further page is asked for once the results scroll is this close to its end.
  static constexpr double kMoreWithin = 180;

  // `state` and `clock` must outlive the search.
  HomeSearch(AppState& state, async::Clock& clock);
  ~HomeSearch();
  HomeSearch(const HomeSearch&) = delete;
  HomeSearch& operator=(const HomeSearch&) = delete;

  // The field's text changed.
  void onQuery(const std::string& text);
  // Empties the query: both timers stop, the found lists empty and the message search ends.
  void clear() { onQuery(""); }
  // Runs after each shown view and each move of the results scroll; `remaining` is the scroll's
  // distance to its end, none while the results are not laid out in one list.
  void maybeMore(std::optional<double> remaining);
  // Asks the message search again for the message query (the retry of a failed search).
  void askAgain();
  void retryHost(const std::string& host);
  // Remembers the hit as opened and asks the state to open its chat at the message, the words of the
  // message query marked.
  void openMessage(const SearchHit& hit);

  // The message search is asked for `q`: its folded form holds at least two characters.
  static bool asksMessages(const std::string& q);

  const std::string& query() const { return _query; }
  const std::vector<BotInfo>& foundBots() const { return _bots; }
  const std::vector<GroupPreview>& foundGroups() const { return _groups; }
  const std::vector<PersonInfo>& foundPeople() const { return _people; }
  bool namesPending() const { return _namesPending; }
  const std::optional<std::string>& namesError() const { return _namesError; }
  const std::optional<MergedView>& shownView() const { return _shown; }
  const std::string& messageQuery() const { return _messageQuery; }
  bool waiting() const { return _waiting; }
  bool failed() const { return _failed; }
  bool loadingMore() const { return _loadingMore; }
  // The older rows stay on screen, drawn dimmed, until the new search has something to show.
  bool dimmed() const { return _waiting && _shown.has_value(); }
  const std::optional<std::pair<std::string, int64_t>>& openedHit() const { return _opened; }
  bool running() const { return _run && _run->running(); }

  // After every change of what the getters give.
  sigc::signal<void()>& signalChanged() { return _changed; }
  // A view was shown: the owner runs maybeMore() once the rows are laid out.
  sigc::signal<void()>& signalShown() { return _shownSignal; }

 private:
  async::Task<void> _names(std::string q);
  void _searchMessages(const std::string& q);
  void _askMessages(const std::string& q);
  void _stopMessages();
  void _onView(const MergedView& view, const std::shared_ptr<bool>& first, uint64_t ask, const std::string& q);

  AppState& _state;
  async::Clock& _clock;
  std::string _query;
  std::vector<BotInfo> _bots;
  std::vector<GroupPreview> _groups;
  std::vector<PersonInfo> _people;
  bool _namesPending = false;
  std::optional<std::string> _namesError;
  std::unique_ptr<SearchRun> _run;
  uint64_t _ask = 0;  // the subscription: views of an older ask are dropped
  std::optional<MergedView> _shown;
  std::string _messageQuery;
  bool _waiting = false;
  bool _failed = false;
  bool _loadingMore = false;
  std::optional<std::pair<std::string, int64_t>> _opened;
  sigc::signal<void()> _changed;
  sigc::signal<void()> _shownSignal;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  async::Timer _namesTimer;
  std::unique_ptr<QuietTimer> _quiet;
  // Declared last: the names requests end before anything they touch.
  async::TaskGroup _tasks{"home search"};
};

}  // namespace plimo
