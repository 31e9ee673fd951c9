// The chat-list refresh: the full re-read of every origin's chat list beside the incremental sync,
// merged into the rows, the homes, the read marks and the sync marks; and the full reload of one
// origin that a keeper falls back to when its catch-up cannot go on.
//
// The refresh reaches the chat rows, the servers and the device store through its links; the
// history windows, the calls' rows and the groups through their services.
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

#include "app/state/refresh/chat_list_refresh.h"

#include "app/api/chats_api.h"
#include "app/kit/log.h"
#include "app/records/chat_id.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/events/live_events.h"
#include "app/state/calls/calls_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/server_sync.h"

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

ChatListRefresh::ChatListRefresh(StateLife& life, async::Clock& clock, CallsState& calls, GroupsState& groups,
                                 HistoryState& history, ChatListRefreshLinks& links)
    : _life(life), _clock(clock), _calls(calls), _groups(groups), _history(history), _links(links) {}

std::vector<std::string> ChatListRefresh::otherOrigins() const {
  const std::string own = _links.homeOrigin();
  std::vector<std::string> origins;
  for (const std::string& origin : _links.servers()) {
    if (origin != own && !origin.empty()) origins.push_back(origin);
  }
  return origins;
}

std::optional<StoreMark> ChatListRefresh::storeMark(const std::optional<SyncMark>& mark) {
  if (!mark) return std::nullopt;
  return StoreMark{mark->epoch, mark->pts};
}

async::Task<void> ChatListRefresh::refreshChats(std::optional<std::string> only, bool fence) {
  async::Task<void> run = _refreshChatsFrom(std::move(only), fence);
  co_await std::move(run);
}

async::Task<void> ChatListRefresh::_refreshChatsFrom(std::optional<std::string> only, bool fence,
                                                     std::map<int64_t, std::string> previousWindows) {
  Running running(_running);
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
  for (const std::string& origin : holds.origins) _links.recorder().release(origin, holds.token);
  if (failure) std::rethrow_exception(failure);
}

async::Task<std::optional<ChatsWithMark>> ChatListRefresh::_askList(std::string origin) {
  try {
    Api& api = _links.apiAt(origin);
    async::Task<ChatsWithMark> request = ChatsApi::chatsWithMark(api);
    if (!_links.cacheReady()) co_return co_await std::move(request);
    async::Task<ChatsWithMark> guarded = _links.syncRequest(std::move(request));
    co_return co_await std::move(guarded);
  } catch (const std::exception&) {
    // A failed origin keeps its rows; its retry job asks again.
    co_return std::nullopt;
  }
}

