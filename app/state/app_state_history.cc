// Opening a chat and its history window: the device store first, then the newest page of the chat's
// home server; opening around one message; the screens that show a chat and the hand-over records
// that open a chat at a message.
//
// Late answers: besides the session generation, an open remembers the chat's `historyAsks` value
// (a later open of the same chat takes the window) and its `windowResets` value (the window was
// forgotten meanwhile); an answer whose counter moved changes nothing in the window, though a page
// is still handed to the device store.

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/chats_api.h"
#include "app/kit/log.h"
#include "app/records/history_window.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/outbox/outbox.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/store/store_errors.h"

namespace plimo {
namespace {

using app_state::CounterMark;

std::vector<ChatMessage> pendingOf(const std::vector<ChatMessage>& window) {
  std::vector<ChatMessage> pending;
  std::copy_if(window.begin(), window.end(), std::back_inserter(pending), [](const ChatMessage& m) { return m.pending; });
  return pending;
}

// The client id as the server echoes it back: ':' cannot travel in it.
// Appends to `window` the chat's messages the sending side holds (staged texts and files, sends in
// flight or waiting for their echo, unsent voice messages) that `window` does not show yet. The
// window of a chat can be dropped and rebuilt while they wait, and only the sending side still knows
// them. A held message whose client id a delivered message of `window` carries is that message's
// stale copy and stays out.
void addHeld(int64_t chat, const Outbox& sends, const std::map<std::string, ChatMessage>& voice,
             std::vector<ChatMessage>& window) {
  std::set<int64_t> shown;
  std::set<std::string> delivered;
  for (const ChatMessage& message : window) {
    if (message.pending) {
      shown.insert(message.id);
    } else if (message.clientId) {
      delivered.insert(*message.clientId);
    }
  }
  auto take = [&](const ChatMessage& message, const std::optional<std::string>& clientId) {
    if (message.botId != chat || !message.pending) return;
    if (clientId && (delivered.contains(*clientId) || delivered.contains(Api::wireClientId(*clientId)))) return;
    if (shown.insert(message.id).second) window.push_back(message);
  };
  for (const auto& [id, message] : sends.staged()) take(message, std::nullopt);
  for (const auto& [id, send] : sends.pendingSends()) {
    if (send->chatId != chat || send->settled) continue;
    auto staged = std::find_if(send->staged.begin(), send->staged.end(),
                               [id = id](const ChatMessage& m) { return m.id == id; });
    if (staged != send->staged.end()) take(*staged, send->clientId);
  }
  for (const auto& [id, message] : sends.sendingNow()) {
    // The window shows the staged copy as it was put on screen, without the id it goes out with.
    ChatMessage shownCopy = message;
    shownCopy.clientId.reset();
    take(shownCopy, message.clientId);
  }
  for (const auto& [clientId, message] : voice) take(message, clientId);
}

}  // namespace

// ---- Counters and order ----------------------------------------------------------------------------

int64_t AppState::_ask(std::map<int64_t, int64_t>& counters, int64_t chat) { return ++counters[chat]; }

void AppState::_unask(int64_t chat, int64_t value) {
  auto found = _history.historyAsks.find(chat);
  if (found != _history.historyAsks.end() && found->second == value) --found->second;
}

std::vector<ChatMessage> AppState::_inWindowOrder(std::vector<ChatMessage> messages) {
  std::map<int64_t, ChatMessage> sent;
  std::vector<ChatMessage> pending;
  for (ChatMessage& message : messages) {
    if (message.pending) {
      pending.push_back(std::move(message));
    } else {
      sent.insert_or_assign(message.id, std::move(message));
    }
  }
  std::stable_sort(pending.begin(), pending.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.date < b.date; });
  std::vector<ChatMessage> window;
  window.reserve(sent.size() + pending.size());
  for (auto& [id, message] : sent) window.push_back(std::move(message));
  for (ChatMessage& message : pending) window.push_back(std::move(message));
  return window;
}

std::vector<ChatMessage> AppState::_withoutDeleted(int64_t chat, const std::vector<ChatMessage>& messages) const {
  std::vector<ChatMessage> kept;
  kept.reserve(messages.size());
  for (const ChatMessage& message : messages) {
    if (!isDeleted(chat, message.id)) kept.push_back(message);
  }
  return kept;
}

