/*
 * Frames are matched to listeners by session text: receive passes a frame to the registered
 * listener or parks it with its own timer, and listen later collects what is parked for its
 * session. Registrations and parked frames draw their ids from one counter, which lets a timer or
 * cancel function find just its own entry. The socket calls only set where send writes and
 * announce the change.
 */
#include "app/api/room_frames.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/api/live_socket.h"
#include "app/kit/guarded_call.h"

namespace plimo {
namespace {

constexpr std::string_view kArea = "rooms";

bool isRoomFrame(const Json& frame, std::string& session) {
  // `session` is written only when the answer is true.
  if (!frame.is_object()) return false;
  std::optional<std::string> type = kit::asString(frame.value("type", Json()));
  if (!type || !(type->starts_with("room_key_") || *type == "room_roster")) return false;
  std::optional<std::string> s = kit::asString(frame.value("session", Json()));
  if (!s) return false;
  session = std::move(*s);
  return true;
}

}  // namespace

RoomFrames::RoomFrames(async::Clock& clock) : _clock(clock) {}

// The flag falls first, so a cancel function called during or after the teardown touches no
// member.
RoomFrames::~RoomFrames() {
  *_alive = false;
  // The frames' timers go before anything else of the router.
  _early.clear();
}

void RoomFrames::receive(const Json& frame) {
  std::string session;
  if (!isRoomFrame(frame, session)) return;
  if (auto it = _sessions.find(session); it != _sessions.end()) {
    (void)guardedCall(_alive, kArea, it->second.second, frame);
    return;
  }
  uint64_t id = ++_lastId;
  auto timer = std::make_unique<async::Timer>(_clock);
  _early.push_back(EarlyFrame{id, session, frame, nullptr});
  timer->start(kEarlyFrameLife, [this, id] {
    // The timer belongs to the entry, so this runs only while the entry and the router exist.
    std::erase_if(_early, [id](const EarlyFrame& e) { return e.id == id; });
  });
  _early.back().timer = std::move(timer);
}

std::function<void()> RoomFrames::listen(const std::string& session, Listener listener) {
  if (_sessions.contains(session)) throw std::logic_error("Phiên đã có nơi nhận khoá");
  uint64_t id = ++_lastId;
  _sessions[session] = {id, listener};
  std::weak_ptr<bool> alive = _alive;
  std::function<void()> cancel = [this, alive, session, id] {
    auto live = alive.lock();
    if (!live || !*live) return;
    // The id guards a later registration: if id 5 was cancelled and the session registered again
    // as 8, calling the first cancel again leaves 8 in place.
    if (auto it = _sessions.find(session); it != _sessions.end() && it->second.first == id) {
      _sessions.erase(it);
    }
  };
  std::vector<Json> early;
  // With A1, B1, A2 parked, listening to A takes A1 and A2 in that order and leaves B1. They are
  // moved out before any call, so a listener that reaches back into the router cannot disturb this
  // loop.
  for (auto it = _early.begin(); it != _early.end();) {
    if (it->session == session) {
      early.push_back(std::move(it->frame));
      it = _early.erase(it);  // its timer goes with it
    } else {
      ++it;
    }
  }
  // The caller gets its cancel function whatever the listener does with these.
  for (const Json& frame : early) {
    if (!guardedCall(_alive, kArea, listener, frame)) break;
  }
  return cancel;
}

void RoomFrames::send(const Json& frame) {
  if (_socket != nullptr) _socket->send(frame);
}

void RoomFrames::socketReady(LiveSocket* socket) {
  // Set before the signal, so a handler of it can already send.
  _socket = socket;
  _connections.emit(true);
}

void RoomFrames::socketLost(LiveSocket* socket) {
  // When a new socket became ready before the old one was reported lost, the late report must not
  // clear the new one.
  if (_socket != socket || socket == nullptr) return;
  _socket = nullptr;
  _connections.emit(false);
}

}  // namespace plimo
