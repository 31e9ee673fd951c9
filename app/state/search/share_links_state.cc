/*
 * Holds the share-link files, alerts and ban state of one account and refreshes them from timers,
 * live events and the client's write and seen announcements. Each entry point first compares the
 * signed-in account with `_owner` and empties the collections if they differ. Requests for a
 * refresh pass through two timers, which end in either a files-only reload or a full scan of
 * alerts and files. Every coroutine notes the generation or change number it needs before it waits
 * and checks it again afterwards, because the account, the data or the object's life may have
 * moved on meanwhile.
 */
#include "app/state/search/share_links_state.h"

#include <exception>
#include <vector>

#include "app/api/api_exception.h"
#include "app/kit/log.h"
#include "app/records/account.h"

namespace plimo {

ShareLinksState::ShareLinksState(ShareLinksLinks& links, Api& home, async::Clock& clock)
    : _links(links), _client(home), _debounce(clock), _maxWait(clock) {
  // Owner, features and ban are read before the signals are connected, so the first state change
  // is compared with real values and not with defaults.
  _owner = _currentOwner();
  _features = _currentFeatures();
  _banned = _banSnapshot().value_or(false);
  _appChanged = _links.stateChanged().connect([this] { _onAccountChanged(); });
  _writes = _client.shareLinkChanges().connect([this] { _schedule(); });
  _writeRequests = _client.shareLinkWriteRequests().connect(
      [this](async::Deferred<void> completion) { _tasks.add(_onWrite(std::move(completion))); });
  _seen = _client.shareLinkSeenChanges().connect(
      [this](int64_t linkId, async::Deferred<void> completion) { _tasks.add(_onSeen(linkId, std::move(completion))); });
  if (enabled()) _schedule(async::Millis(0), true);
}

ShareLinksState::~ShareLinksState() { dispose(); }

void ShareLinksState::dispose() {
  if (_disposed) return;
  _disposed = true;
  // Work already under way is not cancelled here; it finds `_disposed` set when it resumes and
  // ends without storing anything.
  ++_scanGen;
  _debounce.stop();
  _maxWait.stop();
  _appChanged.disconnect();
  _writes.disconnect();
  _writeRequests.disconnect();
  _seen.disconnect();
}

ShareLinksState::Owner ShareLinksState::_currentOwner() const {
  const Account* user = _links.user();
  if (user == nullptr) return Owner{};
  return Owner{user->id, user->features.flag("share_links")};
}

std::optional<Json> ShareLinksState::_currentFeatures() const {
  const Account* user = _links.user();
  if (user == nullptr) return std::nullopt;
  return user->features.raw;
}

// No value means the features say nothing usable about a ban, which is different from false:
// callers then keep what they know or, for a new owner, start from false.
std::optional<bool> ShareLinksState::_banSnapshot() const {
  const Account* user = _links.user();
  if (user == nullptr) return std::nullopt;
  const Json* value = kit::member(user->features.raw, "share_banned");
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

bool ShareLinksState::enabled() const { return _currentOwner().enabled; }

// The collections may still belong to the previous account until _onAccountChanged runs. If they
// were filled for account 7 and account 8 is signed in, this is false and the getters report
// nothing.
bool ShareLinksState::_ownerIsCurrent() const {
  Owner now = _currentOwner();
  return now.enabled && now.account && _owner.account == now.account;
}

bool ShareLinksState::banned() const { return _ownerIsCurrent() && _banned; }

bool ShareLinksState::hasAlert() const { return _ownerIsCurrent() && !_alerts.empty(); }

std::optional<std::string> ShareLinksState::alertFor(int64_t linkId) const {
  if (!_ownerIsCurrent() || !_touched.contains(linkId)) return std::nullopt;
  auto found = _alerts.find(linkId);
  // A touched link with no stored alert gives an empty text, not none: its alert was removed here,
  // which overrides the one the link itself carries.
  return found == _alerts.end() ? std::string() : found->second;
}

bool ShareLinksState::hasShareLink(int64_t chatId, const std::string& fileId) const {
  return _ownerIsCurrent() && _files.contains({chatId, fileId});
}

void ShareLinksState::_onAccountChanged() {
  if (_disposed) return;
  Owner now = _currentOwner();
  if (now != _owner) {
    // The collections always belong to `_owner`: they are emptied in the same step.
    _owner = now;
    _features = _currentFeatures();
    // Raising the three generations makes answers requested for the earlier owner count as
    // outdated, even if the same account is back by the time they arrive.
    ++_ownerGen;
    ++_scanGen;
    ++_filesGen;
    _debounce.stop();
    _maxWait.stop();
    _pendingFull = false;
    _banned = _banSnapshot().value_or(false);
    _files.clear();
    _alerts.clear();
    _touched.clear();
    _notify();
    if (enabled()) _schedule(async::Millis(0), true);
    return;
  }
  // The state notifies often: compare in place, copy only a changed features object.
  const Account* user = _links.user();
  if (user == nullptr ? !_features.has_value() : (_features && *_features == user->features.raw)) return;
  _features = _currentFeatures();
  if (std::optional<bool> ban = _banSnapshot()) {
    // Raised even when the reported value equals the known one, so that a write still waiting in
    // _onWrite gives way to this report.
    ++_banGen;
    if (*ban != _banned) {
      _banned = *ban;
      _notify();
    }
  }
}

void ShareLinksState::_schedule(async::Millis delay, bool full) {
  if (_disposed || !enabled()) return;
  // A full request sticks until the flush: a files-only request that follows it cannot turn the
  // scan into a smaller reload.
  _pendingFull = _pendingFull || full;
  _debounce.start(delay, [this] { _flush(); });
  // Requests arriving every 200 ms would keep pushing the 300 ms timer back. This second timer is
  // not restarted while it runs, so the flush comes at the latest 1500 ms after the first of them.
  if (!_maxWait.running()) _maxWait.start(kMaxWait, [this] { _flush(); });
}

void ShareLinksState::_flush() {
  _debounce.stop();
  _maxWait.stop();
  bool full = _pendingFull;
  _pendingFull = false;
  _tasks.add(_quiet(full));
}

async::Task<void> ShareLinksState::_quiet(bool full) {
  try {
    if (full) {
      co_await _refresh(true);
    } else {
      co_await _refreshFiles(false);
    }
  } catch (const std::exception& e) {
    // A quiet refresh keeps the previous data.
    logLine("share links", std::string("refresh failed: ") + e.what());
  }
}

async::Task<void> ShareLinksState::refresh() {
  try {
    co_await _refresh(false);
  } catch (...) {
    // After disposal a failure no longer concerns the caller, so it is dropped.
    if (!_disposed) throw;
  }
}

async::Task<void> ShareLinksState::_refresh(bool) {
  if (_disposed) co_return;
  _onAccountChanged();
  // The timers are stopped after the account check because that check may itself have scheduled a
  // full scan, which this one replaces.
  _debounce.stop();
  _maxWait.stop();
  _pendingFull = false;
  if (!enabled()) co_return;
  const Owner owner = _owner;
  const int64_t scan = ++_scanGen;
  const int64_t startMark = _changeSeq;
  // The scan works on a copy that starts from the known alerts: links beyond the scanned pages
  // keep theirs, and a fetch that throws leaves `_alerts` as it was.
  std::map<int64_t, std::string> alerts = _alerts;
  auto current = [&] { return !_disposed && _scanGen == scan && _currentOwner() == owner; };
  for (const char* tab : {"active", "ended"}) {
    std::optional<int64_t> cursor;
    for (int page = 0; page < kPagesPerTab; ++page) {
      // This leaves only the inner loop; the next tab stops at the same test before it asks for
      // anything.
      if (!current()) break;
      std::string tabName = tab;
      std::pair<std::vector<ShareLink>, bool> answer = co_await _client.shareLinks(tabName, cursor);
      for (const ShareLink& link : answer.first) {
        if (link.alert.empty()) {
          alerts.erase(link.id);
        } else {
          alerts[link.id] = link.alert;
        }
      }
      const std::vector<ShareLink>& links = answer.first;
      // Ids must fall from page to page. With a cursor of 40, a page ending at 40 or higher has
      // not moved on, and following it would repeat the request.
      if (!answer.second || links.empty() || (cursor && links.back().id >= *cursor)) break;
      cursor = links.back().id;
    }
  }
  if (!current()) co_return;
  co_await _refreshFiles(true);
  if (!current()) co_return;
  // What changed on this device while the scan ran wins over the older answers.
  for (const auto& [linkId, change] : _touched) {
    // With a start mark of 5, a change numbered 6 happened during the scan and is kept, while one
    // numbered 5 was known before it and yields to the answer.
    if (change <= startMark) continue;
    auto local = _alerts.find(linkId);
    if (local == _alerts.end()) {
      alerts.erase(linkId);
    } else {
      alerts[linkId] = local->second;
    }
  }
  _alerts = std::move(alerts);
  _notify();
}

async::Task<void> ShareLinksState::_refreshFiles(bool fromScan) {
  if (_disposed) co_return;
  _onAccountChanged();
  if (!enabled()) co_return;
  const Owner owner = _owner;
  const int64_t generation = ++_filesGen;
  std::set<std::pair<int64_t, std::string>> files = co_await _client.sharedFiles();
  if (_disposed || _currentOwner() != owner) co_return;
  // Only the newest reload may store its files, since an older request can be answered later than
  // a newer one.
  if (_filesGen == generation) {
    _files = std::move(files);
  } else if (fromScan) {
    co_return;
  }
  // A full scan leaves the version alone, so a screen that reloads on a new version is not set off
  // by its own refresh().
  if (!fromScan) ++_linksVersion;
  _notify();
}

void ShareLinksState::onEvent(const Json& event) {
  if (_disposed) return;
  _onAccountChanged();
  if (!enabled()) return;
  std::string type = kit::stringOr(event, "type");
  if (type == "share_links_changed") {
    _schedule();
  } else if (type == "share_alert") {
    const Json* id = kit::member(event, "link_id");
    std::optional<int64_t> linkId = id == nullptr ? std::nullopt : kit::asInt(*id);
    std::string alert = kit::stringOr(event, "alert");
    if (!linkId || alert.empty()) return;
    _alerts[*linkId] = alert;
    // The new number marks this alert as later than any scan or seen report already waiting, so
    // neither removes it.
    _touched[*linkId] = ++_changeSeq;
    _notify();
  }
}

async::Task<void> ShareLinksState::_onSeen(int64_t linkId, async::Deferred<void> completion) {
  if (_disposed) co_return;
  _onAccountChanged();
  const int64_t ownerGen = _ownerGen;
  const int64_t mark = _changeSeq;
  try {
    co_await completion.wait();
  } catch (...) {
    co_return;  // a failed report leaves the alert in place
  }
  if (_disposed) co_return;
  _onAccountChanged();
  auto touched = _touched.find(linkId);
  int64_t last = touched == _touched.end() ? 0 : touched->second;
  // An alert that arrived while the report was under way stays.
  if (!enabled() || _ownerGen != ownerGen || last > mark) co_return;
  _alerts.erase(linkId);
  // The entry is kept with a new number, not erased: alertFor then answers with an empty text, and
  // a scan under way does not bring the alert back.
  _touched[linkId] = ++_changeSeq;
  _notify();
}

async::Task<void> ShareLinksState::_onWrite(async::Deferred<void> completion) {
  if (_disposed) co_return;
  _onAccountChanged();
  const int64_t ownerGen = _ownerGen;
  const int64_t banGen = _banGen;
  bool bannedNow = false;
  try {
    co_await completion.wait();
  } catch (const ApiException& e) {
    // Only this refusal proves a ban. Other failures leave the state as it is, while a write that
    // succeeds proves there is none and clears the flag.
    if (e.status != 403 || e.code != "share_banned") co_return;
    bannedNow = true;
  } catch (...) {
    co_return;
  }
  if (_disposed) co_return;
  _onAccountChanged();
  // A ban state the server features reported meanwhile wins over the write's result.
  if (!enabled() || _ownerGen != ownerGen || _banGen != banGen || bannedNow == _banned) co_return;
  _banned = bannedNow;
  _notify();
}

}  // namespace plimo
