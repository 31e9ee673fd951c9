// The side of RoomCalls that follows the service: room frames, chat rows, rings, the roster, blocks,
// moderation, and the lookups of the chat screens.

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/api/calls_api.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/rooms/room_calls_call.h"

namespace plimo::rooms {

namespace {

constexpr std::string_view kArea = "rooms";

// Group ids map downwards: group 6 gets a chat id one lower than group 5, so two groups never
// share a chat.
int64_t chatOfGroup(int64_t groupId) { return -groupId - kGroupChatBase; }

}  // namespace

// Picks the handler by the frame's type; a type not listed here is dropped without a word.
void RoomCalls::onFrame(const Json& frame) {
  if (_disposed || !kit::isObject(frame)) return;
  const std::string type = kit::stringOr(frame, "type");
  if (type == "room_state") {
    _onRoomState(frame);
  } else if (type == "room_roster") {
    // A roster can come before the join has set _session. It is kept whole, a later one replacing
    // it, because there is no session yet to compare it with. Once a session is set, a roster that
    // names another one is ignored.
    if (_phase == RoomPhase::joining && !_session) {
      _heldRoster = frame;
    } else if (_session && kit::memberOrNull(frame, "session") == *_session && busy()) {
      _onRoster(frame);
    }
  } else if (type == "room_ring") {
    _onRing(frame);
  } else if (type == "room_ring_stop") {
    _onRingStop(frame);
  }
}

void RoomCalls::_onRoomState(const Json& frame) {
  std::optional<RoomBlock> block = RoomBlock::tryParse(frame);
  if (!block) return;
  if (block->groupId) {
    const int64_t chat = chatOfGroup(*block->groupId);
    // Must run before insert_or_assign: afterwards the chat would always be found and never enter
    // _blockOrder, which the room id lookups walk.
    if (!_blocks.contains(chat)) _blockOrder.push_back(chat);
    _blocks.insert_or_assign(chat, *block);
    if (_chatId == chat) {
      // A room id already chosen is kept, while the title follows the newest block. The start time
      // is replaced only when the block has one, so a block without it does not wipe the known
      // start.
      if (!_forcedRoomId) _forcedRoomId = block->roomId;
      _ringTitle = block->title;
      if (block->startedAt) _startedAt = block->startedAt;
    }
  }
  // The room of this call now reports another session, or none, so the joined one is over. With
  // _session "a" and a block without a session the two differ and the call ends; with "a" in both
  // it goes on. The phase checks keep a finished call from being ended again.
  if (_forcedRoomId == block->roomId && _session && block->session != _session && _phase != RoomPhase::ended &&
      _phase != RoomPhase::idle) {
    _spawn(_end(RoomPhase::ended, RoomEndReason::ended, std::nullopt));
  }
  _stopRingFor(*block);
  _notify();
}

// Replaces the roster and the public keys as a whole, so a member missing from the frame is gone.
// Entries that do not parse are skipped, and of two entries with one identity the first counts.
void RoomCalls::_onRoster(const Json& frame) {
  const Json& members = kit::memberOrNull(frame, "members");
  if (!members.is_array()) return;
  std::vector<RoomMember> roster;
  std::map<std::string, std::string> keys;
  std::set<std::string> seen;
  for (const Json& entry : members) {
    std::optional<RoomMember> member = RoomMember::tryParse(entry);
    if (!member || !seen.insert(member->identity).second) continue;
    if (std::optional<std::string> key = kit::asString(kit::memberOrNull(entry, "public_key"))) {
      // Compared with the keys of the previous roster, which is why _publicKeys is replaced only
      // after the loop. A member without an earlier key there raises no notice.
      auto before = _publicKeys.find(member->identity);
      if (before != _publicKeys.end() && before->second != *key) _keyChangedName = member->name;
      keys[member->identity] = *key;
    }
    roster.push_back(std::move(*member));
  }
  _roster = std::move(roster);
  _publicKeys = std::move(keys);
  // Needs the new roster in place. The result can be ignored because listeners are notified below
  // in any case.
  _applyBlocks();
  // _applyBlocks() touches only members whose block state changed, so somebody who joins during a
  // hold would be heard. Everyone but the own identity is therefore silenced again.
  if (_held && _call && _call->media) {
    for (const RoomMember& member : _roster) {
      if (member.identity != _identity) _spawn(_call->media->setSilenced(member.identity, true));
    }
  }
  _notify();
}

// Brings _silencedBlocked into line with the block check for the members of the roster, and
// returns whether anything changed. Lifting a block during a hold leaves the member silent, since
// the hold asks for silence too.
bool RoomCalls::_applyBlocks() {
  bool changed = false;
  for (const RoomMember& member : _roster) {
    if (member.identity == _identity) continue;
    bool blocked = false;
    try {
      blocked = _deps.isBlocked && _deps.isBlocked(member.id);
    } catch (const std::exception& e) {
      logError(kArea, e);
    }
    // Only a change goes further: blocked and already in the set, or neither, needs no call to the
    // media side.
    if (blocked == _silencedBlocked.contains(member.identity)) continue;
    if (blocked) {
      _silencedBlocked.insert(member.identity);
    } else {
      _silencedBlocked.erase(member.identity);
    }
    // Only this device stops playing them; nothing goes to the server.
    if (_call && _call->media) _spawn(_call->media->setSilenced(member.identity, _held || blocked));
    changed = true;
  }
  return changed;
}

// Listeners hear of it only when somebody's block state really changed.
void RoomCalls::blocksChanged() {
  if (!_disposed && _applyBlocks()) _notify();
}

// Takes the room state from the group rows of the chat list; other chats are passed over.
// Listeners are told once after the whole list, not per row.
void RoomCalls::onChats(const std::vector<ChatSummary>& chats) {
  if (_disposed) return;
  bool stored = false;
  for (const ChatSummary& chat : chats) {
    if (!chat.info.isGroup) continue;
    const int64_t id = chat.info.id;
    _chatTitles[id] = chat.info.name();
    std::optional<RoomBlock> block = chat.room;
    // A row without a room does not erase a known one: its block stays with no session and no
    // people, so its room id can still be looked up but it no longer counts as live. A chat that
    // never had a block is skipped.
    if (!block) {
      auto known = _blocks.find(id);
      if (known == _blocks.end()) continue;
      block = known->second;
      block->session.reset();
      block->people = 0;
    }
    if (!_blocks.contains(id)) _blockOrder.push_back(id);
    _blocks.insert_or_assign(id, *block);
    // A block whose session was just cleared also ends a ring for that room, because no session
    // differs from the ringing one.
    _stopRingFor(*block);
    stored = true;
  }
  if (stored) _notify();
}

// Rings.

void RoomCalls::_onRing(const Json& frame) {
  // One ring at a time: a ring that comes during a call or another ring is dropped, not queued.
  if (busy() || _ring) return;
  try {
    // A check that throws counts as busy, so the ring is dropped rather than shown over another
    // call.
    if (_deps.otherCallBusy && _deps.otherCallBusy()) return;
  } catch (const std::exception& e) {
    logError(kArea, e);
    return;
  }
  // The same instant serves the parser and the timer. A ring that expires 30 seconds after it
  // gives the timer 30 seconds.
  const Instant now{std::chrono::milliseconds(_deps.clock->wallMs())};
  std::optional<RoomRing> ring = RoomRing::tryParse(frame, now);
  if (!ring) return;
  _ring = *ring;
  const auto left = std::chrono::duration_cast<async::Millis>(ring->expiresAt - now);
  _ringTimer.start(left, [this] {
    _clearRing();
    _notify();
  });
  _notify();
}

void RoomCalls::_onRingStop(const Json& frame) {
  // A stop for another session leaves the current ring alone.
  if (!_ring || kit::memberOrNull(frame, "session") != _ring->session) return;
  // The reason only matters to a platform call interface, which Linux does not have.
  _clearRing();
  _notify();
}

// The timer stops together with the ring; left running, it would later clear a newer ring too
// early.
void RoomCalls::_clearRing() {
  _ringTimer.stop();
  _ring.reset();
}

// A block that still shows the ringing session changes nothing; another session or none in the
// same room ends the ring.
void RoomCalls::_stopRingFor(const RoomBlock& block) {
  if (_ring && _ring->roomId == block.roomId && block.session != _ring->session) _clearRing();
}

// Failures of the join end here in the log, so whoever awaits this never sees them.
async::Task<void> RoomCalls::acceptRing(bool fromNative) {
  try {
    co_await _acceptRing(fromNative);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
}

// _accepting covers the wait for the join, so a second tap does not start another. During a call
// it only brings the screen back.
async::Task<void> RoomCalls::_acceptRing(bool) {
  if (_disposed || !_ring || _accepting) co_return;
  if (busy()) {
    showScreen();
    co_return;
  }
  std::weak_ptr<bool> alive = _alive;
  _accepting = true;
  // Copied because _ring can be cleared by a frame or its timer while the join is awaited.
  const RoomRing ring = *_ring;
  // Stays empty when no block has this room; the join then has only the room id and the title to
  // go by.
  std::optional<int64_t> chat;
  for (int64_t id : _blockOrder) {
    auto block = _blocks.find(id);
    if (block != _blocks.end() && block->second.roomId == ring.roomId) chat = id;
  }
  // The failure is kept so that _accepting is reset on success and on failure alike. Before that
  // the controller may have been destroyed, so the alive check comes ahead of any member.
  std::exception_ptr failure;
  try {
    co_await _requestJoin(chat, ring.roomId, ring.title);
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  _accepting = false;
  if (failure) std::rethrow_exception(failure);
}

void RoomCalls::declineRing() {
  if (_disposed || !_ring) return;
  // Taken before _clearRing() empties _ring.
  const std::string roomId = _ring->roomId;
  _clearRing();
  _notify();
  // The lambda captures nothing and gets its values as parameters: parameters live in the
  // coroutine's frame, while captures would go with the temporary lambda at the first suspension.
  _spawn([](Api* api, std::string room) -> async::Task<void> {
    try {
      co_await CallsApi::declineGroupCall(*api, room);
    } catch (const std::exception& e) {
      // The ring is gone on this device already.
      logError(kArea, e);
    }
  }(_deps.api, roomId));
}

// Moderation.

async::Task<void> RoomCalls::muteMember(std::string identity) { return _manage("mute", std::move(identity)); }

async::Task<void> RoomCalls::removeMember(std::string identity) { return _manage("remove", std::move(identity)); }

// Works only on the room of the running call; otherwise the task fails with "no_session" before
// any request.
async::Task<void> RoomCalls::_manage(std::string action, std::string identity) {
  if (!_forcedRoomId || !busy()) throw ApiException(409, "", std::nullopt, false, false, "no_session");
  co_await CallsApi::manageCallRoom(*_deps.api, *_forcedRoomId, std::move(action), std::move(identity));
}

// Lookups and the screen.

std::vector<RoomPerson> RoomCalls::people() const {
  std::vector<RoomMember> members = _roster;
  // Until the roster lists this user, an entry with only the identity is added at the end, so the
  // own person is present as soon as the identity is known.
  if (_identity && std::none_of(members.begin(), members.end(), [&](const RoomMember& m) { return m.identity == *_identity; })) {
    RoomMember own;
    own.identity = *_identity;
    members.push_back(own);
  }
  std::vector<RoomPerson> people;
  for (const RoomMember& member : members) {
    RoomPerson person;
    person.identity = member.identity;
    person.id = member.id;
    person.name = member.name;
    person.avatar = member.avatar;
    person.me = member.identity == _identity;
    if (person.me) {
      // The own person shows as muted with the microphone on as long as the key is not ready.
      person.muted = !_micOn || !_keyReady;
    } else {
      auto muted = _remoteMuted.find(member.identity);
      // Somebody whose microphone state is not known yet counts as muted.
      person.muted = muted == _remoteMuted.end() || muted->second;
    }
    person.speaking = _speakers.contains(member.identity);
    person.blocked = _silencedBlocked.contains(member.identity);
    people.push_back(std::move(person));
  }
  return people;
}

bool RoomCalls::iAmKeeper() const {
  return _identity && std::any_of(_roster.begin(), _roster.end(),
                                  [&](const RoomMember& m) { return m.identity == *_identity && m.keeper; });
}

std::optional<RoomBlock> RoomCalls::roomOfChat(int64_t chatId) const {
  auto found = _blocks.find(chatId);
  if (found == _blocks.end()) return std::nullopt;
  return found->second;
}

// Walks the chats in the order they were first seen, so the first chat wins if two hold the same
// room id.
std::optional<RoomBlock> RoomCalls::roomOfId(const std::string& roomId) const {
  for (int64_t id : _blockOrder) {
    auto block = _blocks.find(id);
    if (block != _blocks.end() && block->second.roomId == roomId) return block->second;
  }
  return std::nullopt;
}

// Blocks stay in the map after their session ends, so a live room is told by its session, not by
// its presence.
bool RoomCalls::hasLiveRooms() const {
  return std::any_of(_blocks.begin(), _blocks.end(), [](const auto& entry) { return entry.second.session.has_value(); });
}

// A line that names an older room of the chat does not join, nor does one whose room has no
// session now.
bool roomLineJoins(const RoomCalls& calls, int64_t chatId, const std::string& roomId) {
  std::optional<RoomBlock> block = calls.roomOfChat(chatId);
  return block && block->roomId == roomId && block->session.has_value();
}

void RoomCalls::showScreen() {
  if (_disposed || !_minimized) return;
  _minimized = false;
  _notify();
}

void RoomCalls::minimize() {
  if (_disposed || _minimized) return;
  _minimized = true;
  _notify();
}

}  // namespace plimo::rooms
