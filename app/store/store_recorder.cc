/*
 * Turns changes to chats into queued operations, which take() hands over as one batch. One
 * counter, _seq, numbers operations, fences, clamps and asks alike, so comparing two numbers tells
 * which came first. A caller gets a number from ask() before a request, checks it with mayWrite()
 * when the answer comes, records the result and then calls settle(). _mirror holds the home of
 * each chat, and a change to a single message that comes from another home is recorded as a touch
 * instead of as data.
 */
#include "app/store/store_recorder.h"

#include <algorithm>

#include "app/kit/log.h"
#include "app/store/store_message_check.h"

namespace plimo {

namespace {

bool isGroup(int64_t chat) { return chat < 0; }

}  // namespace

StoreRecorder::StoreRecorder(MarksOf marksOf, Changed changed)
    : _marksOf(std::move(marksOf)), _changed(std::move(changed)) {}

// ---- Mirror and state ----------------------------------------------------------------------------

void StoreRecorder::load(const std::vector<StoreChat>& chats) {
  _mirror.clear();
  _liveHeads.clear();
  for (const StoreChat& chat : chats) {
    _mirror[chat.chat] = chat.home;
    if (chat.headLive) _liveHeads.insert(chat.chat);
  }
}

void StoreRecorder::reset() {
  // Raised, not set to 0, so that a late settle() of an ask from before the reset cannot match a
  // new one. With an ask at 7, the next ask gets at least 8.
  ++_seq;
  _loading = false;
  _queue.clear();
  _mirror.clear();
  _liveHeads.clear();
  _chatFences.clear();
  _homeFences.clear();
  _clamps.clear();
  _clearFence = 0;
  _fencedMarks.clear();
  _holds.clear();
  _asks.clear();
  _lastHomes.reset();
}

std::optional<std::string> StoreRecorder::storeHome(int64_t chat) const {
  auto it = _mirror.find(chat);
  if (it == _mirror.end()) return std::nullopt;
  return it->second;
}

bool StoreRecorder::headLive(int64_t chat) const { return _liveHeads.contains(chat); }

// ---- Internals -----------------------------------------------------------------------------------

void StoreRecorder::queue(StoreOp op) {
  // Queued before _changed runs, so a callback that calls take() finds the operation.
  _queue.push_back(std::move(op));
  pruneFences();
  if (_changed) _changed();
}

// Shuts out answers to requests asked before this moment. With an ask at 5 the fence becomes 6 and
// 5 < 6 is refused; an ask made afterwards gets 6 or more and passes. The number returned also
// stamps the caller's operation.
int64_t StoreRecorder::fence(int64_t chat) {
  _chatFences[chat] = ++_seq;
  _liveHeads.erase(chat);
  return _seq;
}

std::optional<int64_t> StoreRecorder::lowWater() const {
  if (_asks.empty()) return std::nullopt;
  // Relies on _asks iterating in ascending order, so that the first key is the oldest open ask.
  return _asks.begin()->first;
}

// A fence matters only while an ask older than it is open. With asks at 5 and 9, a fence at 6
// stays; once 5 is settled the floor is 9 and the fence goes. With no open asks the floor is _seq
// itself.
void StoreRecorder::pruneFences() {
  const int64_t floor = lowWater().value_or(_seq);
  std::erase_if(_chatFences, [&](const auto& e) { return e.second < floor; });
  std::erase_if(_homeFences, [&](const auto& e) { return e.second < floor; });
  std::erase_if(_clamps, [&](const auto& e) { return e.second < floor; });
  if (_clearFence < floor) _clearFence = 0;
}

// Decides whether the caller may queue its own operation. An unknown chat takes the given home and
// gets a row first, with a lower number than the caller's operation. A chat of another home gets
// only a touch, and the caller must queue nothing more.
bool StoreRecorder::source(int64_t chat, const std::string& home, int64_t id, TouchKind kind, int64_t sortDate) {
  auto it = _mirror.find(chat);
  if (it == _mirror.end()) {
    _mirror[chat] = home;
    queue(ChatRowOp{++_seq, chat, home, std::nullopt, sortDate});
    return true;
  }
  if (it->second == home) return true;
  queue(TouchOp{++_seq, chat, id, home, kind});
  return false;
}

// ---- Recording -------------------------------------------------------------------------------------

void StoreRecorder::homes(const ChatHomes& map) {
  if (_lastHomes == map) return;
  // Remembered so that an unchanged map is not queued again.
  _lastHomes = map;
  queue(HomesOp{++_seq, map});
}

void StoreRecorder::chatRow(int64_t chat, int64_t sortDate, const std::optional<Json>& summary,
                            const std::optional<std::string>& home) {
  if (_loading) return;
  auto it = _mirror.find(chat);
  if (it == _mirror.end()) {
    // Without a home an unknown chat cannot be placed, so the row is dropped. For a known chat the
    // home may be left out, but a different one is refused.
    if (!home) return;
    _mirror[chat] = *home;
  } else if (home && *home != it->second) {
    return;
  }
  queue(ChatRowOp{++_seq, chat, home, summary, sortDate});
}

void StoreRecorder::usedAt(int64_t chat, int64_t time) {
  if (_loading || !_mirror.contains(chat)) return;
  queue(UsedAtOp{++_seq, chat, time});
}

void StoreRecorder::put(int64_t chat, const std::string& home, const Json& message, int64_t sortDate) {
  // Checked before source(), so a refused message changes neither the mirror nor the queue.
  if (!isValidStoreMessage(message)) {
    logLine("store record", "refused a malformed message");
    return;
  }
  // Both dereferences rely on the check above, which guarantees an integer id.
  const int64_t id = *kit::asInt(*kit::member(message, "id"));
  if (source(chat, home, id, TouchKind::blind, sortDate)) queue(PutOp{++_seq, chat, home, message});
}

void StoreRecorder::deleteMessage(int64_t chat, const std::string& home, int64_t id) {
  if (source(chat, home, id, TouchKind::gone)) queue(DeleteOp{++_seq, chat, id, home});
}

void StoreRecorder::reaction(int64_t chat, const std::string& home, int64_t id,
                             const std::optional<std::string>& reaction) {
  if (source(chat, home, id, TouchKind::blind)) queue(ReactionOp{++_seq, chat, id, home, reaction});
}

void StoreRecorder::voiceListened(int64_t chat, const std::string& home, int64_t id) {
  if (source(chat, home, id, TouchKind::blind)) queue(VoiceListenedOp{++_seq, chat, id, home});
}

void StoreRecorder::filesGone(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  queue(FilesGoneOp{++_seq, ids});
}

void StoreRecorder::block(const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  queue(BlockOp{++_seq, ids});
}

void StoreRecorder::unblockAllGroups() {
  // The ids are copied first because queue() runs _changed, and a callback that altered _mirror
  // would break a loop over it.
  std::vector<int64_t> groups;
  for (const auto& [chat, home] : _mirror) {
    if (isGroup(chat)) groups.push_back(chat);
  }
  for (int64_t chat : groups) {
    const int64_t seq = fence(chat);
    queue(WipeChatOp{seq, chat, false});
  }
}

void StoreRecorder::wipeChat(int64_t chat, bool secure) {
  const int64_t seq = fence(chat);
  queue(WipeChatOp{seq, chat, secure});
}

void StoreRecorder::dropChat(int64_t chat) {
  const int64_t seq = fence(chat);
  // Unlike a wipe, this forgets the home, so the next write may bring the chat back under any
  // home.
  _mirror.erase(chat);
  queue(DropChatOp{seq, chat});
}

void StoreRecorder::tooLong(int64_t chat, const std::string& home, bool known, const std::vector<int64_t>& stale) {
  if (!known) {
    wipeChat(chat);
    return;
  }
  // A clamp is weaker than a fence: mayWrite() ignores it, so a page asked for earlier can still
  // be recorded, but page() no longer treats it as live.
  _clamps[chat] = ++_seq;
  _liveHeads.erase(chat);
  queue(TooLongOp{_seq, chat, home, stale});
}

// Returns false and queues nothing when the home is already the mirrored one. Otherwise earlier
// asks are fenced off before the chat takes its new home.
bool StoreRecorder::confirmHome(int64_t chat, const std::string& home) {
  if (auto it = _mirror.find(chat); it != _mirror.end() && it->second == home) return false;
  const int64_t seq = fence(chat);
  _mirror[chat] = home;
  queue(RehomeOp{seq, chat, home});
  return true;
}

void StoreRecorder::dropHome(const std::string& origin, const std::optional<StoreMark>& mark) {
  // One fence covers all chats of the home, since mayWrite() finds it through the chat's mirrored
  // home. The mirror entries stay for that lookup.
  _homeFences[origin] = ++_seq;
  _fencedMarks[origin] = mark;
  for (const auto& [chat, home] : _mirror) {
    if (home == origin) _liveHeads.erase(chat);
  }
  queue(DropHomeOp{_seq, origin});
}

void StoreRecorder::clampHome(const std::string& origin, const std::vector<int64_t>& chats) {
  // The given chats add nothing: only chats the mirror holds on that server can claim a live head.
  (void)chats;
  const int64_t seq = ++_seq;
  for (const auto& [chat, home] : _mirror) {
    if (home != origin) continue;
    _clamps[chat] = seq;
    _liveHeads.erase(chat);
  }
  queue(ClampHomeOp{seq, origin});
}

void StoreRecorder::page(const StorePage& page) {
  for (const Json& message : page.messages) {
    if (!isValidStoreMessage(message)) {
      // One bad message makes the page unable to prove its range; the server is asked again later.
      logLine("store record", "refused a page with a malformed message");
      return;
    }
  }
  if (!_mirror.contains(page.chat)) _mirror[page.chat] = page.home;
  // A page loses its live claim if the chat was clamped after the page was asked for.
  const bool live = page.live && !clampedSince(page.chat, page.askedAt);
  // A newest page reaches the head by its kind; an around or newer page does so only when nothing
  // newer follows it.
  if (live && (page.kind == PageKind::newest ||
               ((page.kind == PageKind::around || page.kind == PageKind::newer) && !page.hasNewer))) {
    _liveHeads.insert(page.chat);
  }
  PageOp op;
  op.seq = ++_seq;
  op.chat = page.chat;
  op.askedAt = page.askedAt;
  op.home = page.home;
  op.kind = page.kind;
  op.messages = page.messages;
  op.before = page.before;
  op.after = page.after;
  op.hasOlder = page.hasOlder;
  op.hasNewer = page.hasNewer;
  op.live = live;
  op.usedNow = page.usedNow;
  op.summary = page.summary;
  op.sortDate = page.sortDate;
  queue(std::move(op));
}

// ---- Fences and reads --------------------------------------------------------------------------

int64_t StoreRecorder::ask() {
  // Does not raise _seq, so several asks can share a number; the count keeps it open until the
  // last of them is settled.
  ++_asks[_seq];
  return _seq;
}

void StoreRecorder::settle(int64_t askedAt) {
  if (auto it = _asks.find(askedAt); it != _asks.end() && --it->second <= 0) _asks.erase(it);
  pruneFences();
}

// An answer must be no older than the fence of its chat, of the chat's home and of the last
// clearing. A _clearFence of 0 holds nothing back.
bool StoreRecorder::mayWrite(int64_t chat, int64_t askedAt) const {
  if (auto f = _chatFences.find(chat); f != _chatFences.end() && askedAt < f->second) return false;
  if (auto home = _mirror.find(chat); home != _mirror.end()) {
    if (auto f = _homeFences.find(home->second); f != _homeFences.end() && askedAt < f->second) return false;
  }
  return askedAt >= _clearFence;
}

bool StoreRecorder::clampedSince(int64_t chat, int64_t askedAt) const {
  auto it = _clamps.find(chat);
  return it != _clamps.end() && askedAt < it->second;
}

void StoreRecorder::fenceChat(int64_t chat) { fence(chat); }

void StoreRecorder::clearAll() {
  // One number fences every chat, known or not. No operation is queued, and the mirror is kept.
  _clearFence = ++_seq;
  _liveHeads.clear();
  pruneFences();
}

void StoreRecorder::emptied() {
  _mirror.clear();
  // Lets the next homes() queue its map even if it equals the last one.
  _lastHomes.reset();
  clearAll();
}

// ---- Marks -------------------------------------------------------------------------------------------

void StoreRecorder::hold(const std::string& origin, Holder holder) {
  auto& holders = _holds[origin];
  if (std::find(holders.begin(), holders.end(), holder) == holders.end()) holders.push_back(holder);
}

void StoreRecorder::release(const std::string& origin, Holder holder) {
  auto it = _holds.find(origin);
  if (it == _holds.end()) return;
  std::erase(it->second, holder);
  if (it->second.empty()) _holds.erase(it);
}

// Hands over the holders and ends their holds together, so take() can include the origin's mark
// again.
std::vector<StoreRecorder::Holder> StoreRecorder::tookMark(const std::string& origin) {
  auto it = _holds.find(origin);
  if (it == _holds.end()) return {};
  std::vector<Holder> holders = std::move(it->second);
  _holds.erase(it);
  return holders;
}

std::optional<StoreMark> StoreRecorder::fencedMark(const std::string& origin) const {
  auto it = _fencedMarks.find(origin);
  if (it == _fencedMarks.end()) return std::nullopt;
  // None can also mean that the home was dropped without a mark.
  return it->second;
}

// ---- Flush -------------------------------------------------------------------------------------------

std::optional<StoreBatch> StoreRecorder::take(int64_t generation) {
  pruneFences();
  // Marks alone do not make a batch; they wait for the next operation.
  if (_queue.empty()) return std::nullopt;
  StoreBatch batch;
  batch.generation = generation;
  if (_marksOf) {
    for (auto& [origin, mark] : _marksOf()) {
      if (!mark) continue;
      // An origin that is still held sends its operations without its mark.
      if (auto held = _holds.find(origin); held != _holds.end() && !held->second.empty()) continue;
      batch.marks[origin] = *mark;
    }
  }
  batch.ops = std::move(_queue);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  _queue.clear();
  batch.lowWater = lowWater();
  return batch;
}

}  // namespace plimo