std::vector<ChatMessage> AppState::_withKeptOut(int64_t chat, std::vector<ChatMessage> messages, int64_t sinceSeq) {
  auto kept = _history.keptOut.find(chat);
  if (kept != _history.keptOut.end()) {
    std::map<int64_t, bool> present;
    for (const ChatMessage& message : messages) present[message.id] = true;
    for (const auto& [id, entry] : kept->second) {
      if (entry.first > sinceSeq && !present.contains(id) && !isDeleted(chat, id)) messages.push_back(entry.second);
    }
    // The window reaches the head again: live messages go straight into it from now on.
    _history.keptOut.erase(kept);
  }
  return _inWindowOrder(std::move(messages));
}

bool AppState::hasNoOlder(int64_t chat) const {
  auto found = _chats.noOlder.find(chat);
  return found != _chats.noOlder.end() && found->second;
}

void AppState::_forgetPinsAndWindow(int64_t chat) {
  _chats.history.erase(chat);
  _chats.noOlder.erase(chat);
  _history.detached.erase(chat);
  _history.keptOut.erase(chat);
  _history.olderOwed.erase(chat);
  _history.newerFailedAt.erase(chat);
  _history.historyFailed.erase(chat);
  _ask(_history.historyAsks, chat);
  _ask(_history.windowResets, chat);
  _pinsState->forgetChat(chat);
}

std::optional<ChatMessage> AppState::_withoutRecalled(int64_t chat, std::optional<ChatMessage> message) const {
  if (!message || !isDeleted(chat, message->id)) return message;
  auto window = _chats.history.find(chat);
  if (window == _chats.history.end()) return std::nullopt;
  for (auto it = window->second.rbegin(); it != window->second.rend(); ++it) {
    if (!isDeleted(chat, it->id)) return *it;
  }
  return std::nullopt;
}

// ---- Homes and the device store --------------------------------------------------------------------

BotInfo AppState::_pageProfile(int64_t chat, const BotInfo& answered) const {
  // A person profile built from a history answer is thinner than the one the chat map holds.
  const BotInfo* held = _chats.bots.find(chat);
  return answered.isPerson && held ? *held : answered;
}

bool AppState::_storeOn() { return !_session.disposed && _store->state().value() == StoreState::open; }

async::Task<std::optional<StoreWindow>> AppState::_readStore(int64_t chat, StoreRead read) {
  if (!_storeOn()) co_return std::nullopt;
  std::optional<std::string> home = _recorder->storeHome(chat);
  if (!home) co_return std::nullopt;
  const uint64_t g = _session.generation;
  std::exception_ptr failure;
  try {
    std::optional<StoreWindow> window = co_await read(*home);
    if (!_current(g)) co_return std::nullopt;
    co_return window;
  } catch (const StoreClosed&) {
    co_return std::nullopt;
  } catch (...) {
    failure = std::current_exception();
  }
  logLine("store read", errorTypeName(failure));
  co_return std::nullopt;
}

std::vector<ChatMessage> AppState::_fromStore(int64_t chat, const StoreWindow& window) const {
  std::vector<ChatMessage> messages;
  messages.reserve(window.messages.size());
  for (const Json& stored : window.messages) {
    ChatMessage message = ChatMessage::fromJson(stored);
    if (!isDeleted(chat, message.id)) messages.push_back(std::move(message));
  }
  return messages;
}

