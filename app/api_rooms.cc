// Api: routing of room-key frames from this origin's live socket to the room key sessions.

#include <stdexcept>

#include "app/api.h"
#include "app/live_socket.h"

namespace plimo {
namespace {

// How long a frame without a listener is kept: two seconds, counted for each frame separately.
constexpr Millis kEarlyFrameLife{2000};

// Accepts "room_roster" and types that begin with "room_key_", and only with a text "session".
// `session` is written on success alone.
bool isRoomFrame(const Json& frame, std::string& session) {
  std::optional<std::string> type = kit::asString(frame.value("type", Json()));
  if (!type || !(type->starts_with("room_key_") || *type == "room_roster")) return false;
  std::optional<std::string> s = kit::asString(frame.value("session", Json()));
  if (!s) return false;
  session = std::move(*s);
  return true;
}

}  // namespace

void Api::_receiveRoomFrame(const Json& frame) {
  std::string session;
  // The object test has to come first: value() in isRoomFrame() throws on JSON that is not an
  // object.
  if (!frame.is_object() || !isRoomFrame(frame, session)) return;
  if (auto it = _roomSessions.find(session); it != _roomSessions.end()) {
    // The listener is copied before the call because it may end its own registration, which would
    // destroy the stored function while it runs.
    RoomListener listener = it->second.second;
    listener(frame);
    return;
  }
  uint64_t id = ++_lastRoomId;
  auto timer = std::make_unique<async::Timer>(*_clock);
  _earlyRoomFrames.push_back(EarlyRoomFrame{id, session, frame, nullptr});
  timer->start(kEarlyFrameLife, [this, id] {
    // The timer belongs to the entry, so this runs only while the entry and the Api exist.
    std::erase_if(_earlyRoomFrames, [id](const EarlyRoomFrame& e) { return e.id == id; });
  });
  // The entry was added first with no timer and receives it now; nothing has run in between, so
  // back() is still that entry.
  _earlyRoomFrames.back().timer = std::move(timer);
}

std::function<void()> Api::listenRoomSession(const std::string& session, RoomListener listener) {
  if (_roomSessions.contains(session)) throw std::logic_error("Phiên đã có nơi nhận khoá");
  uint64_t id = ++_lastRoomId;
  _roomSessions[session] = {id, listener};
  std::vector<Json> early;
  for (auto it = _earlyRoomFrames.begin(); it != _earlyRoomFrames.end();) {
    if (it->session == session) {
      early.push_back(std::move(it->frame));
      it = _earlyRoomFrames.erase(it);  // its timer goes with it
    } else {
      ++it;
    }
  }
  // Early frames are delivered in arrival order and only after the loop, since a listener may
  // change the list that the loop walks.
  for (const Json& frame : early) listener(frame);
  std::weak_ptr<Api*> alive = _alive;
  return [alive, session, id] {
    auto api = alive.lock();
    if (!api || *api == nullptr) return;
    auto& sessions = (*api)->_roomSessions;
    // The id keeps an old handle from ending a newer registration: if the session was registered
    // as 3, removed, and registered again as 5, the first handle finds 5 and leaves it alone.
    if (auto it = sessions.find(session); it != sessions.end() && it->second.first == id) {
      sessions.erase(it);
    }
  };
}

void Api::sendRoomKeyFrame(const Json& frame) {
  // Without a connected socket the frame is dropped, not queued.
  if (_roomSocket != nullptr) _roomSocket->send(frame);
}

void Api::_roomSocketReady(LiveSocket* socket) {
  _roomSocket = socket;
  _roomConnections.emit(true);
}

void Api::_roomSocketLost(LiveSocket* socket) {
  // A late report from a socket that was already replaced is ignored, so it cannot take down its
  // successor.
  if (_roomSocket != socket || socket == nullptr) return;
  _roomSocket = nullptr;
  _roomConnections.emit(false);
}

}  // namespace plimo
