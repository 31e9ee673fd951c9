#pragma once

// The routing of room-key frames of one origin: a frame from the origin's live socket goes to the
// listener of its room key session, and one that comes before its session has a listener waits two
// seconds for it. Frames out go through the origin's ready socket.

#include <sigc++/signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/async/clock.h"
#include "app/kit/json_read.h"

namespace plimo {

class LiveSocket;

class RoomFrames {
 public:
  using Listener = std::function<void(const Json& frame)>;

  static constexpr std::chrono::milliseconds kEarlyFrameLife{2000};

  // `clock` must outlive it.
  explicit RoomFrames(async::Clock& clock);
  ~RoomFrames();
  RoomFrames(const RoomFrames&) = delete;
  RoomFrames& operator=(const RoomFrames&) = delete;

  // Registers the listener of a room key session and hands it the frames that came early, in order.
  // Throws std::logic_error when the session has a listener already. A frame the listener fails on
  // is logged and dropped; the registration stands. The returned function removes the registration
  // while it is still this listener's; it is safe after the router is gone.
  std::function<void()> listen(const std::string& session, Listener listener);
  // Sends on the origin's ready socket; dropped when there is none.
  void send(const Json& frame);
  // true when the origin's socket becomes ready, false when it is lost or closed.
  sigc::signal<void(bool)>& connections() { return _connections; }
  // The ready socket, or null.
  LiveSocket* socket() const { return _socket; }
  size_t earlyFrameCount() const { return _early.size(); }

  // From the origin's live socket. A frame whose "type" is "room_roster" or starts with "room_key_"
  // and whose "session" is text is routed; any other is ignored.
  void receive(const Json& frame);
  void socketReady(LiveSocket* socket);
  // Nothing unless `socket` is the ready one.
  void socketLost(LiveSocket* socket);

 private:
  struct EarlyFrame {
    uint64_t id;
    std::string session;
    Json frame;
    std::unique_ptr<async::Timer> timer;
  };

  async::Clock& _clock;
  LiveSocket* _socket = nullptr;
  sigc::signal<void(bool)> _connections;
  std::map<std::string, std::pair<uint64_t, Listener>> _sessions;
  std::list<EarlyFrame> _early;
  uint64_t _lastId = 0;
  // Weak handles of it tell a late cancel function, and the caller of a listener, that the router
  // is gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo
