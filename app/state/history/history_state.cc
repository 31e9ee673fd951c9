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
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/records/history_window.h"
#include "app/records/instant.h"
#include "app/state/counter_mark.h"
#include "app/state/history/history_state.h"
#include "app/state/pins/pins_state.h"
#include "app/store/device_store.h"
#include "app/store/store_errors.h"
#include "app/store/store_recorder.h"

namespace plimo {
namespace {

using app_state::CounterMark;

// Copies rather than moves, so the window passed in stays whole; openChat reads the live window
// this way just before it replaces it.
std::vector<ChatMessage> pendingOf(const std::vector<ChatMessage>& window) {
  std::vector<ChatMessage> pending;
  std::copy_if(window.begin(), window.end(), std::back_inserter(pending), [](const ChatMessage& m) { return m.pending; });
  return pending;
}

}  // namespace

HistoryState::HistoryState(StateLife& life, ChatRouting& routing, async::Clock& clock, PinsState& pins,
                           HistoryLinks& links)
    : _life(life), _routing(routing), _clock(clock), _pins(pins), _links(links) {}

HistoryState::~HistoryState() = default;

// The chat map's listeners are told before this area's own, and both at once; _owe is for changes
// that can wait for the state's next notification.
void HistoryState::_changed() {
  _links.windowsChanged();
  _life.changed(_changes);
}

void HistoryState::_owe() { _life.owe(_changes); }

void HistoryState::forgetAll() {
  // Replacing the area also drops `turnToken`, which makes the unregister functions from
  // chatOnScreen do nothing. The request counters start from zero again, so a value from the old
  // session could come up a second time; that is why the async methods compare the session
  // generation before they trust a counter.
  _area = {};
  _owe();
}

// ---- Counters and order ----------------------------------------------------------------------------

int64_t HistoryState::_ask(std::map<int64_t, int64_t>& counters, int64_t chat) { return ++counters[chat]; }

// Example: an open raises the counter from 3 to 4 and fails, so it goes back to 3 and an earlier
// open still waiting with 3 may fill the window again. Had a later open raised it to 5 meanwhile,
// the value no longer matches and the counter stays.
void HistoryState::_unask(int64_t chat, int64_t value) {
  auto found = _area.historyAsks.find(chat);
  if (found != _area.historyAsks.end() && found->second == value) --found->second;
}

// Takes the messages in any order and with repeated ids. Ids 7, 5 and a second 7 come out as 5 and
// the second 7, so callers append the copy that should win after the one it replaces.
std::vector<ChatMessage> HistoryState::_inWindowOrder(std::vector<ChatMessage> messages) {
  std::map<int64_t, ChatMessage> sent;
  std::vector<ChatMessage> pending;
  for (ChatMessage& message : messages) {
    if (message.pending) {
      pending.push_back(std::move(message));
    } else {
      sent.insert_or_assign(message.id, std::move(message));
    }
  }
  // Stable, so pending messages with the same date keep the order in which they were passed in.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.date < b.date; });
  std::vector<ChatMessage> window;
  window.reserve(sent.size() + pending.size());
  for (auto& [id, message] : sent) window.push_back(std::move(message));
  for (ChatMessage& message : pending) window.push_back(std::move(message));
  return window;
}

std::vector<ChatMessage> HistoryState::withoutDeleted(int64_t chat, const std::vector<ChatMessage>& messages) const {
  std::vector<ChatMessage> kept;
  kept.reserve(messages.size());
  for (const ChatMessage& message : messages) {
    if (!isDeleted(chat, message.id)) kept.push_back(message);
  }
  return kept;
}

// `sinceSeq` is the value of `keptOutSeq` when the request began. With 12, a message held out as
// number 11 is left to the answer to bring, while number 13 arrived during the request and is
// added here. The chat's whole record is dropped afterwards, including entries that were not
// added.
std::vector<ChatMessage> HistoryState::_withKeptOut(int64_t chat, std::vector<ChatMessage> messages, int64_t sinceSeq) {
  auto kept = _area.keptOut.find(chat);
  if (kept != _area.keptOut.end()) {
    std::map<int64_t, bool> present;
    for (const ChatMessage& message : messages) present[message.id] = true;
    for (const auto& [id, entry] : kept->second) {
      // A message the page already carries keeps the page's copy, and one deleted while it was
      // held out does not come back.
      if (entry.first > sinceSeq && !present.contains(id) && !isDeleted(chat, id)) messages.push_back(entry.second);
    }
    // The window reaches the head again: live messages go straight into it from now on.
    _area.keptOut.erase(kept);
  }
  return _inWindowOrder(std::move(messages));
}

// Uses find because operator[] would insert an entry, and openChat takes the mere presence of one
// as the sign that a history was loaded. A missing entry and a stored false both answer false
// here.
bool HistoryState::hasNoOlder(int64_t chat) const {
  auto found = _links.noOlder().find(chat);
  return found != _links.noOlder().end() && found->second;
}

// Both counters are raised because they stop different things: a moved `historyAsks` keeps an
// answer out of the window, and a moved `windowResets` also keeps openChat from taking over the
// page's profile. The deleted ids, the open screens and the `opened` mark stay.
void HistoryState::forgetWindow(int64_t chat) {
  _links.windows().erase(chat);
  _links.noOlder().erase(chat);
  _area.detached.erase(chat);
  _area.keptOut.erase(chat);
  _area.olderOwed.erase(chat);
  _area.newerFailedAt.erase(chat);
  _area.historyFailed.erase(chat);
  _ask(_area.historyAsks, chat);
  _ask(_area.windowResets, chat);
  _pins.forgetChat(chat);
  _owe();
}

std::optional<ChatMessage> HistoryState::withoutRecalled(int64_t chat, std::optional<ChatMessage> message) const {
  if (!message || !isDeleted(chat, message->id)) return message;
  auto window = _links.windows().find(chat);
  if (window == _links.windows().end()) return std::nullopt;
  // Windows run from oldest to newest with pending messages last, so walking backwards finds the
  // newest one left, which may be a pending message. The result is none when everything loaded was
  // deleted.
  for (auto it = window->second.rbegin(); it != window->second.rend(); ++it) {
    if (!isDeleted(chat, it->id)) return *it;
  }
  return std::nullopt;
}

// ---- What the rest of the state hands in ----------------------------------------------------------

void HistoryState::markOpened(int64_t chat) { _area.opened.insert(chat); }

// The id stays marked for the session unless forgetDeleted lifts it, so a page asked for before
// the deletion cannot bring the message back when it arrives late.
void HistoryState::markDeleted(int64_t chat, int64_t messageId) {
  _area.deletedIds.insert({chat, messageId});
  _owe();
}

void HistoryState::forgetDeleted(int64_t chat) {
  std::erase_if(_area.deletedIds, [chat](const MessageRef& ref) { return ref.first == chat; });
  _owe();
}

// A message held again under the same id replaces the old copy and gets a fresh sequence number.
// It then counts as newer than a request already under way, and _withKeptOut adds it if the answer
// lacks it.
bool HistoryState::keepOut(int64_t chat, ChatMessage message) {
  KeptOut& kept = _area.keptOut[chat];
  // Read before the message is moved into the record.
  const int64_t id = message.id;
  const bool wasHeld = kept.contains(id);
  kept[id] = {++_area.keptOutSeq, std::move(message)};
  _owe();
  return wasHeld;
}

// The pointer is good until the chat's entry is erased, which takeKeptOut, _withKeptOut,
// forgetWindow and forgetAll do; do not hold it across a suspension.
HistoryState::KeptOut* HistoryState::keptOutOf(int64_t chat) {
  auto found = _area.keptOut.find(chat);
  return found == _area.keptOut.end() ? nullptr : &found->second;
}

const HistoryState::KeptOut* HistoryState::keptOutOf(int64_t chat) const {
  auto found = _area.keptOut.find(chat);
  return found == _area.keptOut.end() ? nullptr : &found->second;
}

// Leaves no entry behind and owes a notice just when there was something to take.
HistoryState::KeptOut HistoryState::takeKeptOut(int64_t chat) {
  KeptOut kept;
  if (auto found = _area.keptOut.find(chat); found != _area.keptOut.end()) {
    kept = std::move(found->second);
    _area.keptOut.erase(found);
    _owe();
  }
  return kept;
}

// `visit` may change a message in place but must not add or remove held-out messages, since the
// maps are being walked. No notice is owed here, so a caller that changes something has to see to
// that.
void HistoryState::eachKeptOut(const std::function<void(int64_t chat, ChatMessage& message)>& visit) {
  for (auto& [chat, kept] : _area.keptOut) {
    for (auto& [id, entry] : kept) visit(chat, entry.second);
  }
}

bool HistoryState::undetach(int64_t chat) {
  auto detached = _area.detached.find(chat);
  if (detached == _area.detached.end()) return false;
  const bool was = detached->second;
  _area.detached.erase(detached);
  _owe();
  return was;
}

void HistoryState::detach(int64_t chat) {
  _area.detached[chat] = true;
  _owe();
}

// ---- Homes and the device store --------------------------------------------------------------------

BotInfo HistoryState::_pageProfile(int64_t chat, const BotInfo& answered) const {
  // A person profile built from a history answer is thinner than the one the chat map holds.
  const BotInfo* held = _links.botOf(chat);
  return answered.isPerson && held ? *held : answered;
}

// No store, no stored home, a closed store, a failed read and a changed session all answer none,
// so callers simply go on to the server. Because of that they must check the generation themselves
// afterwards. `read` is taken by value so that the closure lives as long as the suspended read
// that uses it.
async::Task<std::optional<StoreWindow>> HistoryState::_readStore(int64_t chat, StoreRead read) {
  if (!_links.storeOn()) co_return std::nullopt;
  std::optional<std::string> home = _links.recorder().storeHome(chat);
  if (!home) co_return std::nullopt;
  const uint64_t g = _life.generation();
  std::exception_ptr failure;
  try {
    std::optional<StoreWindow> window = co_await read(*home);
    if (!_life.current(g)) co_return std::nullopt;
    co_return window;
  } catch (const StoreClosed&) {
    co_return std::nullopt;
  } catch (...) {
    failure = std::current_exception();
  }
  logLine("store read", errorTypeName(failure));
  co_return std::nullopt;
}

std::vector<ChatMessage> HistoryState::fromStore(int64_t chat, const StoreWindow& window) const {
  std::vector<ChatMessage> messages;
  messages.reserve(window.messages.size());
  for (const Json& stored : window.messages) {
    ChatMessage message = ChatMessage::fromJson(stored);
    if (!isDeleted(chat, message.id)) messages.push_back(std::move(message));
  }
  return messages;
}

// The page passes three gates: the store is on and the session unchanged, the recorder still
// accepts a write with this stamp, and the page comes from the chat's stored home or has just
// moved the chat to `origin`. A chat without a stored home passes the last gate and brings its
// list row along.
void HistoryState::_storePage(int64_t chat, const std::string& origin, uint64_t generation,
                          const std::vector<ChatMessage>& messages, const PageWrite& write) {
  if (!_links.storeOn() || !_life.current(generation)) return;
  StoreRecorder& recorder = _links.recorder();
  const std::optional<std::string> stored = recorder.storeHome(chat);
  // A chat whose home is in doubt (listed by two servers, or its stored home did not answer) keeps
  // its stored home until a full list refresh settles it: moving it would wipe its stored history.
  const bool confirms = write.confirms && !_links.unsureHome(chat);
  // A page refused for its stamp can still confirm which server is the chat's home, although its
  // messages are not written.
  if (!recorder.mayWrite(chat, write.stamp)) {
    if (confirms && stored) recorder.confirmHome(chat, origin);
    return;
  }
  const bool moved = confirms && stored && recorder.confirmHome(chat, origin);
  // A page from another server never writes into a chat homed elsewhere.
  if (!moved && stored && *stored != origin) return;
  std::optional<ChatSummary> row;
  if (!stored) {
    const ChatSummary* listed = _links.rowOf(chat);
    // The list's own row is preferred; the summary built from the answer serves a chat that has no
    // row.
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
  const bool liveMark = _links.followsLive(origin);
  // A history that has just moved to another server is not marked live by this page, nor is one
  // the recorder clamped after the request's stamp was taken.
  page.live = !moved && liveMark && !recorder.clampedSince(chat, write.stamp);
  // Held at zero or above; zero also stands for a page that brings no row.
  page.sortDate = row ? std::max<int64_t>(0, epochMs(row->listDate())) : 0;
  if (row) page.summary = row->toJson();
  // For a chat already stored, both opening methods noted the use through usedAt before asking the
  // server.
  page.usedNow = write.usedNow && !stored;
  recorder.page(page);
}

// ---- Opening -------------------------------------------------------------------------------------------

async::Task<void> HistoryState::openChat(int64_t chat, bool reload) {
  if (_life.disposed()) co_return;
  _area.opened.insert(chat);
  // A person's name, picture and marks may have changed since the chat list brought them.
  if (!reload) _links.refreshPerson(chat);
  const bool storeOn = _links.storeOn();
  if (storeOn && !reload) _links.recorder().usedAt(chat, _clock.wallMs());
  // What is tested is whether `noOlder` has an entry, not its value: an entry is written whenever
  // a loaded window is put in place, so a window without one has not had its history loaded.
  if (!reload && _links.windows().contains(chat) && _links.noOlder().contains(chat) && !isDetached(chat) &&
      (!storeOn || _links.recorder().headLive(chat))) {
    _pins.loadIfMissing(chat);
    co_return;
  }

  const uint64_t g = _life.generation();
  const CounterMark ask = CounterMark::raise(_area.historyAsks, chat);
  const CounterMark resets = CounterMark::read(_area.windowResets, chat);
  // Taken before the first suspension, so that live messages held out while the store or the
  // server is answering count as newer than the page.
  const int64_t keptSeq = _area.keptOutSeq;
  const bool wasDetached = isDetached(chat);
  auto unchanged = [&] { return ask.holds() && resets.holds(); };

  bool shownFromStore = false;
  // The store is read for a first load, or to bring a detached window back to the head when the
  // stored history is live up to it.
  if (storeOn && !reload && (!_links.noOlder().contains(chat) || (wasDetached && _links.recorder().headLive(chat)))) {
    StoreRead read = [this, chat](std::string home) { return _links.store().openNewest(chat, std::move(home)); };
    std::optional<StoreWindow> window = co_await _readStore(chat, std::move(read));
    if (!_life.current(g)) co_return;
    if (window && unchanged()) {
      const std::vector<ChatMessage>& current = _links.windows()[chat];
      std::vector<ChatMessage> merged = fromStore(chat, *window);
      const std::optional<int64_t> firstStored =
          window->messages.empty() ? std::nullopt : kit::asInt(kit::memberOrNull(window->messages.front(), "id"));
      for (const ChatMessage& message : current) {
        // Loaded messages override their stored copies; older ones than the store holds stay out.
        if (!message.pending && (!firstStored || message.id >= *firstStored)) merged.push_back(message);
      }
      // `current` refers to the live window, so its pending rows are copied before that window is
      // replaced below.
      std::vector<ChatMessage> pending = pendingOf(current);
      merged.insert(merged.end(), pending.begin(), pending.end());
      _links.addHeld(chat, merged);
      _links.windows()[chat] = _inWindowOrder(std::move(merged));
      _links.noOlder()[chat] = window->reachesOldest;
      _area.detached.erase(chat);
      shownFromStore = true;
      _changed();
      // A stored history that is live to its head needs no request. A window that was detached
      // goes on to the server all the same.
      if (!wasDetached && _links.recorder().headLive(chat)) {
        _pins.loadIfMissing(chat);
        co_return;
      }
    }
  }

  // Each stamp taken here is settled once, after a failure or after the page was handed over, and
  // before the generation check can end the method.
  const int64_t stamp = _links.recorder().ask();
  // The server that answers is the chat's home from now on (a 421 moves it).
  std::string origin = _links.homeOf(chat);
  std::optional<HistoryPage> page;
  std::exception_ptr failure;
  try {
    std::function<async::Task<HistoryPage>(Api&)> newest = [chat](Api& api) { return ChatsApi::history(api, chat); };
    auto [answer, servedBy] = co_await _routing.routedValue(chat, std::move(newest));
    page = std::move(answer);
    origin = servedBy;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _links.recorder().settle(stamp);
    if (!_life.current(g)) co_return;
    // The failure is marked only when there is no history to show. If the store has just filled
    // the window, `noOlder` has an entry and the window stays as it is, though the caller still
    // gets the failure.
    if (unchanged() && !_links.noOlder().contains(chat)) {
      _area.historyFailed.insert(chat);
      _changed();
    }
    // Must come before the rethrow, so that an earlier open still waiting can use its answer.
    _unask(chat, ask.value());
    std::rethrow_exception(failure);
  }

  // A full page is taken to mean that older messages exist: 49 messages mark the start of the chat
  // as reached, 50 do not, even when the chat holds exactly 50.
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
  // Settled after _storePage, which still puts questions to the recorder with this stamp.
  _links.recorder().settle(stamp);

  if (!_life.current(g) || !resets.holds()) co_return;
  _links.tookPageProfile(chat, page->profile);
  if (!origin.empty()) _links.watch(origin);
  // An open overtaken by a later one stops here: the profile and the server to follow are still
  // taken from its answer, but the window belongs to the later open.
  if (!ask.holds()) co_return;
  _area.historyFailed.erase(chat);
  // Pending rows are carried over on a first load. Filling the window from the store adds the
  // `noOlder` entry, so `shownFromStore` is needed to recognise a first load after that. In the
  // other cases the pending rows come from addHeld alone.
  const bool keepPending = !_links.noOlder().contains(chat) || (shownFromStore && !wasDetached);
  // Comes before addHeld, so the sending side knows which of its messages the page confirms before
  // it is asked which ones it still holds.
  _links.acknowledgePage(chat, page->messages);
  std::vector<ChatMessage> window = _withKeptOut(chat, withoutDeleted(chat, page->messages), keptSeq);
  if (keepPending) {
    std::vector<ChatMessage> pending = pendingOf(_links.windows()[chat]);
    window.insert(window.end(), pending.begin(), pending.end());
  }
  _links.addHeld(chat, window);
  // The earlier window is replaced, not merged: older messages come back through older paging.
  _links.windows()[chat] = _inWindowOrder(std::move(window));
  _area.detached.erase(chat);
  // Written from this page alone, because the window now starts where the page starts.
  _links.noOlder()[chat] = !full;
  // A clearing the server took on to do later is done once the newest page holds nothing it covers.
  if (std::optional<int64_t> pending = _links.clearPendingUpTo(chat)) {
    const int64_t upTo = *pending;
    const bool covered = std::any_of(page->messages.begin(), page->messages.end(),
                                     [upTo](const ChatMessage& m) { return m.id <= upTo; });
    // With a clearing up to 80, a page that still holds 78 leaves it waiting, while a page whose
    // lowest id is 81, or an empty page, carries it out on this device.
    if (!covered) _links.clearChatLocal(chat, upTo);
  }
  _links.sawReads(chat, page->read);
  // Handed to the state's tasks rather than awaited, so the open does not wait for the pin bar.
  _life.tasks().add(_pins.loadPinBar(chat));
  _changed();
}

// The caller must have checked that its open still holds the window. A window short of the head
// becomes detached and the held-out messages stay aside; one that reaches the head takes in those
// newer than `keptOutSeq` and ends the detachment.
void HistoryState::_showWindow(int64_t chat, std::vector<ChatMessage> messages, bool hasOlder, bool hasNewer,
                           int64_t keptOutSeq) {
  _links.noOlder()[chat] = !hasOlder;
  if (hasNewer) {
    _links.windows()[chat] = _inWindowOrder(std::move(messages));
    _area.detached[chat] = true;
  } else {
    _links.windows()[chat] = _withKeptOut(chat, std::move(messages), keptOutSeq);
    _area.detached.erase(chat);
  }
  _changed();
}

async::Task<bool> HistoryState::openAround(int64_t chat, int64_t messageId) {
  if (_life.disposed()) co_return true;
  const uint64_t g = _life.generation();
  // One mark is enough here, since forgetWindow raises `historyAsks` too.
  const CounterMark ask = CounterMark::raise(_area.historyAsks, chat);
  const int64_t keptSeq = _area.keptOutSeq;
  if (_links.storeOn()) _links.recorder().usedAt(chat, _clock.wallMs());

  StoreRead read = [this, chat, messageId](std::string home) {
    return _links.store().readAround(chat, std::move(home), messageId);
  };
  std::optional<StoreWindow> stored = co_await _readStore(chat, std::move(read));
  if (!_life.current(g)) co_return true;
  if (stored) {
    const bool holds = std::any_of(stored->messages.begin(), stored->messages.end(), [messageId](const Json& m) {
      return kit::asInt(kit::memberOrNull(m, "id")) == messageId;
    });
    // A stored window is used only if it contains the message asked for; otherwise the server is
    // asked. An overtaken open still answers true, because false is kept for a message the server
    // does not know.
    if (holds) {
      if (ask.holds()) {
        _showWindow(chat, fromStore(chat, *stored), !stored->reachesOldest, !stored->reachesHead, keptSeq);
      }
      co_return true;
    }
  }

  const int64_t stamp = _links.recorder().ask();
  std::string origin = _links.homeOf(chat);
  std::optional<HistoryWindow> window;
  std::exception_ptr failure;
  try {
    std::function<async::Task<HistoryWindow>(Api&)> around = [chat, messageId](Api& api) {
      return ChatsApi::historyAround(api, chat, messageId);
    };
    auto [answer, servedBy] = co_await _routing.routedValue(chat, std::move(around));
    window = std::move(answer);
    origin = servedBy;
  } catch (...) {
    failure = std::current_exception();
    _unask(chat, ask.value());
  }
  if (failure) {
    _links.recorder().settle(stamp);
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      // The message is gone (a pin may still point at it): the caller says so, and the pins are
      // read again.
      if (e.status == 404) {
        // The pin bar is loaded in the background, so the caller gets its answer without waiting
        // for it.
        _life.tasks().add(_pins.loadPinBar(chat));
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
  // The last message of the page is the chat's last message only when the window runs to the head.
  if (!window->hasNewer && !window->messages.empty()) summary.lastMessage = window->messages.back();
  summary.read = window->read;
  write.summary = summary;
  _storePage(chat, origin, g, window->messages, write);
  _links.recorder().settle(stamp);
  if (_life.current(g) && ask.holds()) {
    _links.setBot(window->profile);
    _showWindow(chat, withoutDeleted(chat, window->messages), window->hasOlder, window->hasNewer, keptSeq);
  }
  co_return true;
}

// ---- Screens and hand-over records ---------------------------------------------------------------

std::function<void()> HistoryState::chatOnScreen(int64_t chat, std::function<bool()> isVisible) {
  const uint64_t ticket = ++_area.viewerTickets;
  _area.viewers[chat].emplace_back(ticket, std::move(isVisible));
  std::weak_ptr<int> token = _area.turnToken;
  return [this, chat, ticket, token] {
    // A screen that outlives the session (or the state) has nothing left to unregister.
    if (token.expired()) return;
    auto found = _area.viewers.find(chat);
    if (found == _area.viewers.end()) return;
    std::erase_if(found->second, [ticket](const auto& entry) { return entry.first == ticket; });
    // An empty list is removed because hasOpenChat and anyOnScreen take the presence of the chat's
    // key as an open screen.
    if (found->second.empty()) _area.viewers.erase(found);
  };
}

bool HistoryState::hasOpenChat(int64_t chat) const { return _area.viewers.contains(chat); }

bool HistoryState::isViewing(int64_t chat) const {
  auto found = _area.viewers.find(chat);
  if (found == _area.viewers.end()) return false;
  // Visibility is asked of the screens at this moment, not remembered, so a chat can be open
  // without being viewed.
  return std::any_of(found->second.begin(), found->second.end(), [](const auto& entry) { return entry.second(); });
}

bool HistoryState::anyOnScreen(const std::function<bool(int64_t)>& matches) const {
  return std::any_of(_area.viewers.begin(), _area.viewers.end(),
                     [&matches](const auto& viewer) { return matches(viewer.first); });
}

void HistoryState::jumpWhenOpened(int64_t chat, int64_t messageId) {
  // There is one record for the whole state: a new jump replaces an earlier one, whichever chat
  // that was for.
  _area.jump = Jump{chat, messageId, _clock.monotonicMs()};
}

std::optional<int64_t> HistoryState::takeJump(int64_t chat) {
  // Emptied before the checks, so a jump meant for another chat or grown too old is gone as well.
  std::optional<Jump> jump = std::exchange(_area.jump, std::nullopt);
  if (!jump || jump->chat != chat) return std::nullopt;
  // Exactly 10000 ms is still in time, 10001 ms is not. The monotonic clock keeps a change of the
  // device's time from affecting this.
  if (_clock.monotonicMs() - jump->at > kJumpLifetime.count()) return std::nullopt;
  return jump->message;
}

void HistoryState::dropJump(int64_t chat) {
  if (_area.jump && _area.jump->chat == chat) _area.jump.reset();
}

std::optional<int64_t> HistoryState::takePendingJump(int64_t chat) {
  // Unlike takeJump, a record for another chat stays in place for that chat.
  if (!_area.pendingJump || _area.pendingJump->first != chat) return std::nullopt;
  return std::exchange(_area.pendingJump, std::nullopt)->second;
}

void HistoryState::setPendingJump(int64_t chat, std::optional<int64_t> at) {
  // Any earlier record goes first, even one for another chat, so passing no message drops whatever
  // was there.
  _area.pendingJump.reset();
  if (at) _area.pendingJump = std::make_pair(chat, *at);
}

std::vector<std::string> HistoryState::takeOpenHighlight(int64_t chat) {
  auto highlight = std::exchange(_area.openHighlight, std::nullopt);
  if (!highlight || highlight->first != chat) return {};
  return std::move(highlight->second);
}

// The jump lapses after its lifetime, while the highlight has no time limit and waits until the
// next takeOpenHighlight of any chat or the end of the session.
void HistoryState::openAtMessage(int64_t chat, int64_t messageId, std::vector<std::string> highlight) {
  // The open request comes last: a chat screen already showing the chat takes both records from it.
  _area.openHighlight = std::make_pair(chat, std::move(highlight));
  jumpWhenOpened(chat, messageId);
  _links.requestOpen(chat);
}

}  // namespace plimo
