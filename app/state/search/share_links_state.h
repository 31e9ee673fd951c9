#pragma once

// The observable share-link state of the signed-in account: whether sharing is enabled, whether the
// account is banned from it, which chat files have a link, and which links carry an alert the owner
// has not seen. One object per application state for the whole run: it follows sign-out and
// sign-in through its owner check instead of being made again. It keeps itself current from the
// state's changes, the live "share_links_changed" and "share_alert" events, the write announcements
// of the home client and explicit refreshes of the shared-links screen.
//
// Asynchronous answers are guarded by generations (of full scans, of file reloads, of owners, of ban
// reports) and by change numbers, so a live alert that arrives during a scan or a "seen" request is
// never overwritten by an older answer.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include "app/api/share_api.h"
#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/kit/json_read.h"

namespace plimo {

class Api;
struct Account;

// What the share-link state reaches of the rest of the state; the state that owns it implements it.
class ShareLinksLinks {
 public:
  // The signed-in account, or null.
  virtual const Account* user() const = 0;
  // Told after every change of the whole state (a sign-in, a sign-out, new server features).
  virtual sigc::signal<void()>& stateChanged() = 0;

 protected:
  ~ShareLinksLinks() = default;
};

class ShareLinksState : public async::ChangeNotifier {
 public:
  static constexpr async::Millis kQuiet{300};
  static constexpr async::Millis kMaxWait{1500};
  static constexpr int kPagesPerTab = 2;

  // `links`, `home` (the home server's client) and `clock` must outlive this object; the application
  // state owns it.
  ShareLinksState(ShareLinksLinks& links, Api& home, async::Clock& clock);
  ~ShareLinksState();

  // The signed-in account's server features say "share_links": true.
  bool enabled() const;
  bool banned() const;
  bool hasAlert() const;
  // None: this device knows nothing newer than the link's own alert; "": the alert was seen here; a
  // text: an alert that arrived live.
  std::optional<std::string> alertFor(int64_t linkId) const;
  bool hasShareLink(int64_t chatId, const std::string& fileId) const;
  // Counts shared-file reloads outside full scans: the shared-links screen reloads when it changes.
  int64_t linksVersion() const { return _linksVersion; }

  // Rescans the alerts of both tabs and reloads the shared files. A failed fetch reaches the caller
  // and changes nothing.
  async::Task<void> refresh();
  // A live event of type "share_links_changed" or "share_alert"; others are ignored.
  void onEvent(const Json& event);
  void dispose();

  ShareApi& client() { return _client; }
  // A quiet refresh is waiting for its timer.
  bool refreshScheduled() const { return _debounce.running(); }

 private:
  struct Owner {
    std::optional<int64_t> account;
    bool enabled = false;
    friend bool operator==(const Owner&, const Owner&) = default;
  };

  Owner _currentOwner() const;
  std::optional<Json> _currentFeatures() const;
  std::optional<bool> _banSnapshot() const;
  bool _ownerIsCurrent() const;
  void _onAccountChanged();
  void _schedule(async::Millis delay = kQuiet, bool full = false);
  void _flush();
  async::Task<void> _quiet(bool full);
  async::Task<void> _refresh(bool quiet);
  async::Task<void> _refreshFiles(bool fromScan);
  async::Task<void> _onWrite(async::Deferred<void> completion);
  async::Task<void> _onSeen(int64_t linkId, async::Deferred<void> completion);
  void _notify() { notifyChanged(); }

  ShareLinksLinks& _links;
  ShareApi _client;
  Owner _owner;
  std::optional<Json> _features;
  std::set<std::pair<int64_t, std::string>> _files;
  std::map<int64_t, std::string> _alerts;
  std::map<int64_t, int64_t> _touched;
  async::Timer _debounce;
  async::Timer _maxWait;
  int64_t _scanGen = 0;
  int64_t _filesGen = 0;
  int64_t _linksVersion = 0;
  int64_t _changeSeq = 0;
  int64_t _ownerGen = 0;
  int64_t _banGen = 0;
  bool _disposed = false;
  bool _pendingFull = false;
  bool _banned = false;
  sigc::connection _appChanged;
  sigc::connection _writes;
  sigc::connection _writeRequests;
  sigc::connection _seen;
  // Declared last: its steps end before anything they use.
  async::TaskGroup _tasks{"share links"};
};

}  // namespace plimo
