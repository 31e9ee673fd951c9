// Calls and rooms: relay (TURN) credentials, call quality reports, the call history with its missed
// counts, the group call rooms (start with its rings, join, moderate through the media server,
// decline, participants leaving as the media server tells), and the relay of one-to-one call
// frames between live sockets.
#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/call_relay.h"
#include "tools/dev_service/room_key_relay.h"
#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/media_control.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/service_config.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"

namespace plimo::dev {
namespace {

constexpr int64_t kTurnTtl = 600;
constexpr int64_t kMaxHistoryPage = 100;
// How long a room's start rings the other members.
constexpr int64_t kRingSeconds = 45;

struct CallEntry {
  std::string id;
  int64_t peer = 0;
  bool incoming = false;
  std::string outcome;
  double startedAt = 0;
  int64_t duration = 0;
  bool missed = false;
  bool video = false;
};

struct RoomEntry {
  std::string id;  // the session id
  std::string roomId;
  std::string title;
  int64_t groupId = 0;
  bool missed = false;
  std::optional<double> startedAt;  // none: the entry is listed without a time
  int64_t duration = 0;
  int64_t people = 0;
};

struct AccountCalls {
  bool seeded = false;
  std::vector<CallEntry> calls;
  std::vector<RoomEntry> rooms;
  int64_t missed = 0;
  int64_t roomMissed = 0;
};

struct Room {
  std::string roomId;
  std::string session;
  int64_t chat = 0;  // the model's chat key
  int64_t groupId = 0;
  double startedAt = 0;
  int64_t starter = 0;  // the account that started it
  std::map<std::string, int64_t> people;  // identity → account
};

struct CallsState {
  std::map<int64_t, AccountCalls> accounts;
  std::map<std::string, Room> rooms;  // by room id
  // Join answers left whose "identity" is not the token's (the mismatch case of the clients).
  int mismatches = 0;
};

std::string hex(size_t bytes) { return randomHex(bytes); }

AccountCalls& callsOf(Services& s, int64_t account) {
  AccountCalls& calls = s.model.extra<CallsState>().accounts[account];
  if (calls.seeded) return calls;
  calls.seeded = true;
  if (!s.config.demo) return calls;
  // The demo world starts with a short history: a missed call from the first person, an answered
  // call to the second.
  double now = nowSeconds();
  int n = 0;
  for (const Chat* chat : s.model.chatsOf(account)) {
    if (chat->kind != ChatKind::person || n >= 2) continue;
    int64_t peer = s.model.visibleChatId(*chat, account);
    bool first = n++ == 0;
    calls.calls.push_back(CallEntry{hex(16), peer, first, first ? "missed" : "answered", now - 3600.0 * n,
                                    first ? 0 : 184, first});
    if (first) ++calls.missed;
  }
  std::reverse(calls.calls.begin(), calls.calls.end());
  return calls;
}

Json peerJson(Services& s, int64_t peer) {
  const Account* account = s.model.account(peer);
  if (account == nullptr) return Json{{"id", peer}, {"username", ""}, {"name", ""}, {"avatar", ""}};
  return Json{{"id", account->id}, {"username", account->username}, {"name", account->name}, {"avatar", account->avatar}};
}

// The password a relay with `secret` (coturn's "static-auth-secret") expects for `user`.
std::string turnPassword(const std::string& secret, const std::string& user) {
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(secret.data()), secret.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(user.data()), static_cast<gssize>(user.size()));
  guint8 digest[20];
  gsize length = sizeof digest;
  g_hmac_get_digest(hmac, digest, &length);
  g_hmac_unref(hmac);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out = encoded;
  g_free(encoded);
  return out;
}

Reply turn(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  int64_t expires = nowMs() / 1000 + kTurnTtl;
  std::string user = std::to_string(expires) + ":" + std::to_string(caller.accountId);
  const bool real = !s.settings.turnSecret.empty();
  Json urls = Json::array();
  if (real && !s.settings.turnUrls.empty()) {
    for (const std::string& url : s.settings.turnUrls) urls.push_back(url);
  } else {
    urls = Json::array({"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=tcp"});
  }
  return Reply::ok(Json{{"ice_servers", Json::array({Json{{"urls", urls},
                                                          {"username", user},
                                                          {"credential", real ? turnPassword(s.settings.turnSecret, user)
                                                                              : hex(16)}}})},
                        {"ttl", kTurnTtl},
                        {"expires_at", expires}});
}

// A relayed call that ended: an entry in both histories (the callee's counts as missed when the
// caller gave up or the ring ran out) and a message in their chat that records the call, which each
// side reads from its own end.
void recordEndedCall(Services& s, const CallRelay::Ended& ended) {
  const bool answered = ended.answeredAt > 0;
  const int64_t duration = answered ? static_cast<int64_t>(std::max(0.0, ended.endedAt - ended.answeredAt)) : 0;
  std::string calleeOutcome = "failed";
  std::string callerOutcome = "failed";
  if (answered) {
    calleeOutcome = callerOutcome = "answered";
  } else if (ended.reason == "cancel") {
    calleeOutcome = "missed";
    callerOutcome = "cancelled";
  } else if (ended.reason == "timeout") {
    calleeOutcome = callerOutcome = "missed";
  } else if (ended.reason == "decline") {
    calleeOutcome = callerOutcome = "declined";
  } else if (ended.reason == "busy") {
    calleeOutcome = callerOutcome = "busy";
  }
  const double started = ended.startedAt;
  AccountCalls& caller = callsOf(s, ended.caller);
  caller.calls.push_back(CallEntry{ended.id, ended.callee, false, callerOutcome, started, duration, false});
  AccountCalls& callee = callsOf(s, ended.callee);
  const bool missed = calleeOutcome == "missed";
  callee.calls.push_back(CallEntry{ended.id, ended.caller, true, calleeOutcome, started, duration, missed});
  if (missed) ++callee.missed;
  MessageOptions options;
  options.extra = Json{{"call", Json{{"id", ended.id},
                                     {"video", false},
                                     {"outcome", calleeOutcome},
                                     {"duration", duration},
                                     {"caller", ended.caller},
                                     {"caller_outcome", callerOutcome}}}};
  Chat& chat = s.model.personChat(ended.caller, ended.callee);
  s.model.addMessage(chat.id, ended.caller, "", options);
}

Reply report(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Json body = request.body.empty() ? Json::object() : request.jsonObject();
  if (body.contains("rating")) {
    std::optional<int64_t> rating = optionalInt(body, "rating");
    if (!rating || *rating < 1 || *rating > 5) throw HttpError(400, "Điểm đánh giá không hợp lệ.", "bad_rating");
  }
  const std::string& id = request.params["call"];
  const AccountCalls& calls = callsOf(s, caller.accountId);
  bool known = std::any_of(calls.calls.begin(), calls.calls.end(), [&](const CallEntry& c) { return c.id == id; });
  if (!known) throw HttpError(404, "Không tìm thấy cuộc gọi.", "call_not_found");
  return Reply::ok(Json{{"ok", true}});
}

Reply history(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  AccountCalls& calls = callsOf(s, caller.accountId);
  auto number = [&](const char* key) -> std::optional<int64_t> {
    auto found = request.query.find(key);
    if (found == request.query.end()) return std::nullopt;
    std::optional<int64_t> value = parseInt64(found->second);
    if (!value) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    return value;
  };
  int64_t limit = std::clamp<int64_t>(number("limit").value_or(30), 1, kMaxHistoryPage);
  std::optional<int64_t> before = number("before");
  std::string beforeId = request.query.count("before_id") ? request.query["before_id"] : "";
  // Newest first, and the later of two calls started within one clock reading first; a page
  // continues after the entry (before, before_id).
  std::vector<const CallEntry*> ordered;
  for (auto call = calls.calls.rbegin(); call != calls.calls.rend(); ++call) ordered.push_back(&*call);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const CallEntry* a, const CallEntry* b) { return a->startedAt > b->startedAt; });
  Json list = Json::array();
  bool past = !before;
  for (const CallEntry* call : ordered) {
    if (!past) {
      int64_t at = static_cast<int64_t>(call->startedAt);
      if (at > *before) continue;
      if (at == *before) {
        // Within the cursor's second, the entries up to the cursor's own were on earlier pages.
        if (!beforeId.empty() && call->id == beforeId) past = true;
        continue;
      }
      past = true;
    }
    if (static_cast<int64_t>(list.size()) >= limit) break;
    list.push_back(Json{{"id", call->id},
                        {"peer", peerJson(s, call->peer)},
                        {"direction", call->incoming ? "in" : "out"},
                        {"video", call->video},
                        {"outcome", call->outcome},
                        {"started_at", call->startedAt},
                        {"duration", call->duration}});
  }
  Json rooms = Json::array();
  if (!before) {
    for (auto it = calls.rooms.rbegin(); it != calls.rooms.rend(); ++it) {
      Json room{{"id", it->id},
                {"room_id", it->roomId},
                {"title", it->title},
                {"group_id", it->groupId},
                {"missed", it->missed},
                {"duration", it->duration},
                {"people", it->people},
                {"direction", "in"},
                {"outcome", it->missed ? "missed" : "answered"}};
      if (it->startedAt) room["started_at"] = *it->startedAt;
      rooms.push_back(std::move(room));
    }
  }
  return Reply::ok(Json{{"calls", list}, {"missed", calls.missed}, {"room_missed", calls.roomMissed}, {"rooms", rooms}});
}