void AppState::_storePage(int64_t chat, const std::string& origin, uint64_t generation,
                          const std::vector<ChatMessage>& messages, const PageWrite& write) {
  if (!_storeOn() || !_current(generation)) return;
  StoreRecorder& recorder = *_recorder;
  const std::optional<std::string> stored = recorder.storeHome(chat);
  // A chat whose home is in doubt (listed by two servers, or its stored home did not answer) keeps
  // its stored home until a full list refresh settles it: moving it would wipe its stored history.
  const bool confirms = write.confirms && !_storeArea.unsureHomes.contains(chat);
  if (!recorder.mayWrite(chat, write.stamp)) {
    if (confirms && stored) recorder.confirmHome(chat, origin);
    return;
  }
  const bool moved = confirms && stored && recorder.confirmHome(chat, origin);
  // A page from another server never writes into a chat homed elsewhere.
  if (!moved && stored && *stored != origin) return;
  std::optional<ChatSummary> row;
  if (!stored) {
    const ChatSummary* listed = _rowOf(chat);
    row = listed ? std::optional<ChatSummary>(*listed) : write.summary;
  }
  StorePage page;
  page.chat = chat;
  page.home = origin;
  page.kind = write.kind;
  page.askedAt = write.stamp;
  for (const ChatMessage& message : messages) {
    if (!message.pending) page.messages.push_back(message.toJson());
  }
  page.after = write.after;
  page.before = write.before;
  page.hasNewer = write.hasNewer;
  page.hasOlder = write.hasOlder;
  // Only a server whose live events are followed keeps a stored history continuing to its head.
  auto sync = _syncs.find(origin);
  const bool liveMark = sync != _syncs.end() && sync->second->mark() && !sync->second->unsupported();
  page.live = !moved && liveMark && !recorder.clampedSince(chat, write.stamp);
  page.sortDate = row ? std::max<int64_t>(0, epochMs(row->listDate())) : 0;
  if (row) page.summary = row->toJson();
  page.usedNow = write.usedNow && !stored;
  recorder.page(page);
}

// ---- Opening -------------------------------------------------------------------------------------------

async::Task<void> AppState::openChat(int64_t chat, bool reload) {
  if (_session.disposed) co_return;
  _history.opened.insert(chat);
  // A person's name, picture and marks may have changed since the chat list brought them.
  if (!reload) _peopleState->refreshPerson(chat);
  const bool storeOn = _storeOn();
  if (storeOn && !reload) _recorder->usedAt(chat, _environment.clock().wallMs());
  if (!reload && _chats.history.contains(chat) && _chats.noOlder.contains(chat) && !isDetached(chat) &&
      (!storeOn || _recorder->headLive(chat))) {
    _pinsState->loadIfMissing(chat);
    co_return;
  }

  const uint64_t g = _session.generation;
  const CounterMark ask = CounterMark::raise(_history.historyAsks, chat);
  const CounterMark resets = CounterMark::read(_history.windowResets, chat);
  const int64_t keptSeq = _history.keptOutSeq;
  const bool wasDetached = isDetached(chat);
  auto unchanged = [&] { return ask.holds() && resets.holds(); };

  bool fromStore = false;
  if (storeOn && !reload && (!_chats.noOlder.contains(chat) || (wasDetached && _recorder->headLive(chat)))) {
    StoreRead read = [this, chat](std::string home) { return _store->openNewest(chat, std::move(home)); };
    std::optional<StoreWindow> window = co_await _readStore(chat, std::move(read));
    if (!_current(g)) co_return;
    if (window && unchanged()) {
      const std::vector<ChatMessage>& current = _chats.history[chat];
      std::vector<ChatMessage> merged = _fromStore(chat, *window);
      const std::optional<int64_t> firstStored =
          window->messages.empty() ? std::nullopt : kit::asInt(kit::memberOrNull(window->messages.front(), "id"));
      for (const ChatMessage& message : current) {
        // Loaded messages override their stored copies; older ones than the store holds stay out.
        if (!message.pending && (!firstStored || message.id >= *firstStored)) merged.push_back(message);
      }
      std::vector<ChatMessage> pending = pendingOf(current);
      merged.insert(merged.end(), pending.begin(), pending.end());
      addHeld(chat, *_outbox, _voiceOutbox->stagedVoice(), merged);
      _chats.history[chat] = _inWindowOrder(std::move(merged));
      _chats.noOlder[chat] = window->reachesOldest;
      _history.detached.erase(chat);
      fromStore = true;
      notifyListeners();
      if (!wasDetached && _recorder->headLive(chat)) {
        _pinsState->loadIfMissing(chat);
        co_return;
      }
    }
  }

  const int64_t stamp = _recorder->ask();
  // The server that answers is the chat's home from now on (a 421 moves it).
  std::string origin = homeOf(chat);
  std::optional<HistoryPage> page;
  std::exception_ptr failure;
  try {
    std::function<async::Task<HistoryPage>(Api&)> newest = [chat](Api& api) { return ChatsApi::history(api, chat); };
    auto [answer, servedBy] = co_await routedAt(chat, std::move(newest));
    page = std::move(answer);
    origin = servedBy;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _recorder->settle(stamp);
    if (!_current(g)) co_return;
    if (unchanged() && !_chats.noOlder.contains(chat)) {
      _history.historyFailed.insert(chat);
      notifyListeners();
    }
    _unask(chat, ask.value());
    std::rethrow_exception(failure);
  }

  const bool full = page->messages.size() >= kPageSize;
  PageWrite write;
  write.kind = PageKind::newest;
  write.stamp = stamp;
  write.hasOlder = full;
  write.confirms = true;
  write.usedNow = !reload;
  ChatSummary summary;
  summary.info = _pageProfile(chat, page->profile);
  if (!page->messages.empty()) summary.lastMessage = page->messages.back();
  summary.read = page->read;
  write.summary = summary;
  _storePage(chat, origin, g, page->messages, write);
  _recorder->settle(stamp);

  if (!_current(g) || !resets.holds()) co_return;
  _peopleState->tookPageProfile(chat, page->profile);
  if (!origin.empty()) watch(origin);
  if (!ask.holds()) co_return;
  _history.historyFailed.erase(chat);
  const bool keepPending = !_chats.noOlder.contains(chat) || (fromStore && !wasDetached);
  _outbox->acknowledgePage(chat, page->messages);
  std::vector<ChatMessage> window = _withKeptOut(chat, _withoutDeleted(chat, page->messages), keptSeq);
  if (keepPending) {
    std::vector<ChatMessage> pending = pendingOf(_chats.history[chat]);
    window.insert(window.end(), pending.begin(), pending.end());
  }
  addHeld(chat, *_outbox, _voiceOutbox->stagedVoice(), window);
  // The earlier window is replaced, not merged: older messages come back through older paging.
  _chats.history[chat] = _inWindowOrder(std::move(window));
  _history.detached.erase(chat);
  _chats.noOlder[chat] = !full;
  // A clearing the server took on to do later is done once the newest page holds nothing it covers.
  if (auto pending = _deletes.clearPendingUpTo.find(chat); pending != _deletes.clearPendingUpTo.end()) {
    const int64_t upTo = pending->second;
    const bool covered = std::any_of(page->messages.begin(), page->messages.end(),
                                     [upTo](const ChatMessage& m) { return m.id <= upTo; });
    if (!covered) _clearChatLocal(chat, upTo);
  }
  _sawReads(chat, page->read);
  _tasks.add(_pinsState->loadPinBar(chat));
  notifyListeners();
}

void AppState::_showWindow(int64_t chat, std::vector<ChatMessage> messages, bool hasOlder, bool hasNewer,
                           int64_t keptOutSeq) {
  _chats.noOlder[chat] = !hasOlder;
  if (hasNewer) {
    _chats.history[chat] = _inWindowOrder(std::move(messages));
    _history.detached[chat] = true;
  } else {
    _chats.history[chat] = _withKeptOut(chat, std::move(messages), keptOutSeq);
    _history.detached.erase(chat);
  }
  notifyListeners();
}

async::Task<bool> AppState::openAround(int64_t chat, int64_t messageId) {
  if (_session.disposed) co_return true;
  const uint64_t g = _session.generation;
  const CounterMark ask = CounterMark::raise(_history.historyAsks, chat);
  const int64_t keptSeq = _history.keptOutSeq;
  if (_storeOn()) _recorder->usedAt(chat, _environment.clock().wallMs());

  StoreRead read = [this, chat, messageId](std::string home) {
    return _store->readAround(chat, std::move(home), messageId);
  };
  std::optional<StoreWindow> stored = co_await _readStore(chat, std::move(read));
  if (!_current(g)) co_return true;
  if (stored) {
    const bool holds = std::any_of(stored->messages.begin(), stored->messages.end(), [messageId](const Json& m) {
      return kit::asInt(kit::memberOrNull(m, "id")) == messageId;
    });
    if (holds) {
      if (ask.holds()) {
        _showWindow(chat, _fromStore(chat, *stored), !stored->reachesOldest, !stored->reachesHead, keptSeq);
      }
      co_return true;
    }
  }

  const int64_t stamp = _recorder->ask();
  std::string origin = homeOf(chat);
  std::optional<HistoryWindow> window;
  std::exception_ptr failure;
  try {
    std::function<async::Task<HistoryWindow>(Api&)> around = [chat, messageId](Api& api) {
      return ChatsApi::historyAround(api, chat, messageId);
    };
    auto [answer, servedBy] = co_await routedAt(chat, std::move(around));
    window = std::move(answer);
    origin = servedBy;
  } catch (...) {
    failure = std::current_exception();
    _unask(chat, ask.value());
  }
  if (failure) {
    _recorder->settle(stamp);
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      // The message is gone (a pin may still point at it): the caller says so, and the pins are
      // read again.
      if (e.status == 404) {
        _tasks.add(_pinsState->loadPinBar(chat));
        co_return false;
      }
      throw;
    }
  }
  PageWrite write;
  write.kind = PageKind::around;
  write.stamp = stamp;
  write.hasNewer = window->hasNewer;
  write.hasOlder = window->hasOlder;
  write.confirms = true;
  write.usedNow = true;
  ChatSummary summary;
  summary.info = _pageProfile(chat, window->profile);
  if (!window->hasNewer && !window->messages.empty()) summary.lastMessage = window->messages.back();
  summary.read = window->read;
  write.summary = summary;
  _storePage(chat, origin, g, window->messages, write);
  _recorder->settle(stamp);
  if (_current(g) && ask.holds()) {
    bots().set(window->profile);
    _showWindow(chat, _withoutDeleted(chat, window->messages), window->hasOlder, window->hasNewer, keptSeq);
  }
  co_return true;
}

