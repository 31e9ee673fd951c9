// Paging a chat's history window: older messages when the list is scrolled up, newer ones when a
// window opened around an older message is scrolled towards the present; the store first, the
// chat's home server second. Also the retries of failed pages, trimming and the newest known id.
//
// Paging of one chat is not locked: a page is used only while the window is still the one it was
// asked for (compared whole), so the first of two overlapping loads wins and the other is dropped.

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/chats_api.h"
#include "app/kit/log.h"
#include "app/records/history_window.h"
#include "app/state/history/history_state.h"
#include "app/store/device_store.h"
#include "app/store/store_errors.h"
#include "app/store/store_recorder.h"

namespace plimo {
namespace {

// No answer came: no connection, or the request ran out of time.
bool isLostConnection(const std::exception_ptr& failure) {
  // Rethrowing is how the type behind an exception_ptr is found out. An answer with an error
  // status, such as 500, is not a lost connection unless the request timed out.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.status == 0 || e.timedOut;
  } catch (...) {
    return false;
  }
}

// The pointer leads into `window` and holds only while that is unchanged, so a caller copies what
// it needs before it waits. Null when the window is empty or all its messages are pending.
const ChatMessage* lastSent(const std::vector<ChatMessage>& window) {
  for (auto it = window.rbegin(); it != window.rend(); ++it) {
    if (!it->pending) return &*it;
  }
  return nullptr;
}

}  // namespace

// ---- Older pages ------------------------------------------------------------------------------------

async::Task<void> HistoryState::loadOlder(int64_t chat) {
  auto found = _links.windows().find(chat);
  if (found == _links.windows().end() || found->second.empty() || hasNoOlder(chat)) co_return;
  // A copy, not a reference: the window may be replaced or trimmed during each wait below, and
  // sameWindow() compares against this state.
  const std::vector<ChatMessage> base = found->second;
  const int64_t anchor = base.front().id;
  const uint64_t g = _life.generation();
  const bool storeOn = _links.storeOn();
  auto sameWindow = [&] {
    auto now = _links.windows().find(chat);
    return _life.current(g) && now != _links.windows().end() && now->second == base;
  };

  StoreRead read = [this, chat, anchor](std::string home) {
    return _links.store().readBefore(chat, std::move(home), anchor);
  };
  std::optional<StoreWindow> stored = co_await _readStore(chat, std::move(read));
  if (!sameWindow()) co_return;
  // An empty store page settles the matter only if the store knows it reaches the oldest message;
  // otherwise it may just be a gap, and the server is asked.
  if (stored && (!stored->messages.empty() || stored->reachesOldest)) {
    _area.olderOwed.erase(chat);
    _links.noOlder()[chat] = stored->reachesOldest;
    std::vector<ChatMessage> window = fromStore(chat, *stored);
    window.insert(window.end(), base.begin(), base.end());
    _links.windows()[chat] = _inWindowOrder(std::move(window));
    _changed();
    co_return;
  }

  // The recorded home directly: an older page never re-homes the chat.
  const std::string origin = _links.homeOf(chat);
  // Every path after the request settles this stamp once: on failure right away, on success only
  // after the page went to _storePage().
  const int64_t stamp = _links.recorder().ask();
  std::optional<HistoryPage> page;
  std::exception_ptr failure;
  try {
    Api& api = _links.apiAt(origin);
    page = co_await ChatsApi::history(api, chat, anchor);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _links.recorder().settle(stamp);
    // With the store on, a lost connection is not an error for the caller: the chat is noted as
    // owed and _retryOlder() loads it later. Any other failure, or a lost connection without the
    // store, is thrown.
    if (!storeOn || !isLostConnection(failure)) std::rethrow_exception(failure);
    if (_life.current(g)) {
      _area.olderOwed[chat] = true;
      _changed();
    }
    co_return;
  }
  // A short page proves that the history starts there. If exactly kPageSize messages were left,
  // the page still counts as full, and the next load gets an empty one and sets `noOlder`.
  const bool full = page->messages.size() >= kPageSize;
  PageWrite write;
  write.kind = PageKind::before;
  write.stamp = stamp;
  write.before = anchor;
  // The anchor message itself is newer than this page, so there is always something after it.
  write.hasNewer = true;
  write.hasOlder = full;
  // Stored before the window is compared: the page is still worth keeping when an overlapping load
  // has changed the window and it can no longer be shown.
  _storePage(chat, origin, g, page->messages, write);
  _links.recorder().settle(stamp);
  if (!_life.current(g)) co_return;
  _area.olderOwed.erase(chat);
  if (!sameWindow()) co_return;
  _links.noOlder()[chat] = !full;
  std::vector<ChatMessage> window = withoutDeleted(chat, page->messages);
  window.insert(window.end(), base.begin(), base.end());
  _links.windows()[chat] = _inWindowOrder(std::move(window));
  _changed();
}