Reply seen(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  AccountCalls& calls = callsOf(s, caller.accountId);
  calls.missed = 0;
  calls.roomMissed = 0;
  return Reply::ok(Json{{"ok", true}});
}

Reply clear(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  AccountCalls& calls = callsOf(s, caller.accountId);
  calls.calls.clear();
  calls.rooms.clear();
  calls.missed = 0;
  calls.roomMissed = 0;
  return Reply::ok(Json{{"missed", 0}});
}

Reply deleteOne(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  AccountCalls& calls = callsOf(s, caller.accountId);
  const std::string& id = request.params["call"];
  size_t before = calls.calls.size() + calls.rooms.size();
  std::erase_if(calls.calls, [&](const CallEntry& c) { return c.id == id; });
  std::erase_if(calls.rooms, [&](const RoomEntry& r) { return r.id == id; });
  if (before == calls.calls.size() + calls.rooms.size()) throw HttpError(404, "Không tìm thấy cuộc gọi.", "call_not_found");
  int64_t missed = 0;
  for (const CallEntry& call : calls.calls) missed += call.missed;
  calls.missed = std::min(calls.missed, missed);
  return Reply::ok(Json{{"missed", calls.missed}});
}

// A media token whose "sub" claim is the participant identity (not signed: nothing checks it here).
std::string joinToken(const std::string& identity, const std::string& room) {
  auto part = [](const Json& json) {
    std::string text = dumpJson(json);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string out = encoded;
    g_free(encoded);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    out.erase(std::remove(out.begin(), out.end(), '='), out.end());
    return out;
  };
  return part(Json{{"alg", "none"}, {"typ", "JWT"}}) + "." +
         part(Json{{"sub", identity}, {"video", Json{{"room", room}}}, {"exp", nowMs() / 1000 + 3600}}) + ".";
}

