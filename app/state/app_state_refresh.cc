// The chat-list refresh: the full re-read of every origin's chat list beside the incremental sync,
// merged into the rows, the homes, the read marks and the sync marks; and the full reload of one
// origin that a keeper falls back to when its catch-up cannot go on.
//
// Several refreshes may overlap. Each takes a number when it starts; the answers of one that started
// before the last applied one are dropped, so an older list never overwrites a newer one. Local edits
// and removals made while a request was out carry a later mark on the chat change clock than the
// refresh's start, and the refresh keeps them.

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/api/chats_api.h"
#include "app/kit/log.h"
#include "app/records/chat_id.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/events/live_events.h"
#include "app/state/calls/calls_state.h"
#include "app/state/groups/groups_state.h"

namespace plimo {

namespace {

// Counts a refresh as running for as long as its frame lives, also when it is cancelled.
class Running {
 public:
  explicit Running(int& count) : _count(count) { ++_count; }
  ~Running() { --_count; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  int& _count;
};

int64_t markOr0(const std::map<int64_t, int64_t>& marks, int64_t chat) {
  auto found = marks.find(chat);
  return found == marks.end() ? 0 : found->second;
}

// The row of a chat edited here while the list was asked for: the answer's read state and room, the
// newer of the two last messages, and the local profile of a group (its name or members may have
// changed here). `localNewer` tells whether the local last message won.
ChatSummary mergedEdit(const ChatSummary& local, const ChatSummary& answered, bool& localNewer) {
  ChatSummary row = answered;
  if (local.info.isGroup) row.info = local.info;
  localNewer = local.lastMessage && (!answered.lastMessage || answered.lastMessage->id < local.lastMessage->id);
  if (localNewer) row.lastMessage = local.lastMessage;
  if (!answered.clearedAt) row.clearedAt = local.clearedAt;
  return row;
}

}  // namespace

std::vector<std::string> AppState::_otherOrigins() const {
  const std::string own = _api->origin.toString();
  std::vector<std::string> origins;
  for (const std::string& origin : _servers.servers) {
    if (origin != own && !origin.empty()) origins.push_back(origin);
  }
  return origins;
}

std::optional<StoreMark> AppState::_storeMark(const std::optional<SyncMark>& mark) {
  if (!mark) return std::nullopt;
  return StoreMark{mark->epoch, mark->pts};
}

async::Task<void> AppState::refreshChats(std::optional<std::string> only, bool fence) {
  async::Task<void> run = _refreshChatsFrom(std::move(only), fence);
  co_await std::move(run);
}

async::Task<void> AppState::_refreshChatsFrom(std::optional<std::string> only, bool fence,
                                              std::map<int64_t, std::string> previousWindows) {
  Running running(_refresh.running);
  // Only its address matters: the recorder tells this refresh's holds from every other one's.
  auto token = std::make_shared<int>(0);
  RefreshHolds holds;
  holds.token = token.get();
  std::exception_ptr failure;
  try {
    async::Task<void> run = _refreshRun(std::move(only), fence, holds, std::move(previousWindows));
    co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // An origin whose mark was never taken must not keep the store waiting for it.
  for (const std::string& origin : holds.origins) _recorder->release(origin, holds.token);
  if (failure) std::rethrow_exception(failure);
}

async::Task<std::optional<ChatsWithMark>> AppState::_askList(std::string origin) {
  try {
    Api& api = _apiOf(origin);
    async::Task<ChatsWithMark> request = ChatsApi::chatsWithMark(api);
    if (!_session.cacheReady) co_return co_await std::move(request);
    async::Task<ChatsWithMark> guarded = _syncRequest(std::move(request));
    co_return co_await std::move(guarded);
  } catch (const std::exception&) {
    // A failed origin keeps its rows; its retry job asks again.
    co_return std::nullopt;
  }
}

async::Task<void> AppState::_refreshRun(std::optional<std::string> only, bool fence, RefreshHolds& holds,
                                        std::map<int64_t, std::string> previousWindows) {
  const int64_t number = ++_refresh.seq;
  const int64_t startClock = _chats.changeClock;
  const uint64_t heldBefore = _liveEvents->framesHeld();
  const uint64_t g = _session.generation;
  std::map<int64_t, std::string> startHomes = previousWindows;
  for (const ChatSummary& row : _chats.chats) startHomes[row.info.id] = homeOf(row.info.id);

  std::vector<std::string> asked;
  if (!only || only->empty()) asked.push_back("");
  for (const std::string& origin : _otherOrigins()) {
    if (!only || *only == origin) asked.push_back(origin);
  }

  // All origins at once: each task starts as it is made.
  std::vector<async::Task<std::optional<ChatsWithMark>>> requests;
  requests.reserve(asked.size());
  for (const std::string& origin : asked) requests.push_back(_askList(origin));
  std::map<std::string, std::optional<ChatsWithMark>> answers;
  for (size_t i = 0; i < asked.size(); ++i) answers[asked[i]] = co_await std::move(requests[i]);
  if (!_current(g)) co_return;
  auto answered = [&answers](const std::string& origin) {
    auto found = answers.find(origin);
    return found != answers.end() && found->second.has_value();
  };

  // The store must not take an origin's old mark with the rows of its new list: hold the mark until
  // the new one is taken below. A keeper that already has a mark keeps the store's too, unless
  // the caller asked for the fence.
  for (const std::string& origin : asked) {
    if (!answered(origin)) continue;
    if (!fence && _syncFor(origin).mark()) continue;
    _recorder->hold(origin, holds.token);
    holds.origins.insert(origin);
    _recorder->dropHome(origin, _storeMark(answers[origin]->mark));
  }

  if (number < _refresh.applied) co_return;
  _refresh.applied = number;

  for (const std::string& origin : asked) {
    ServerSync& sync = _syncFor(origin);
    if (!answered(origin)) {
      _refresh.listFailed.insert(origin);
      if (_session.user && !sync.disposed()) {
        sync.failed("chats", [this, g, origin]() -> async::Task<void> {
          if (!_current(g)) co_return;
          async::Task<void> again = refreshChats(origin);
          co_await std::move(again);
        });
      }
      continue;
    }
    _refresh.listFailed.erase(origin);
    sync.succeeded("chats");
    _refresh.listMarks[origin] = answers[origin]->mark;
  }

  std::vector<int64_t> moved;
  try {
    std::map<int64_t, ChatSummary> merged;
    std::set<int64_t> unanswered;
    std::map<int64_t, std::set<std::string>> listedBy;
    for (const ChatSummary& row : _chats.chats) {
      const int64_t chat = row.info.id;
      auto start = startHomes.find(chat);
      const std::string home = start == startHomes.end() ? homeOf(chat) : start->second;
      // A chat homed elsewhere since the lists were asked (its server came to be known meanwhile)
      // is that server's to list: the answer of the one it had says nothing of it.
      if (answered(home) && homeOf(chat) == home) continue;
      merged[chat] = row;
      unanswered.insert(chat);
    }
    for (const std::string& origin : asked) {
      if (!answered(origin)) continue;
      if (origin.empty()) _callsState->takeRows(answers[origin]->chats);
      for (const ChatSummary& row : answers[origin]->chats) {
        const int64_t chat = row.info.id;
        // Removed here after the request went out: the answer still lists it. The saved messages
        // are never a row of the list, whatever an answer says.
        if (markOr0(_chats.removedAt, chat) > startClock || isSaved(chat)) continue;
        listedBy[chat].insert(origin);
        ChatSummary taken = row;
        taken.lastMessage = _historyState->withoutRecalled(chat, row.lastMessage);
        merged[chat] = std::move(taken);
        unanswered.erase(chat);
        auto start = startHomes.find(chat);
        const bool wasElsewhere = start != startHomes.end() && start->second != origin;
        if (wasElsewhere && (_chats.history.contains(chat) || previousWindows.contains(chat)) &&
            std::find(moved.begin(), moved.end(), chat) == moved.end()) {
          moved.push_back(chat);
        }
        _setHome(chat, origin);
      }
    }
    // A row no origin answered for stays as it was, a restored saved-messages row included.
    std::vector<ChatSummary> rows;
    rows.reserve(merged.size());
    for (auto& [chat, row] : merged) rows.push_back(std::move(row));
    std::set<int64_t> noReads = unanswered;

    for (const ChatSummary& local : _chats.chats) {
      const int64_t chat = local.info.id;
      if (isSaved(chat) || markOr0(_chats.editedAt, chat) <= startClock) continue;
      auto fresh = std::find_if(rows.begin(), rows.end(), [chat](const ChatSummary& r) { return r.info.id == chat; });
      if (fresh == rows.end()) {
        rows.push_back(local);
        noReads.insert(chat);
        continue;
      }
      bool localNewer = false;
      *fresh = mergedEdit(local, *fresh, localNewer);
      if (localNewer) noReads.insert(chat);
    }

    std::set<int64_t> listed;
    for (const ChatSummary& row : rows) listed.insert(row.info.id);
    std::vector<int64_t> vanished;
    for (const auto& [chat, startHome] : startHomes) {
      if (!listed.contains(chat)) vanished.push_back(chat);
    }
    storeLists(answers, listedBy, vanished, !only, rows);

    const bool complete =
        !only && std::all_of(asked.begin(), asked.end(), [&](const std::string& origin) { return answered(origin); });
    for (int64_t chat : vanished) {
      // The saved-messages chat is never listed: that is no reason to drop its window.
      if (isSaved(chat) || !answered(startHomes.at(chat))) continue;
      // A person or bot missing from a partial refresh may be listed by an origin that was not asked.
      const BotInfo* profile = _chats.bots.find(chat);
      const bool group = profile ? profile->isGroup : isGroupChat(chat);
      if (complete || group) _groupsState->tellLeft(chat);
      _historyState->forgetWindow(chat);
      _chats.unread.erase(chat);
      bots().remove(chat);
    }

    // Equal dates keep no particular order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ChatSummary& a, const ChatSummary& b) { return a.listDate() > b.listDate(); });
    setChats(std::move(rows));
    // The homes are the lists' now: frames that waited for them go, before the lists' read marks,
    // which are newer than any frame that came before the answer.
    for (const std::string& origin : asked) {
      if (answered(origin)) _liveEvents->replayHeldFrames(origin, heldBefore);
    }

    const std::map<int64_t, int64_t> unreadBefore = _chats.unread;
    std::vector<int64_t> readNow;
    for (const ChatSummary& row : _chats.chats) {
      const int64_t chat = row.info.id;
      bots().set(row.info);
      if (noReads.contains(chat)) continue;
      _sawReads(chat, row.read);
      if (row.read.unread == 0) readNow.push_back(chat);
    }
    // Only notifications that may still show: the chat had unread messages, or nobody knew.
    std::erase_if(readNow, [&unreadBefore](int64_t chat) {
      auto before = unreadBefore.find(chat);
      return before != unreadBefore.end() && before->second <= 0;
    });
    _historyState->clearNotifications(readNow);

    for (int64_t chat : moved) {
      if (!_current(g)) co_return;
      // Its window came from the old home: every message is read again from the new one.
      _chats.history.erase(chat);
      _historyState->forgetDeleted(chat);
      co_await _historyState->openChat(chat, true);
    }
    if (!_current(g)) co_return;

    for (const std::string& origin : asked) {
      if (!answered(origin)) continue;
      ServerSync& sync = _syncFor(origin);
      if (!sync.mark()) {
        if (!sync.disposed()) sync.took(answers[origin]->mark);
        _recorder->tookMark(origin);
        holds.origins.erase(origin);
      }
      if (!origin.empty() && !answers[origin]->chats.empty()) watch(origin);
    }
    scheduleCacheWrite();
    notifyListeners();
  } catch (const std::exception& e) {
    if (!_current(g)) co_return;
    logLine("refreshChats apply failed", typeid(e).name());
    // What was applied stays; each moved chat's origin is reloaded in full by its retry job.
    std::set<std::string> origins;
    for (int64_t chat : moved) origins.insert(homeOf(chat));
    for (const std::string& origin : origins) _owedReload(origin);
  }
}

void AppState::_owedReload(const std::string& origin) {
  ServerSync& sync = _syncFor(origin);
  if (sync.disposed()) return;
  const uint64_t g = _session.generation;
  sync.failed(std::string(ServerSync::kDifferenceJob), [this, g, origin]() -> async::Task<void> {
    if (!_current(g)) co_return;
    async::Task<void> reload = _fetchAgainOld(origin);
    co_await std::move(reload);
  });
}

async::Task<void> AppState::_fetchAgainOld(std::string origin) {
  const uint64_t g = _session.generation;
  auto token = std::make_shared<int>(0);
  _recorder->hold(origin, token.get());
  std::exception_ptr failure;
  try {
    async::Task<void> fenced = _refreshChatsFrom(origin, true);
    co_await std::move(fenced);
    if (!_current(g)) co_return;
    if (_refresh.listFailed.contains(origin)) throw std::runtime_error("Chat list unavailable");
    std::vector<int64_t> loaded;
    for (const auto& [chat, messages] : _chats.history) {
      if (homeOf(chat) == origin) loaded.push_back(chat);
    }
    for (int64_t chat : loaded) {
      // A chat opened since sign-in is kept fresh, on screen or not (a restored text's chat counts
      // as opened); any other is read when it opens next.
      if (_historyState->wasOpened(chat)) {
        co_await _historyState->openChat(chat, true);
        if (!_current(g)) co_return;
      } else {
        _historyState->forgetWindow(chat);
      }
    }
    const std::optional<SyncMark> mark = _refresh.listMarks[origin];
    if (_storeMark(mark) != _recorder->fencedMark(origin)) _recorder->dropHome(origin, _storeMark(mark));
    ServerSync& sync = _syncFor(origin);
    sync.took(mark);
    _recorder->tookMark(origin);
    sync.succeeded(std::string(ServerSync::kDifferenceJob));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!_session.disposed) _recorder->release(origin, token.get());
  if (failure) std::rethrow_exception(failure);
}

async::Task<void> AppState::_refreshAtEntry(std::vector<std::string> knownServers,
                                            std::map<int64_t, std::string> windows) {
  Running running(_refresh.running);
  const uint64_t g = _session.generation;
  async::Task<void> servers = loadServers();
  async::Task<void> first = _refreshChatsFrom();
  co_await std::move(first);
  co_await std::move(servers);
  if (!_current(g) || _servers.servers == knownServers) co_return;
  // Chats may live elsewhere now: the windows loaded at sign-in tell which ones to reopen.
  async::Task<void> again = _refreshChatsFrom(std::nullopt, false, std::move(windows));
  co_await std::move(again);
}

void AppState::_noteSocketState(const std::string& origin, bool connected, bool listDue) {
  if (_session.disposed) return;
  if (!connected) {
    // The first loss counts: the attempts that fail after it are the same outage.
    _refresh.lostAt.try_emplace(origin, _environment.clock().monotonicMs());
    return;
  }
  bool longOutage = false;
  if (auto lost = _refresh.lostAt.find(origin); lost != _refresh.lostAt.end()) {
    longOutage = _environment.clock().monotonicMs() - lost->second > kLongOutage.count();
    _refresh.lostAt.erase(lost);
  }
  if (!_session.user || !(longOutage || listDue)) return;
  _tasks.add(refreshChats(origin));
}

void AppState::_refreshSoon(std::optional<std::string> only) {
  if (_session.disposed || !_session.user) return;
  auto [entry, first] = _refresh.soon.try_emplace(only, false);
  if (!first) {
    entry->second = true;
    return;
  }
  _tasks.add(_refreshSoonRun(std::move(only), _session.generation));
}

async::Task<void> AppState::_refreshSoonRun(std::optional<std::string> only, uint64_t generation) {
  bool again = true;
  while (again) {
    _refresh.soon[only] = false;
    try {
      co_await refreshChats(only);
    } catch (const std::exception& e) {
      logLine("refresh soon", typeid(e).name());
    }
    // A sign-out emptied the map; what this session asked for is of no use to the next.
    if (!_current(generation)) co_return;
    // Frames of the origin still held: they came while its list was being read, or that read was
    // overtaken by a newer refresh. A failed list leaves them to the origin's own retry job; an
    // origin the server list dropped meanwhile is asked no more, and its frames go.
    bool framesLeft = false;
    if (only && _liveEvents->holdsFramesOf(*only)) {
      if (!only->empty() && !_knownServer(*only)) _liveEvents->dropFramesOf(*only);
      framesLeft = _liveEvents->holdsFramesOf(*only) && !_refresh.listFailed.contains(*only);
    }
    again = _refresh.soon[only] || framesLeft;
  }
  _refresh.soon.erase(only);
}

void AppState::_forgetRefresh() {
  _refresh.soon.clear();
  _refresh.seq += 1;
  _refresh.applied = _refresh.seq;
  _refresh.listMarks.clear();
  _refresh.listFailed.clear();
  _refresh.lostAt.clear();
}

// ---- Quiet refreshes --------------------------------------------------------------------------------

async::Task<void> AppState::_refreshChatsQuietly(std::optional<std::string> only) {
  try {
    co_await refreshChats(std::move(only));
  } catch (const std::exception& e) {
    logLine("refreshChats", typeid(e).name());
  }
}

async::Task<void> AppState::_reloadPersonChat(int64_t chatId, std::string origin) {
  const uint64_t g = _session.generation;
  // The server rebuilt the chat: nothing stored or marked deleted for it here still holds.
  _recorder->tooLong(chatId, origin, false);
  _historyState->forgetDeleted(chatId);
  _summaryChanged(chatId);
  if (_historyState->wasOpened(chatId)) {
    try {
      co_await _historyState->openChat(chatId, true);
    } catch (const std::exception&) {
      // The window stays as it was; the chat screen offers its own retry.
    }
  } else {
    _historyState->forgetWindow(chatId);
  }
  if (!_current(g)) co_return;
  notifyListeners();
  co_await _refreshChatsQuietly(origin);
}

}  // namespace plimo