void HistoryState::_retryOlder() {
  if (!_links.signedIn() || _life.disposed()) return;
  // Iterates over a copy, because the loop erases from `olderOwed` and the loads it starts may add
  // to it.
  const std::map<int64_t, bool> owed = _area.olderOwed;
  for (const auto& [chat, flag] : owed) {
    // Erased before the load starts; a load that loses the connection again puts the chat back for
    // the next retry.
    _area.olderOwed.erase(chat);
    // The lambda captures nothing: it is a temporary, and captures would be gone once the
    // coroutine first waits, while parameters live in the coroutine's own frame.
    _life.tasks().add([](HistoryState* self, int64_t chat) -> async::Task<void> {
      try {
        co_await self->loadOlder(chat);
      } catch (const std::exception&) {
        logLine("load older", errorTypeName(std::current_exception()));
      }
    }(this, chat));
  }
}

// ---- Newer pages ------------------------------------------------------------------------------------

async::Task<void> HistoryState::loadNewer(int64_t chat) {
  auto found = _links.windows().find(chat);
  // Only a detached window, one not joined to the present, has newer messages to page in.
  if (!isDetached(chat) || found == _links.windows().end()) co_return;
  const ChatMessage* anchorMessage = lastSent(found->second);
  if (!anchorMessage) co_return;
  const int64_t now = _clock.monotonicMs();
  auto failedAt = _area.newerFailedAt.find(chat);
  // After a failed load the chat is left alone for kNewerRetryGap, so continued scrolling does not
  // repeat the request each time.
  if (failedAt != _area.newerFailedAt.end() && now - failedAt->second < kNewerRetryGap.count()) co_return;
  const int64_t anchor = anchorMessage->id;
  const std::vector<ChatMessage> base = found->second;
  // Read before the first wait, so _withKeptOut() gets the value from when this load began.
  const int64_t keptSeq = _area.keptOutSeq;
  const uint64_t g = _life.generation();
  auto sameWindow = [&] {
    auto current = _links.windows().find(chat);
    return _life.current(g) && current != _links.windows().end() && current->second == base;
  };
  // The base's sent messages, the given newer ones, then the base's pending ones.
  auto merge = [&](const std::vector<ChatMessage>& given, bool hasNewer) {
    std::set<int64_t> present;
    std::vector<ChatMessage> window;
    std::vector<ChatMessage> pending;
    for (const ChatMessage& message : base) {
      (message.pending ? pending : window).push_back(message);
      if (!message.pending) present.insert(message.id);
    }
    for (const ChatMessage& message : given) {
      // The server's answer surrounds the anchor, so it also brings older messages. With anchor 50
      // and an answer of 48 to 53, only 51, 52 and 53 are added, less those already present or
      // deleted.
      if (message.id > anchor && !present.contains(message.id) && !isDeleted(chat, message.id)) {
        window.push_back(message);
      }
    }
    if (hasNewer) {
      window.insert(window.end(), pending.begin(), pending.end());
      _links.windows()[chat] = _inWindowOrder(std::move(window));
      _area.detached[chat] = true;
    } else {
      // The head is reached: messages kept out of the detached window are joined in, ahead of the
      // pending ones, and the chat stops being detached.
      window = _withKeptOut(chat, std::move(window), keptSeq);
      window.insert(window.end(), pending.begin(), pending.end());
      _links.windows()[chat] = _inWindowOrder(std::move(window));
      _area.detached.erase(chat);
    }
    _changed();
  };

  StoreRead read = [this, chat, anchor](std::string home) {
    return _links.store().readAfter(chat, std::move(home), anchor);
  };
  std::optional<StoreWindow> stored = co_await _readStore(chat, std::move(read));
  if (!_life.current(g)) co_return;
  // An empty page that reaches the head still counts: merging it ends the detached state without
  // asking the server.
  if (stored && (!stored->messages.empty() || stored->reachesHead)) {
    if (sameWindow()) merge(fromStore(chat, *stored), !stored->reachesHead);
    co_return;
  }

  const int64_t stamp = _links.recorder().ask();
  std::string origin = _links.homeOf(chat);
  std::optional<HistoryWindow> answer;
  std::exception_ptr failure;
  try {
    std::function<async::Task<HistoryWindow>(Api&)> newer = [chat, anchor](Api& api) {
      return ChatsApi::historyAround(api, chat, anchor, kNewerWindow);
    };
    auto [window, servedBy] = co_await _routing.routedValue(chat, std::move(newer));
    answer = std::move(window);
    // Routing may have been answered by another origin than the recorded home; the page is stored
    // under the one that served it.
    origin = servedBy;
  } catch (...) {
    // Only kept here and handled further down, since a coroutine cannot co_await inside a catch
    // handler and the 404 case has to await openChat().
    failure = std::current_exception();
  }
  if (!failure) {
    std::vector<ChatMessage> newer;
    // Only the part after the anchor is written, to match `write.after`; merge() filters the full
    // answer by itself.
    std::copy_if(answer->messages.begin(), answer->messages.end(), std::back_inserter(newer),
                 [anchor](const ChatMessage& m) { return m.id > anchor; });
    PageWrite write;
    write.kind = PageKind::newer;
    write.stamp = stamp;
    write.after = anchor;
    write.hasNewer = answer->hasNewer;
    write.hasOlder = true;
    write.confirms = true;
    _storePage(chat, origin, g, newer, write);
    _links.recorder().settle(stamp);
    if (sameWindow()) {
      _area.newerFailedAt.erase(chat);
      merge(answer->messages, answer->hasNewer);
    }
    co_return;
  }
  _links.recorder().settle(stamp);
  if (!_life.current(g)) co_return;
  bool gone = false;
  bool api = false;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    api = true;
    gone = e.status == 404;
  } catch (...) {
  }
  if (gone && sameWindow()) {
    // The anchor message is gone: the window starts again from the head.
    std::exception_ptr reopenFailure;
    try {
      co_await openChat(chat, true);
    } catch (...) {
      reopenFailure = std::current_exception();
    }
    if (!reopenFailure) co_return;
    if (_life.current(g)) _area.newerFailedAt[chat] = _clock.monotonicMs();
    std::rethrow_exception(reopenFailure);
  }
  // An ApiException ends here quietly, with just the retry gap noted; any other failure also goes
  // on to the caller.
  _area.newerFailedAt[chat] = _clock.monotonicMs();
  if (!api) std::rethrow_exception(failure);
}