Json joinAnswer(Services& s, Room& room, int64_t account, bool creator, const std::string& publicKey) {
  int64_t before = static_cast<int64_t>(room.people.size());
  std::string identity = "p_" + hex(8);
  room.people[identity] = account;
  // The room's key relay hears of the device on the account's newest live socket.
  if (std::vector<int64_t> sockets = s.sockets.socketsOf(account); !sockets.empty()) {
    const Account* who = s.model.account(account);
    s.model.extra<RoomKeyRelay>().admit(sockets.back(), room.session, identity, publicKey, account,
                                        who != nullptr ? who->name : "");
  }
  if (!creator) {
    // Whoever joins has not missed the room, and the account's other devices stop ringing.
    AccountCalls& calls = callsOf(s, account);
    for (RoomEntry& entry : calls.rooms) {
      if (entry.id != room.session || !entry.missed) continue;
      entry.missed = false;
      calls.roomMissed = std::max<int64_t>(0, calls.roomMissed - 1);
    }
    s.sockets.sendText(account, dumpJson(Json{{"type", "room_ring_stop"}, {"session", room.session},
                                              {"reason", "answered_elsewhere"}}));
  }
  CallsState& state = s.model.extra<CallsState>();
  std::string told = identity;
  if (state.mismatches > 0) {
    --state.mismatches;
    told = "p_" + hex(8);
  }
  return Json{{"token", joinToken(identity, room.roomId)},
              {"identity", told},
              {"session", room.session},
              {"room_id", room.roomId},
              {"key", Json{{"mode", creator ? "create" : "wait"}}},
              {"url", s.settings.roomMediaUrl},
              {"ice_servers", Json::array()},
              {"people", before}};
}

// The room as the live socket tells the group's members ("room_state"); without a session once it
// has ended.
void pushRoomState(Services& s, const Room& room, bool live) {
  const Chat* chat = s.model.chat(room.chat);
  if (chat == nullptr) return;
  Json frame{{"type", "room_state"}, {"room_id", room.roomId}, {"status", live ? "live" : "ended"},
             {"people", live ? static_cast<int64_t>(room.people.size()) : 0}, {"started_at", room.startedAt},
             {"title", chat->title}, {"group_id", room.groupId}};
  if (live) frame["session"] = room.session;
  for (int64_t member : chat->members) s.sockets.sendText(member, dumpJson(frame));
}

// The device's public key, once the body names a device.
std::string requireDevice(const Json& body) {
  std::string key = requireText(body, "public_key");
  std::string device = requireText(body, "device_id");
  if (key.empty() || device.size() < 8 || device.size() > 40) throw HttpError(400, "Thiết bị không hợp lệ.", "bad_device");
  return key;
}

Reply startGroupCall(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  int64_t group = request.intParam("group");
  const Chat* chat = group > 0 ? s.model.chatSeenAs(caller.accountId, -(kGroupBase + group)) : nullptr;
  if (chat == nullptr) throw HttpError(403, "", "not_allowed");
  const Account* account = s.model.account(caller.accountId);
  if (account == nullptr || !account->features.value("group_calls", false)) {
    throw HttpError(403, "Nhóm chưa mở gọi nhóm.", "group_calls_off");
  }
  const std::string publicKey = requireDevice(request.jsonObject());
  CallsState& state = s.model.extra<CallsState>();
  for (auto& [id, room] : state.rooms) {
    if (room.chat == chat->id) return Reply::ok(joinAnswer(s, room, caller.accountId, false, publicKey));
  }
  Room room;
  room.roomId = hex(16);
  room.session = "gc_" + hex(16);
  room.chat = chat->id;
  room.groupId = group;
  room.startedAt = nowSeconds();
  room.starter = caller.accountId;
  Room& stored = state.rooms[room.roomId] = room;
  for (int64_t member : chat->members) {
    AccountCalls& calls = callsOf(s, member);
    bool missed = member != caller.accountId;
    calls.rooms.push_back(RoomEntry{stored.session, stored.roomId, chat->title, group, missed, stored.startedAt, 0, 1});
    if (missed) ++calls.roomMissed;
  }
  Json answer = joinAnswer(s, stored, caller.accountId, true, publicKey);
  pushRoomState(s, stored, true);
  // The other members' devices ring.
  const Json ring{{"type", "room_ring"}, {"room_id", stored.roomId}, {"session", stored.session}, {"title", chat->title},
                  {"from", peerJson(s, caller.accountId)}, {"expires_in", kRingSeconds}};
  for (int64_t member : chat->members) {
    if (member != caller.accountId) s.sockets.sendText(member, dumpJson(ring));
  }
  return Reply::ok(answer);
}