// ---- Screens and hand-over records ---------------------------------------------------------------

std::function<void()> AppState::chatOnScreen(int64_t chat, std::function<bool()> isVisible) {
  const uint64_t ticket = ++_history.viewerTickets;
  _history.viewers[chat].emplace_back(ticket, std::move(isVisible));
  std::weak_ptr<int> token = _history.turnToken;
  return [this, chat, ticket, token] {
    // A screen that outlives the session (or the state) has nothing left to unregister.
    if (token.expired()) return;
    auto found = _history.viewers.find(chat);
    if (found == _history.viewers.end()) return;
    std::erase_if(found->second, [ticket](const auto& entry) { return entry.first == ticket; });
    if (found->second.empty()) _history.viewers.erase(found);
  };
}

bool AppState::hasOpenChat(int64_t chat) const { return _history.viewers.contains(chat); }

bool AppState::isViewing(int64_t chat) const {
  auto found = _history.viewers.find(chat);
  if (found == _history.viewers.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [](const auto& entry) { return entry.second(); });
}

void AppState::jumpWhenOpened(int64_t chat, int64_t messageId) {
  _history.jump = app_state::HistoryArea::Jump{chat, messageId, _environment.clock().monotonicMs()};
}

std::optional<int64_t> AppState::takeJump(int64_t chat) {
  std::optional<app_state::HistoryArea::Jump> jump = std::exchange(_history.jump, std::nullopt);
  if (!jump || jump->chat != chat) return std::nullopt;
  if (_environment.clock().monotonicMs() - jump->at > kJumpLifetime.count()) return std::nullopt;
  return jump->message;
}

void AppState::dropJump(int64_t chat) {
  if (_history.jump && _history.jump->chat == chat) _history.jump.reset();
}

std::optional<int64_t> AppState::takePendingJump(int64_t chat) {
  if (!_history.pendingJump || _history.pendingJump->first != chat) return std::nullopt;
  return std::exchange(_history.pendingJump, std::nullopt)->second;
}

std::vector<std::string> AppState::takeOpenHighlight(int64_t chat) {
  auto highlight = std::exchange(_history.openHighlight, std::nullopt);
  if (!highlight || highlight->first != chat) return {};
  return std::move(highlight->second);
}

void AppState::openAtMessage(int64_t chat, int64_t messageId, std::vector<std::string> highlight) {
  // The open request comes last: a chat screen already showing the chat takes both records from it.
  _history.openHighlight = std::make_pair(chat, std::move(highlight));
  jumpWhenOpened(chat, messageId);
  requestOpen(chat);
}

}  // namespace plimo