async::Task<void> ChatListRefresh::_refreshRun(std::optional<std::string> only, bool fence, RefreshHolds& holds,
                                               std::map<int64_t, std::string> previousWindows) {
  const int64_t number = ++_seq;
  const int64_t startClock = _links.changeClock();
  const uint64_t heldBefore = _links.framesHeld();
  const uint64_t g = _life.generation();
  std::map<int64_t, std::string> startHomes = previousWindows;
  for (const ChatSummary& row : _links.rows()) startHomes[row.info.id] = _links.homeOf(row.info.id);

  std::vector<std::string> asked;
  if (!only || only->empty()) asked.push_back("");
  for (const std::string& origin : otherOrigins()) {
    if (!only || *only == origin) asked.push_back(origin);
  }

  // All origins at once: each task starts as it is made.
  std::vector<async::Task<std::optional<ChatsWithMark>>> requests;
  requests.reserve(asked.size());
  for (const std::string& origin : asked) requests.push_back(_askList(origin));
  std::map<std::string, std::optional<ChatsWithMark>> answers;
  for (size_t i = 0; i < asked.size(); ++i) answers[asked[i]] = co_await std::move(requests[i]);
  if (!_life.current(g)) co_return;
  auto answered = [&answers](const std::string& origin) {
    auto found = answers.find(origin);
    return found != answers.end() && found->second.has_value();
  };

  // The store must not take an origin's old mark with the rows of its new list: hold the mark until
  // the new one is taken below. A keeper that already has a mark keeps the store's too, unless
  // the caller asked for the fence.
  for (const std::string& origin : asked) {
    if (!answered(origin)) continue;
    if (!fence && _links.syncFor(origin).mark()) continue;
    _links.recorder().hold(origin, holds.token);
    holds.origins.insert(origin);
    _links.recorder().dropHome(origin, storeMark(answers[origin]->mark));
  }

  if (number < _applied) co_return;
  _applied = number;

  for (const std::string& origin : asked) {
    ServerSync& sync = _links.syncFor(origin);
    if (!answered(origin)) {
      _listFailed.insert(origin);
      if (_links.signedIn() && !sync.disposed()) {
        sync.failed("chats", [this, g, origin]() -> async::Task<void> {
          if (!_life.current(g)) co_return;
          async::Task<void> again = refreshChats(origin);
          co_await std::move(again);
        });
      }
      continue;
    }
    _listFailed.erase(origin);
    sync.succeeded("chats");
    _listMarks[origin] = answers[origin]->mark;
  }

  std::vector<int64_t> moved;
  try {
    std::map<int64_t, ChatSummary> merged;
    std::set<int64_t> unanswered;
    std::map<int64_t, std::set<std::string>> listedBy;
    for (const ChatSummary& row : _links.rows()) {
      const int64_t chat = row.info.id;
      auto start = startHomes.find(chat);
      const std::string home = start == startHomes.end() ? _links.homeOf(chat) : start->second;
      // A chat homed elsewhere since the lists were asked (its server came to be known meanwhile)
      // is that server's to list: the answer of the one it had says nothing of it.
      if (answered(home) && _links.homeOf(chat) == home) continue;
      merged[chat] = row;
      unanswered.insert(chat);
    }
    for (const std::string& origin : asked) {
      if (!answered(origin)) continue;
      if (origin.empty()) _calls.takeRows(answers[origin]->chats);
      for (const ChatSummary& row : answers[origin]->chats) {
        const int64_t chat = row.info.id;
        // Removed here after the request went out: the answer still lists it. The saved messages
        // are never a row of the list, whatever an answer says.
        if (_links.removedAt(chat).value_or(0) > startClock || _links.isSaved(chat)) continue;
        listedBy[chat].insert(origin);
        ChatSummary taken = row;
        taken.lastMessage = _history.withoutRecalled(chat, row.lastMessage);
        merged[chat] = std::move(taken);
        unanswered.erase(chat);
        auto start = startHomes.find(chat);
        const bool wasElsewhere = start != startHomes.end() && start->second != origin;
        if (wasElsewhere && (_links.windows().contains(chat) || previousWindows.contains(chat)) &&
            std::find(moved.begin(), moved.end(), chat) == moved.end()) {
          moved.push_back(chat);
        }
        _links.setHome(chat, origin);
      }
    }
    // A row no origin answered for stays as it was, a restored saved-messages row included.
    std::vector<ChatSummary> rows;
    rows.reserve(merged.size());
    for (auto& [chat, row] : merged) rows.push_back(std::move(row));
    std::set<int64_t> noReads = unanswered;

    for (const ChatSummary& local : _links.rows()) {
      const int64_t chat = local.info.id;
      if (_links.isSaved(chat) || _links.editedAt(chat).value_or(0) <= startClock) continue;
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
    _links.storeLists(answers, listedBy, vanished, !only, rows);

    const bool complete =
        !only && std::all_of(asked.begin(), asked.end(), [&](const std::string& origin) { return answered(origin); });
    for (int64_t chat : vanished) {
      // The saved-messages chat is never listed: that is no reason to drop its window.
      if (_links.isSaved(chat) || !answered(startHomes.at(chat))) continue;
      // A person or bot missing from a partial refresh may be listed by an origin that was not asked.
      const BotInfo* profile = _links.botOf(chat);
      const bool group = profile ? profile->isGroup : isGroupChat(chat);
      if (complete || group) _groups.tellLeft(chat);
      _history.forgetWindow(chat);
      _links.forgetUnread(chat);
      _links.removeBot(chat);
    }

    // Equal dates keep no particular order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ChatSummary& a, const ChatSummary& b) { return a.listDate() > b.listDate(); });
    _links.setChats(std::move(rows));
    // The homes are the lists' now: frames that waited for them go, before the lists' read marks,
    // which are newer than any frame that came before the answer.
    for (const std::string& origin : asked) {
      if (answered(origin)) _links.replayHeldFrames(origin, heldBefore);
    }

    const std::map<int64_t, int64_t> unreadBefore = _links.unreadCounts();
    std::vector<int64_t> readNow;
    for (const ChatSummary& row : _links.rows()) {
      const int64_t chat = row.info.id;
      _links.setBot(row.info);
      if (noReads.contains(chat)) continue;
      _links.sawReads(chat, row.read);
      if (row.read.unread == 0) readNow.push_back(chat);
    }
    // Only notifications that may still show: the chat had unread messages, or nobody knew.
    std::erase_if(readNow, [&unreadBefore](int64_t chat) {
      auto before = unreadBefore.find(chat);
      return before != unreadBefore.end() && before->second <= 0;
    });
    _history.clearNotifications(readNow);

    for (int64_t chat : moved) {
      if (!_life.current(g)) co_return;
      // Its window came from the old home: every message is read again from the new one.
      _links.dropWindow(chat);
      _history.forgetDeleted(chat);
      co_await _history.openChat(chat, true);
    }
    if (!_life.current(g)) co_return;

    for (const std::string& origin : asked) {
      if (!answered(origin)) continue;
      ServerSync& sync = _links.syncFor(origin);
      if (!sync.mark()) {
        if (!sync.disposed()) sync.took(answers[origin]->mark);
        _links.recorder().tookMark(origin);
        holds.origins.erase(origin);
      }
      if (!origin.empty() && !answers[origin]->chats.empty()) _links.watch(origin);
    }
    _links.scheduleCacheWrite();
    _life.owe(_changes);
    _links.coreChanged();
  } catch (const std::exception& e) {
    if (!_life.current(g)) co_return;
    logLine("refreshChats apply failed", typeid(e).name());
    // What was applied stays; each moved chat's origin is reloaded in full by its retry job.
    std::set<std::string> origins;
    for (int64_t chat : moved) origins.insert(_links.homeOf(chat));
    for (const std::string& origin : origins) owedReload(origin);
  }
}

void ChatListRefresh::owedReload(const std::string& origin) {
  ServerSync& sync = _links.syncFor(origin);
  if (sync.disposed()) return;
  const uint64_t g = _life.generation();
  sync.failed(std::string(ServerSync::kDifferenceJob), [this, g, origin]() -> async::Task<void> {
    if (!_life.current(g)) co_return;
    async::Task<void> reload = fetchAgainOld(origin);
    co_await std::move(reload);
  });
}

async::Task<void> ChatListRefresh::fetchAgainOld(std::string origin) {
  const uint64_t g = _life.generation();
  auto token = std::make_shared<int>(0);
  _links.recorder().hold(origin, token.get());
  std::exception_ptr failure;
  try {
    async::Task<void> fenced = _refreshChatsFrom(origin, true);
    co_await std::move(fenced);
    if (!_life.current(g)) co_return;
    if (_listFailed.contains(origin)) throw std::runtime_error("Chat list unavailable");
    std::vector<int64_t> loaded;
    for (const auto& [chat, messages] : _links.windows()) {
      if (_links.homeOf(chat) == origin) loaded.push_back(chat);
    }
    for (int64_t chat : loaded) {
      // A chat opened since sign-in is kept fresh, on screen or not (a restored text's chat counts
      // as opened); any other is read when it opens next.
      if (_history.wasOpened(chat)) {
        co_await _history.openChat(chat, true);
        if (!_life.current(g)) co_return;
      } else {
        _history.forgetWindow(chat);
      }
    }
    const std::optional<SyncMark> mark = _listMarks[origin];
    StoreRecorder& recorder = _links.recorder();
    if (storeMark(mark) != recorder.fencedMark(origin)) recorder.dropHome(origin, storeMark(mark));
    ServerSync& sync = _links.syncFor(origin);
    sync.took(mark);
    _links.recorder().tookMark(origin);
    sync.succeeded(std::string(ServerSync::kDifferenceJob));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!_life.disposed()) _links.recorder().release(origin, token.get());
  if (failure) std::rethrow_exception(failure);
}

async::Task<void> ChatListRefresh::refreshAtEntry(std::vector<std::string> knownServers,
                                                  std::map<int64_t, std::string> windows) {
  Running running(_running);
  const uint64_t g = _life.generation();
  async::Task<void> servers = _links.loadServers();
  async::Task<void> first = _refreshChatsFrom();
  co_await std::move(first);
  co_await std::move(servers);
  if (!_life.current(g) || _links.servers() == knownServers) co_return;
  // Chats may live elsewhere now: the windows loaded at sign-in tell which ones to reopen.
  async::Task<void> again = _refreshChatsFrom(std::nullopt, false, std::move(windows));
  co_await std::move(again);
}

void ChatListRefresh::noteSocketState(const std::string& origin, bool connected, bool listDue) {
  if (_life.disposed()) return;
  if (!connected) {
    // The first loss counts: the attempts that fail after it are the same outage.
    _lostAt.try_emplace(origin, _clock.monotonicMs());
    return;
  }
  bool longOutage = false;
  if (auto lost = _lostAt.find(origin); lost != _lostAt.end()) {
    longOutage = _clock.monotonicMs() - lost->second > kLongOutage.count();
    _lostAt.erase(lost);
  }
  if (!_links.signedIn() || !(longOutage || listDue)) return;
  _life.tasks().add(refreshChats(origin));
}

void ChatListRefresh::refreshSoon(std::optional<std::string> only) {
  if (_life.disposed() || !_links.signedIn()) return;
  auto [entry, first] = _soon.try_emplace(only, false);
  if (!first) {
    entry->second = true;
    return;
  }
  _life.tasks().add(_refreshSoonRun(std::move(only), _life.generation()));
}

async::Task<void> ChatListRefresh::_refreshSoonRun(std::optional<std::string> only, uint64_t generation) {
  bool again = true;
  while (again) {
    _soon[only] = false;
    try {
      co_await refreshChats(only);
    } catch (const std::exception& e) {
      logLine("refresh soon", typeid(e).name());
    }
    // A sign-out emptied the map; what this session asked for is of no use to the next.
    if (!_life.current(generation)) co_return;
    // Frames of the origin still held: they came while its list was being read, or that read was
    // overtaken by a newer refresh. A failed list leaves them to the origin's own retry job; an
    // origin the server list dropped meanwhile is asked no more, and its frames go.
    bool framesLeft = false;
    if (only && _links.holdsFrames(*only)) {
      if (!only->empty() && !_links.knownServer(*only)) _links.dropHeldFrames(*only);
      framesLeft = _links.holdsFrames(*only) && !_listFailed.contains(*only);
    }
    again = _soon[only] || framesLeft;
  }
  _soon.erase(only);
}

void ChatListRefresh::forgetAll() {
  _soon.clear();
  _seq += 1;
  _applied = _seq;
  _listMarks.clear();
  _listFailed.clear();
  _lostAt.clear();
}

// ---- Quiet refreshes --------------------------------------------------------------------------------

async::Task<void> ChatListRefresh::refreshChatsQuietly(std::optional<std::string> only) {
  try {
    co_await refreshChats(std::move(only));
  } catch (const std::exception& e) {
    logLine("refreshChats", typeid(e).name());
  }
}

async::Task<void> ChatListRefresh::reloadPersonChat(int64_t chatId, std::string origin) {
  const uint64_t g = _life.generation();
  // The server rebuilt the chat: nothing stored or marked deleted for it here still holds.
  _links.recorder().tooLong(chatId, origin, false);
  _history.forgetDeleted(chatId);
  _links.summaryChanged(chatId);
  if (_history.wasOpened(chatId)) {
    try {
      co_await _history.openChat(chatId, true);
    } catch (const std::exception&) {
      // The window stays as it was; the chat screen offers its own retry.
    }
  } else {
    _history.forgetWindow(chatId);
  }
  if (!_life.current(g)) co_return;
  _links.coreChanged();
  co_await refreshChatsQuietly(origin);
}

}  // namespace plimo