Room& roomOf(Services& s, const Caller& caller, const Request& request) {
  CallsState& state = s.model.extra<CallsState>();
  auto found = state.rooms.find(request.params.at("room"));
  const Chat* chat = found == state.rooms.end() ? nullptr : s.model.chat(found->second.chat);
  if (chat == nullptr || !s.model.isMember(*chat, caller.accountId)) {
    throw HttpError(404, "Phòng gọi đã kết thúc.", "no_session");
  }
  return found->second;
}

Reply joinRoom(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Room& room = roomOf(s, caller, request);
  const std::string publicKey = requireDevice(request.jsonObject());
  Json answer = joinAnswer(s, room, caller.accountId, false, publicKey);
  pushRoomState(s, room, true);
  return Reply::ok(answer);
}

// The room's session ends: members hear the room without a session, rung devices stop ringing,
// and the history entries get their length.
void endRoom(Services& s, const std::string& roomId) {
  CallsState& state = s.model.extra<CallsState>();
  auto found = state.rooms.find(roomId);
  if (found == state.rooms.end()) return;
  const Room room = found->second;
  state.rooms.erase(found);
  pushRoomState(s, room, false);
  const Chat* chat = s.model.chat(room.chat);
  if (chat == nullptr) return;
  const auto length = static_cast<int64_t>(std::max(0.0, nowSeconds() - room.startedAt));
  for (int64_t member : chat->members) {
    for (RoomEntry& entry : callsOf(s, member).rooms) {
      if (entry.id == room.session) entry.duration = length;
    }
    s.sockets.sendText(member, dumpJson(Json{{"type", "room_ring_stop"}, {"session", room.session}}));
  }
}

// A participant is out of the room: the others hear the new count and roster; the last one out
// ends the room.
void leaveRoom(Services& s, Room& room, const std::string& identity) {
  if (room.people.erase(identity) == 0) return;
  s.model.extra<RoomKeyRelay>().leave(room.session, identity);
  if (room.people.empty()) endRoom(s, room.roomId);
  else pushRoomState(s, room, true);
}

// Only the room's keeper (the holder of its key; before there is one, whoever started the room) may
// mute or remove; the media server does it.
Reply manageRoom(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Room& room = roomOf(s, caller, request);
  Json body = request.jsonObject();
  std::string action = requireText(body, "action");
  std::string identity = requireText(body, "identity");
  if (action != "mute" && action != "remove") throw HttpError(400, "Thao tác không hợp lệ.", "bad_action");
  const int64_t keeper = s.model.extra<RoomKeyRelay>().keeperAccount(room.session);
  if ((keeper != 0 ? keeper : room.starter) != caller.accountId) {
    throw HttpError(403, "Chỉ người giữ phòng mới làm được việc này.", "not_allowed");
  }
  if (room.people.find(identity) == room.people.end()) {
    throw HttpError(404, "Không tìm thấy người trong phòng.", "not_in_room");
  }
  if (action == "mute") {
    askMediaServer(s.settings.roomMediaUrl, "/control/mute", room.roomId, identity, "muted=1");
  } else {
    askMediaServer(s.settings.roomMediaUrl, "/control/remove", room.roomId, identity);
    leaveRoom(s, room, identity);
  }
  return Reply::ok(Json{{"ok", true}});
}

