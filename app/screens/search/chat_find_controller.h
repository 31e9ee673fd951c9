#pragma once

// Find in chat without its views: the query typed in the find field, a search run over the one chat
// on its server (300 ms after the last change), and the walk through its hits, newest first, jumping
// the message list to each. A hit the list cannot show is dropped from the results and the next one
// at its place is shown. After close() nothing changes any more: late views, jumps and timers are
// ignored.

#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/quiet_timer.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/records/search_page.h"
#include "app/state/search/search_run.h"

namespace plimo {

class AppState;

class ChatFindController {
 public:
  struct Hooks {
    std::function<void(const std::string&)> showToast;
    // True when the message list could show the message.
    std::function<async::Task<bool>(int64_t messageId)> jumpTo;
  };

  // `state` and `clock` must outlive the controller.
  ChatFindController(AppState& state, async::Clock& clock, int64_t chatId, Hooks hooks);
  ~ChatFindController();
  ChatFindController(const ChatFindController&) = delete;
  ChatFindController& operator=(const ChatFindController&) = delete;

  void setQuery(const std::string& text);
  // The next older hit, loading a further page when the last loaded one is current.
  void older();
  void newer();
  void close();

  const std::string& query() const { return _query; }
  const std::vector<std::string>& words() const { return _words; }
  const std::vector<SearchHit>& hits() const { return _hits; }
  std::optional<int64_t> count() const { return _count; }
  bool capped() const { return _capped; }
  bool exhausted() const { return _exhausted; }
  bool loading() const { return _loading; }
  size_t index() const { return _index; }
  std::optional<int64_t> currentId() const { return _currentId; }
  const std::optional<std::string>& note() const { return _note; }
  bool unavailable() const { return _unavailable; }
  bool closed() const { return _closed; }
  // The query's words hold fewer than two code points: no search is made.
  bool isShort() const;
  bool empty() const { return !isShort() && _hasView && !_loading && _hits.empty() && !_unavailable; }
  bool canOlder() const { return !_hits.empty() && (_index + 1 < _hits.size() || !_exhausted); }
  bool canNewer() const { return !_hits.empty() && _index > 0; }
  // The count line: "{i}/{n}" with "+" when capped or "…" while the count is unknown.
  std::string position() const;

  // After every change.
  sigc::signal<void()>& signalChanged() { return _changed; }

 private:
  void _start();
  void _stop();
  void _reset();
  void _fault();
  void _view(const MergedView& view);
  async::Task<void> _go();
  async::Task<void> _older();
  async::Task<void> _turn();

  AppState& _state;
  async::Clock& _clock;
  Hooks _hooks;
  std::unique_ptr<SearchRun> _run;
  std::string _query;
  std::vector<std::string> _words;
  std::vector<SearchHit> _hits;
  std::optional<int64_t> _count;
  bool _capped = false;
  bool _exhausted = true;
  bool _loading = false;
  size_t _index = 0;
  std::optional<int64_t> _currentId;
  std::optional<std::string> _note;
  bool _unavailable = false;
  bool _hasView = false;
  bool _jumped = false;
  bool _faulted = false;
  bool _closed = false;
  uint64_t _subscription = 0;
  std::unique_ptr<QuietTimer> _quiet;
  sigc::signal<void()> _changed;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // Declared last: the walking steps end before anything they touch.
  async::TaskGroup _tasks{"chat find"};
};

}  // namespace plimo