// ---- Trimming, the newest known id and failed opens -----------------------------------------------

void HistoryState::trimHistory(int64_t chat, size_t keep) {
  auto found = _links.windows().find(chat);
  // Also keeps the erase below in range: with fewer than `keep` messages, `end() - keep` would lie
  // before the beginning.
  if (found == _links.windows().end() || found->second.size() <= keep) return;
  std::vector<ChatMessage>& window = found->second;
  window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
  // The messages just dropped from the front are older history again, so loadOlder() must be
  // allowed to fetch them even if the start had been reached before.
  _links.noOlder()[chat] = false;
}

// Takes the highest id over the window, the chat list's last message and the messages kept out of
// a detached window: 40, 55 and 57 give 57. Pending messages are passed over, and 0 means that
// none is known.
int64_t HistoryState::newestKnown(int64_t chat) const {
  int64_t newest = 0;
  auto consider = [&newest](const ChatMessage& message) {
    if (!message.pending) newest = std::max(newest, message.id);
  };
  if (auto window = _links.windows().find(chat); window != _links.windows().end()) {
    for (const ChatMessage& message : window->second) consider(message);
  }
  if (std::optional<ChatMessage> listed = _links.listedLast(chat)) consider(*listed);
  if (auto kept = _area.keptOut.find(chat); kept != _area.keptOut.end()) {
    for (const auto& [id, entry] : kept->second) consider(entry.second);
  }
  return newest;
}

void HistoryState::_retryFailedHistory(const std::string& origin) {
  // A copy, since the opens started in the loop may change `historyFailed`.
  const std::set<int64_t> failed = _area.historyFailed;
  for (int64_t chat : failed) {
    // Still failing: the chat stays marked and the next reconnect tries again.
    if (_links.homeOf(chat) == origin) _life.tasks().add(_links.openQuietly(chat));
  }
}

}  // namespace plimo