Reply declineRoom(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Room& room = roomOf(s, caller, request);
  // The user's other devices stop ringing.
  s.sockets.sendText(caller.accountId,
                     dumpJson(Json{{"type", "room_ring_stop"}, {"session", room.session}, {"reason", "decline"}}));
  return Reply::ok(Json{{"ok", true}});
}

Room& roomById(Services& s, const Json& body) {
  CallsState& state = s.model.extra<CallsState>();
  auto found = state.rooms.find(body.value("room_id", ""));
  if (found == state.rooms.end()) throw HttpError(404, "no such room", "no_room");
  return found->second;
}

// POST /_control/rooms/ring {"account", "room_id", "from", "expires_in"}: rings one user.
Reply ringControl(Services& s, Request& request) {
  Json body = request.jsonObject();
  Room& room = roomById(s, body);
  const Chat* chat = s.model.chat(room.chat);
  Json frame{{"type", "room_ring"}, {"room_id", room.roomId}, {"session", room.session},
             {"title", chat != nullptr ? chat->title : ""}, {"from", peerJson(s, body.value("from", int64_t(0)))},
             {"expires_in", body.value("expires_in", Json(30))}};
  int sent = s.sockets.sendText(body.value("account", int64_t(0)), dumpJson(frame));
  return Reply::ok(Json{{"sent", sent}});
}

// POST /_control/rooms/end {"room_id"}: the room's session ends; members hear the room without a
// session, and rung devices stop ringing.
Reply endControl(Services& s, Request& request) {
  endRoom(s, roomById(s, request.jsonObject()).roomId);
  return Reply::ok(Json{{"ok", true}});
}

// POST /_control/media/events: the room media server's events, {"event": "participant_left",
// "room": {"name": room id}, "participant": {"identity"}}; others are taken and ignored.
Reply mediaEventControl(Services& s, Request& request) {
  Json body = request.jsonObject();
  if (body.value("event", "") != "participant_left") return Reply::ok(Json{{"ok", true}});
  const Json room = body.value("room", Json::object());
  const Json participant = body.value("participant", Json::object());
  if (!room.is_object() || !participant.is_object()) throw HttpError(400, "room and participant are objects", "bad_request");
  CallsState& state = s.model.extra<CallsState>();
  auto found = state.rooms.find(room.value("name", ""));
  if (found != state.rooms.end()) leaveRoom(s, found->second, participant.value("identity", ""));
  return Reply::ok(Json{{"ok", true}});
}

// POST /_control/rooms/mismatch {"times"}: the next join answers name another identity than their
// token.
Reply mismatchControl(Services& s, Request& request) {
  s.model.extra<CallsState>().mismatches = request.jsonObject().value("times", 1);
  return Reply::ok(Json{{"ok", true}});
}

// POST /_control/calls {"account", "calls": [{"peer", "incoming", "outcome", "started_at", "duration",
// "video"}], "rooms": [{"title", "group_id", "missed", "started_at" (null: none), "duration", "people"}]}: adds
// history entries (newest last); a missed incoming call counts as missed. Answers the entries' ids.
Reply callsControl(Services& s, Request& request) {
  Json body = request.jsonObject();
  AccountCalls& calls = callsOf(s, requireInt(body, "account"));
  Json ids = Json::array();
  double now = nowSeconds();
  for (const Json& c : body.value("calls", Json::array())) {
    CallEntry entry{hex(16), c.value("peer", int64_t{0}), c.value("incoming", false), c.value("outcome", "answered"),
                    c.value("started_at", now), c.value("duration", int64_t{0}), false};
    entry.missed = entry.incoming && entry.outcome == "missed";
    entry.video = c.value("video", false);
    if (entry.missed) ++calls.missed;
    ids.push_back(entry.id);
    calls.calls.push_back(std::move(entry));
  }
  for (const Json& r : body.value("rooms", Json::array())) {
    // "started_at": null lists the entry without a time.
    std::optional<double> started = now;
    if (auto at = r.find("started_at"); at != r.end()) started = at->is_null() ? std::nullopt : std::optional(at->get<double>());
    RoomEntry room{"gc_" + hex(16), hex(16), r.value("title", ""), r.value("group_id", int64_t{0}),
                   r.value("missed", false), started, r.value("duration", int64_t{0}),
                   r.value("people", int64_t{1})};
    if (room.missed) ++calls.roomMissed;
    ids.push_back(room.id);
    calls.rooms.push_back(std::move(room));
  }
  return Reply::ok(Json{{"ids", ids}});
}

