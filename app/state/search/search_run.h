#pragma once

// One message query over several sources at once: the home server and every further server the
// user's chats live on (the home search), or one chat (find-in-chat). Each source is read page by
// page in its own lane; the lanes' hits are merged newest first, without duplicates and without
// messages deleted meanwhile, and each server's trouble becomes a ServerNote. One run object serves
// many queries: each run() ends the previous query. Everything happens on the UI loop; a generation
// counter decides whether a finishing fetch may still change the run.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/records/delete_outcome.h"
#include "app/records/search_page.h"

namespace plimo {

// In this order.
enum class NoteKind { unsupported, slow, unfinished, timeout, building, offline };

struct ServerNote {
  std::string host;  // "" for the note that there is no source at all
  NoteKind kind = NoteKind::offline;

  friend bool operator==(const ServerNote&, const ServerNote&) = default;
};

// One snapshot of a run.
struct MergedView {
  std::vector<SearchHit> hits;  // newest first
  std::vector<ServerNote> notes;  // in the order they were made
  bool loading = false;
  bool exhausted = false;  // nothing more to fetch or merge
  std::optional<int64_t> count;  // a run over one chat, once every lane told its total
  bool capped = false;  // `count` is a lower bound
  bool allOff = false;  // every lane's search is switched off or missing
};

class SearchRun {
 public:
  static constexpr async::Millis kPageTimeLimit{3000};

  // One searchable source: a server over all chats, or one chat on its home server.
  struct Source {
    std::string server;
    // The page after `cursor` (the first without one); fails with SearchOffline, SearchOff,
    // SearchUnsupported, AbortedError once `abort` fired, ApiException or FormatError.
    std::function<async::Task<SearchPage>(std::string query, async::AbortTrigger abort, bool count,
                                          std::optional<std::string> cursor)>
        page;
  };

  struct Deps {
    std::function<std::vector<Source>()> sources;
    bool inChat = false;  // ask the first page for a total and keep the count
    // Raised each time the home connection comes back; a query whose lanes all failed offline
    // starts again once.
    sigc::signal<void(int64_t)>* reconnects = nullptr;
    sigc::signal<void(const DeletedMessages&)>* deletions = nullptr;
    // The state knows the message as deleted, or its history as cleared up to it.
    std::function<bool(int64_t chat, int64_t messageId)> gone;
    // Servers whose search is off, shared by all runs of the session; owned by the state.
    std::set<std::string>* offServers = nullptr;
  };

  // What a query publishes. `onError` follows the last view of a start in which every lane failed
  // with a server error (an ApiException).
  struct Listener {
    std::function<void(const MergedView&)> onView;
    std::function<void(std::exception_ptr)> onError;
  };

  // `clock` and everything `deps` points to must outlive the run.
  SearchRun(async::Clock& clock, Deps deps);
  ~SearchRun();
  SearchRun(const SearchRun&) = delete;
  SearchRun& operator=(const SearchRun&) = delete;

  // Starts a new query (ending the previous one); views go to `listener` until cancel or the next run.
  void run(std::string query, Listener listener);
  // The next page of every lane that waits for one. Ignored without a query or while loading.
  void more();
  // Fetches again every ended lane of `host` (a first page again, or from its cursor).
  void retry(const std::string& host);
  // Removes one message from the results (it cannot be shown).
  void drop(int64_t chat, int64_t messageId);
  // Ends the query: nothing more is published.
  void cancel();

  bool running() const { return _query.has_value(); }

 private:
  using Key = std::pair<int64_t, int64_t>;  // chat id, message id

  struct Lane {
    Source source;
    size_t index = 0;
    std::deque<SearchHit> buffer;
    std::set<Key> seen;
    std::set<Key> gone;
    std::optional<std::string> cursor;
    bool ended = false;
    bool offline = false;
    bool paged = false;
    std::optional<int64_t> total;
    bool capped = false;
    std::exception_ptr error;
    std::optional<async::AbortTrigger> abort;
  };
  using LanePtr = std::shared_ptr<Lane>;

  async::Task<void> _start(std::string query, std::vector<Source> sources);
  async::Task<void> _fetch(LanePtr lane, uint64_t generation, std::string query);
  async::Task<void> _fetchAll(std::vector<LanePtr> lanes, uint64_t generation);
  async::Task<void> _more(std::vector<LanePtr> lanes, uint64_t generation, bool noteAllOff);
  void _emit();
  void _note(const std::string& host, NoteKind kind);
  void _abort();
  bool _isGone(const Key& key) const;
  bool _waiting(const Lane& lane) const;
  void _drain();
  void _updateCount();
  bool _allOff() const;
  void _noteAllOff();
  bool _dropOne(const Key& key);
  void _settleDrops();
  void _onDeleted(const DeletedMessages& deleted);
  void _onReconnect();
  void _reduceTotal(Lane& lane, const Key& key);

  async::Clock& _clock;
  Deps _deps;
  std::vector<LanePtr> _lanes;
  std::vector<SearchHit> _hits;
  std::vector<ServerNote> _notes;
  std::set<Key> _dropped;
  std::map<int64_t, int64_t> _clearedTo;
  std::shared_ptr<Listener> _out;
  std::optional<std::string> _query;
  uint64_t _generation = 0;
  bool _loading = false;
  std::optional<int64_t> _count;
  bool _capped = false;
  bool _restarted = false;
  sigc::connection _reconnects;
  sigc::connection _deletions;
  // Declared last: its steps are cancelled before anything they use goes away.
  async::TaskGroup _tasks{"search"};
};

}  // namespace plimo
