/*
 * Keeps the members of each session with their public keys and sockets, and passes key frames
 * between them while settling on one committed epoch and its holder. Members enter through admit,
 * called directly or for a "room_resume" frame, and go through leave or onClosed. Either way the
 * rest get a new roster and, once an epoch is committed, a change of members or keys makes one
 * member create the next key. Boxes are forwarded without being opened, and a commit with a higher
 * epoch moves the session on.
 */
#include "tools/dev_service/room_key_relay.h"

#include <algorithm>

#include "app/kit/base64.h"

namespace plimo::dev {

namespace {

// The "sub" of a media token as the call routes issue it, or "" when it has none.
std::string tokenIdentity(const std::string& token) {
  // Cuts out the middle of three dotted segments: in "aa.bb.cc" the dots are at 2 and 5, so
  // substr(3, 2) gives "bb".
  const size_t first = token.find('.');
  const size_t second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
  if (second == std::string::npos) return "";
  std::optional<std::string> payload = kit::base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!payload) return "";
  // With exceptions off, bad JSON yields a discarded value, which fails the is_object test below.
  Json claims = Json::parse(*payload, nullptr, false);
  if (!claims.is_object() || !claims.contains("sub") || !claims["sub"].is_string()) return "";
  std::string sub = claims["sub"].get<std::string>();
  // The accepted form is "p_" and 16 lowercase hex digits, 18 characters in all.
  const bool valid = sub.size() == 18 && sub.compare(0, 2, "p_") == 0 &&
                     std::all_of(sub.begin() + 2, sub.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return valid ? sub : "";
}

// An epoch from a client's frame: an integer from 1 to 4294967295, else none.
std::optional<uint32_t> epochOf(const Json& frame) {
  auto found = frame.find("epoch");
  if (found == frame.end() || !found->is_number_integer()) return std::nullopt;
  // Unsigned values are read as such, because one above the int64 range would turn negative in the
  // branch below. That branch is left with signed values, where -1 fails the lower bound;
  // 4294967296 fails the upper bound in either.
  if (found->is_number_unsigned()) {
    const auto v = found->get<uint64_t>();
    return v >= 1 && v <= 4294967295u ? std::optional<uint32_t>(static_cast<uint32_t>(v)) : std::nullopt;
  }
  const auto v = found->get<int64_t>();
  return v >= 1 && v <= 4294967295 ? std::optional<uint32_t>(static_cast<uint32_t>(v)) : std::nullopt;
}

// A missing field and one that is not a string both read as "", so callers need a single test.
std::string text(const Json& frame, const char* name) {
  auto found = frame.find(name);
  return found != frame.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

void RoomKeyRelay::_to(int64_t socket, const Json& frame) {
  if (_send) _send(socket, frame);
}

// The pointer leads into session.members, so it must not be kept across an admission or a removal.
const RoomKeyRelay::Member* RoomKeyRelay::_bySocket(const Session& session, int64_t socket) {
  for (const Member& m : session.members) {
    if (m.socket == socket) return &m;
  }
  return nullptr;
}

const RoomKeyRelay::Member* RoomKeyRelay::_byIdentity(const Session& session, const std::string& identity) {
  for (const Member& m : session.members) {
    if (m.identity == identity) return &m;
  }
  return nullptr;
}

void RoomKeyRelay::onText(int64_t socket, const std::string& raw) {
  if (raw.empty() || raw[0] != '{') return;
  Json frame = Json::parse(raw, nullptr, false);
  if (!frame.is_object()) return;
  const std::string type = text(frame, "type");
  const std::string id = text(frame, "session");
  if (id.empty()) return;
  // Handled before the membership test, since this frame is what makes a socket a member.
  if (type == "room_resume") {
    _resume(socket, id, frame);
    return;
  }
  auto found = _sessions.find(id);
  // The handlers below rely on this test: they use the result of _bySocket for the sender without
  // checking it for null.
  if (found == _sessions.end() || _bySocket(found->second, socket) == nullptr) return;
  Session& session = found->second;
  if (type == "room_key_box") _box(socket, id, session, frame);
  else if (type == "room_key_request") _request(socket, id, session);
  else if (type == "room_key_commit") _commit(socket, id, session, frame);
}

void RoomKeyRelay::_resume(int64_t socket, const std::string& id, const Json& frame) {
  // An unusable token gives an empty identity, which admit turns away.
  admit(socket, id, tokenIdentity(text(frame, "token")), text(frame, "public_key"));
}

void RoomKeyRelay::admit(int64_t socket, const std::string& id, const std::string& identity,
                         const std::string& publicKey, int64_t account, const std::string& name) {
  std::optional<std::string> raw = kit::base64UrlDecode(publicKey);
  // The key must decode to exactly 32 bytes; otherwise nothing changes and no session is created.
  if (identity.empty() || !raw || raw->size() != 32) return;
  Session& session = _sessions[id];
  bool changed = true;
  auto held = std::find_if(session.members.begin(), session.members.end(),
                           [&](const Member& m) { return m.identity == identity; });
  // A known identity is updated in place and keeps its position. Its socket moves to the new
  // connection, while an account of 0 or an empty name leaves the stored value alone.
  if (held != session.members.end()) {
    changed = held->publicKey != publicKey;
    held->publicKey = publicKey;
    held->socket = socket;
    if (account != 0) held->account = account;
    if (!name.empty()) held->name = name;
  } else {
    session.members.push_back(Member{identity, publicKey, socket, account, name});
  }
  _roster(id, session);
  // Tells the arriving socket which epoch is in force and who holds it, as it may have missed that
  // commit.
  if (session.committed > 0) {
    _to(socket, Json{{"type", "room_key_commit"}, {"session", id}, {"epoch", session.committed},
                     {"accepted", true}, {"holder", session.holder}});
  }
  // Coming back with the same key needs no new epoch; a new member or a changed key does.
  if (changed) _rekey(id, session);
}

void RoomKeyRelay::onClosed(int64_t socket) {
  // Goes through all sessions, because one socket may be a member of several.
  for (auto& [id, session] : _sessions) {
    const size_t before = session.members.size();
    std::erase_if(session.members, [socket](const Member& m) { return m.socket == socket; });
    _left(id, session, before);
  }
}

void RoomKeyRelay::leave(const std::string& id, const std::string& identity) {
  auto found = _sessions.find(id);
  if (found == _sessions.end()) return;
  Session& session = found->second;
  const size_t before = session.members.size();
  std::erase_if(session.members, [&](const Member& m) { return m.identity == identity; });
  _left(id, session, before);
}

// The ones left after members went: a new roster, and a key they alone hold.
void RoomKeyRelay::_left(const std::string& id, Session& session, size_t before) {
  // The empty case must stop here, since _rekey takes the front member when the holder is gone.
  // The session itself stays, with its committed epoch.
  if (session.members.size() == before || session.members.empty()) return;
  _roster(id, session);
  _rekey(id, session);
}

// Gives 0 for an unknown session, a holder who has left, or a holder admitted without an account.
int64_t RoomKeyRelay::keeperAccount(const std::string& id) const {
  auto found = _sessions.find(id);
  if (found == _sessions.end()) return 0;
  const Member* holder = _byIdentity(found->second, found->second.holder);
  return holder != nullptr ? holder->account : 0;
}

void RoomKeyRelay::_roster(const std::string& id, const Session& session) {
  Json members = Json::array();
  for (const Member& m : session.members) {
    Json entry{{"p", m.identity}, {"public_key", m.publicKey}};
    if (m.account != 0) entry["id"] = m.account;
    if (!m.name.empty()) entry["name"] = m.name;
    if (!session.holder.empty() && m.identity == session.holder) entry["keeper"] = true;
    members.push_back(std::move(entry));
  }
  const Json frame{{"type", "room_roster"}, {"session", id}, {"members", members}};
  // Loops over a copy, so the loop stays valid even if sending leads to a change in the member
  // list.
  for (const Member& m : std::vector<Member>(session.members)) _to(m.socket, frame);
}

// The first epoch is made by the device that the join answer told to create it; later ones by the
// holder of the committed key, once there is one.
void RoomKeyRelay::_rekey(const std::string& id, Session& session) {
  if (session.committed == 0) return;
  const Member* creator = _byIdentity(session, session.holder);
  // New members are appended, so the front one is the earliest still present.
  if (creator == nullptr) creator = &session.members.front();
  // Each call asks for a fresh epoch, even while an earlier one is pending: with 3 committed the
  // first change asks for 4, and a second before any commit asks for 5.
  session.creating = std::max(session.committed, session.creating) + 1;
  Json members = Json::array();
  for (const Member& m : session.members) {
    members.push_back(Json{{"identity", m.identity}, {"public_key", m.publicKey}});
  }
  _to(creator->socket,
      Json{{"type", "room_key_create"}, {"session", id}, {"epoch", session.creating}, {"members", members}});
}

void RoomKeyRelay::_box(int64_t socket, const std::string& id, Session& session, const Json& frame) {
  const Member* from = _bySocket(session, socket);
  const Member* to = _byIdentity(session, text(frame, "to"));
  const std::optional<uint32_t> epoch = epochOf(frame);
  if (to == nullptr || !epoch) return;
  auto drop = _dropBoxes.find(to->identity);
  // A count of 2 swallows the next two boxes to this identity, in whichever session, and then the
  // entry goes. This comes before holding, so a dropped box is never held.
  if (drop != _dropBoxes.end() && drop->second > 0) {
    if (--drop->second == 0) _dropBoxes.erase(drop);
    return;
  }
  Json box{{"type", "room_key_box"}, {"session", id}, {"epoch", *epoch}, {"from", from->identity}, {"box", text(frame, "box")}};
  if (_holding) {
    // Stores the identity and not the socket, so a member who reconnects meanwhile gets the box on
    // the new socket.
    _held.push_back(HeldBox{id, to->identity, std::move(box)});
    return;
  }
  _to(to->socket, box);
}

void RoomKeyRelay::holdBoxes(bool hold) {
  _holding = hold;
  if (hold) return;
  // The list is emptied before sending, so boxes go out once, in the order they came. Those whose
  // receiver has left the session are discarded.
  std::vector<HeldBox> held = std::move(_held);
  _held.clear();
  for (const HeldBox& box : held) {
    auto found = _sessions.find(box.session);
    const Member* to = found == _sessions.end() ? nullptr : _byIdentity(found->second, box.to);
    if (to != nullptr) _to(to->socket, box.frame);
  }
}

void RoomKeyRelay::_request(int64_t socket, const std::string& id, Session& session) {
  const Member* asker = _bySocket(session, socket);
  if (session.committed == 0) return;
  const Member* keeper = _byIdentity(session, session.holder);
  // When the holder is gone or is the one asking, the first other member is asked instead. A
  // member alone in the session gets no reply.
  if (keeper == nullptr || keeper == asker) {
    keeper = nullptr;
    for (const Member& m : session.members) {
      if (&m != asker) {
        keeper = &m;
        break;
      }
    }
  }
  if (keeper == nullptr) return;
  _to(keeper->socket, Json{{"type", "room_key_request"}, {"session", id}, {"epoch", session.committed},
                           {"to", asker->identity}, {"public_key", asker->publicKey}});
}

void RoomKeyRelay::_commit(int64_t socket, const std::string& id, Session& session, const Json& frame) {
  const Member* sender = _bySocket(session, socket);
  const std::optional<uint32_t> epoch = epochOf(frame);
  if (!epoch) return;
  // The first commit of an epoch wins. With 4 committed, another 4 or a 2 is refused, and just the
  // sender hears of it; 6 is accepted, as epochs may skip.
  if (*epoch <= session.committed) {
    _to(socket, Json{{"type", "room_key_commit"}, {"session", id}, {"epoch", *epoch}, {"accepted", false}});
    return;
  }
  session.committed = *epoch;
  const bool newKeeper = session.holder != sender->identity;
  session.holder = sender->identity;
  const Json accepted{{"type", "room_key_commit"}, {"session", id}, {"epoch", *epoch}, {"accepted", true},
                      {"holder", sender->identity}};
  for (const Member& m : std::vector<Member>(session.members)) _to(m.socket, accepted);
  // A pending higher epoch is kept: if 4 is committed while 5 is being created, the next request
  // is for 6.
  if (session.creating <= session.committed) session.creating = 0;
  // The keeper's mark follows the key.
  if (newKeeper) _roster(id, session);
}

// Sets the count anew and does not add to an earlier one; zero or less cancels it.
void RoomKeyRelay::dropBoxesTo(const std::string& identity, int times) {
  if (times > 0) _dropBoxes[identity] = times;
  else _dropBoxes.erase(identity);
}

// The holder shown may be an identity that has left, since leaving does not clear it.
Json RoomKeyRelay::state() const {
  Json list = Json::array();
  for (const auto& [id, session] : _sessions) {
    Json members = Json::array();
    for (const Member& m : session.members) members.push_back(m.identity);
    list.push_back(Json{{"session", id}, {"epoch", session.committed}, {"holder", session.holder}, {"members", members}});
  }
  return Json{{"sessions", list}};
}

}  // namespace plimo::dev