// GET /_control/rooms: {"rooms": [{"room_id", "session", "group_id", "people": [identities],
// "accounts": {identity: account}}]}.
Reply roomsControl(Services& s, Request&) {
  Json list = Json::array();
  for (const auto& [id, room] : s.model.extra<CallsState>().rooms) {
    Json people = Json::array();
    Json accounts = Json::object();
    for (const auto& [identity, account] : room.people) {
      people.push_back(identity);
      accounts[identity] = account;
    }
    list.push_back(Json{{"room_id", id}, {"session", room.session}, {"group_id", room.groupId}, {"people", people},
                        {"accounts", accounts}});
  }
  return Reply::ok(Json{{"rooms", list}});
}

}  // namespace

void addCallRoomControls(Router& control, Services& services) {
  Services* s = &services;
  auto route = [&](const char* method, const char* path, Reply (*fn)(Services&, Request&)) {
    control.add(method, path, [s, fn](Request& r) { return fn(*s, r); });
  };
  route("GET", "/_control/rooms", roomsControl);
  route("POST", "/_control/calls", callsControl);
  route("POST", "/_control/rooms/ring", ringControl);
  route("POST", "/_control/rooms/end", endControl);
  route("POST", "/_control/rooms/mismatch", mismatchControl);
  route("POST", "/_control/media/events", mediaEventControl);
}

void addCallRoutes(Router& router, Services& services) {
  Services* s = &services;
  auto route = [&](const char* method, const char* path, Reply (*fn)(Services&, Request&)) {
    router.add(method, path, [s, fn](Request& r) { return fn(*s, r); });
  };
  // Literal paths before "/api/v1/calls/{call}": the first matching route answers.
  route("POST", "/api/v1/calls/turn", turn);
  route("POST", "/api/v1/calls/seen", seen);
  route("GET", "/api/v1/calls", history);
  route("DELETE", "/api/v1/calls", clear);
  route("POST", "/api/v1/calls/{call}/report", report);
  route("DELETE", "/api/v1/calls/{call}", deleteOne);
  route("POST", "/api/v1/groups/{group}/call", startGroupCall);
  route("POST", "/api/v1/call-rooms/{room}/join", joinRoom);
  route("POST", "/api/v1/call-rooms/{room}/manage", manageRoom);
  route("POST", "/api/v1/group-calls/{room}/decline", declineRoom);

  // One-to-one call frames between the live sockets; it lives as long as the server.
  auto relay = std::make_shared<CallRelay>(
      [s](int64_t account, const Json& frame) { s->sockets.sendText(account, dumpJson(frame)); },
      [s](int64_t account) { return peerJson(*s, account); },
      [s](int64_t socket, const Json& frame) { s->sockets.sendToSocket(socket, dumpJson(frame)); },
      [s](int64_t account) { return s->sockets.socketsOf(account); });
  relay->onEnded = [s](const CallRelay::Ended& ended) { recordEndedCall(*s, ended); };
  relay->historyOf = [s](int64_t account) {
    const AccountCalls& calls = callsOf(*s, account);
    return Json{{"missed", calls.missed}, {"room_missed", calls.roomMissed}};
  };
  services.sockets.observeSenderSockets([relay](int64_t account, int64_t socket, const std::string& text) {
    relay->onText(account, socket, text);
  });
}

}  // namespace plimo::dev
