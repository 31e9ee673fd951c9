#pragma once

// The live socket of one server origin: a WebSocket to "/api/v1/ws" that opens itself, watches its
// health with text pings, marks itself suspect when answers are late, drops a dead connection and
// reconnects with a jittered back-off. Every JSON object frame goes to the owner's frame callback,
// after the origin's room-frame router had the chance to route room-key frames.

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/kit/json_read.h"

namespace plimo {

class RoomFrames;

using Millis = std::chrono::milliseconds;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SocketFrame {
  bool text = true;
  std::string data;
};

// One WebSocket channel. It exists from the moment it is made; the handshake runs behind it.
class SocketChannel {
 public:
  struct Listener {
    // The handshake completed.
    std::function<void()> ready;
    std::function<void(const SocketFrame&)> frame;
    // The handshake failed, or the stream ended or broke. Comes at most once.
    std::function<void()> ended;
  };

  virtual ~SocketChannel() = default;
  // Callbacks come from the main loop, never inside a call on the channel.
  virtual void listen(Listener listener) = 0;
  // No callback comes after this.
  virtual void cancelListen() = 0;
  // Sends a text frame; while the handshake runs the text is queued and goes out on readiness, in
  // order. Throws std::runtime_error when the channel can no longer send.
  virtual void sendText(std::string text) = 0;
  // Sends a binary frame, queued and ordered with the text ones. Throws std::runtime_error when the
  // channel can no longer send, or cannot send binary frames at all.
  virtual void sendBinary(std::string bytes) { throw std::runtime_error("binary frames are not supported"); }
  // The close code the peer sent, once the channel closed.
  virtual std::optional<int> closeCode() const = 0;
  virtual void close() = 0;
};

using ConnectSocket = std::function<std::unique_ptr<SocketChannel>(
    const std::string& url, const std::vector<std::string>& protocols, const HeaderList& headers)>;

// The largest message a live socket channel takes in, summed over its frames.
inline constexpr uint64_t kMostSocketMessageBytes = uint64_t{8} << 20;

// Opens a WebSocket channel with those subprotocols and headers (none when empty). Its handshake goes
// to the URL's host only and never follows a redirect; a message over `mostMessageBytes`, counted
// across its frames, ends the channel. Throws std::invalid_argument for a URL, header or
// subprotocol that cannot go out.
std::unique_ptr<SocketChannel> connectSocket(const std::string& url, const std::vector<std::string>& protocols,
                                             const HeaderList& headers = {},
                                             uint64_t mostMessageBytes = kMostSocketMessageBytes);

// What a live socket needs of its origin (Api::socketEndpoint() makes one). Every function is called
// on the loop at each attempt, so a sign-in between attempts shows in the next one.
struct SocketEndpoint {
  // Drives every timer; must outlive the socket.
  async::Clock& clock;
  std::function<std::string()> url;
  std::function<HeaderList()> headers;
  // The subprotocols to offer; may wait (for a ticket). None when empty.
  std::function<async::Task<std::vector<std::string>>()> protocols;
  // Opens a channel.
  ConnectSocket connect;
  // Set on the home origin only, where close code 4001 means the session token was refused: the
  // socket closes for good and calls it. None elsewhere: a 4001 is then an ordinary loss.
  std::function<void()> onUnauthorized;
  // Learns of the socket's readiness and loss and routes room-key frames; must outlive the socket.
  // None: every frame goes to the owner only.
  RoomFrames* rooms = nullptr;
};

// Watches the answers to pings: suspect after 5 s without a frame, lost after the patience.
class PongWatch {
 public:
  static constexpr Millis kSuspectAfter{5000};

  // Either callback may destroy the watch.
  PongWatch(async::Clock& clock, Millis patience, std::function<void()> onLost,
            std::function<void(bool)> onSuspect);
  ~PongWatch();
  PongWatch(const PongWatch&) = delete;
  PongWatch& operator=(const PongWatch&) = delete;

  // A ping was sent. While an older ping is unanswered nothing is re-armed.
  void asked();
  // Something arrived.
  void heard();
  bool suspect() const { return _suspect; }

 private:
  // heard(); false when the watch was destroyed meanwhile.
  bool _quiet();

  Millis _patience;
  std::function<void()> _onLost;
  std::function<void(bool)> _onSuspect;
  async::Timer _lostTimer;
  async::Timer _suspectTimer;
  bool _suspect = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class LiveSocket {
 public:
  static constexpr Millis kPingPeriod{25000};
  static constexpr Millis kPatience{10000};
  static constexpr Millis kOpenGuard{10000};
  static constexpr Millis kSlowAfter{3000};
  static constexpr Millis kReadyLimit{10000};
  static constexpr Millis kWakePatience{4000};
  // The largest message taken in, summed over its frames.
  static constexpr uint64_t kMostMessageBytes = kMostSocketMessageBytes;

  struct Options {
    // A uniform value in [0, 1) for the back-off jitter; default: backoffJitter.
    std::function<double()> random;
  };

  // An idle socket: no channel, no timer. Every callback comes from the loop and may destroy the socket; what it throws is logged and
  // dropped, and the socket still goes on to its next state (a retry, the pings).
  LiveSocket(SocketEndpoint endpoint, std::function<void(const Json&)> onFrame,
             std::function<void(bool ready)> onConnection, std::function<void(bool suspect)> onSuspect,
             Options options = {});
  // Ends everything without calling back.
  ~LiveSocket();
  LiveSocket(const LiveSocket&) = delete;
  LiveSocket& operator=(const LiveSocket&) = delete;

  // Starts an attempt unless one is running, a channel exists or the socket is closed.
  void open();
  // A nudge after a network or life-cycle change: checks a ready channel with a ping, or opens now
  // when a retry is waiting.
  void wake(Millis patience = kWakePatience);
  // Sends one JSON object when a channel exists (queued while its handshake runs).
  void send(const Json& frame);
  // Closes for good; onConnection is not called.
  void close();

  bool ready() const { return _ready; }
  bool opening() const { return _opening; }
  bool slow() const { return _slow; }
  bool suspect() const { return _suspect; }
  bool closed() const { return _closed; }
  bool hasChannel() const { return _channel != nullptr; }
  int retries() const { return _retries; }
  bool retryPending() const { return _retryTimer.running(); }

 private:
  bool _current(uint64_t number) const { return !_closed && _attempt == number && _channel; }
  async::Task<void> _openAttempt(uint64_t number);
  void _failedOpen(uint64_t number);
  void _readiness(uint64_t number);
  void _onFrame(uint64_t number, const SocketFrame& frame);
  void _ping(uint64_t number);
  // Each of these calls back; false when this socket was destroyed meanwhile.
  bool _heard();
  bool _setSuspect(bool flag);
  bool _roomsLost();
  void _lost(uint64_t number);
  void _scheduleRetry();
  // Closes a channel that is no longer current and frees it after the current callback.
  static void _dropChannel(std::unique_ptr<SocketChannel> channel);

  SocketEndpoint _endpoint;
  std::function<double()> _random;
  std::function<void(const Json&)> _onFrameHook;
  std::function<void(bool)> _onConnection;
  std::function<void(bool)> _onSuspect;
  std::unique_ptr<SocketChannel> _channel;
  bool _ready = false;
  bool _opening = false;
  bool _slow = false;
  bool _suspect = false;
  uint64_t _attempt = 0;
  async::Timer _retryTimer;
  async::Timer _readyTimer;
  async::Timer _slowTimer;
  async::Timer _pingTimer;
  async::Timer _wakeTimer;
  std::optional<int64_t> _wakeDeadline;
  std::unique_ptr<PongWatch> _pongWatch;
  int _retries = 0;
  bool _closed = false;
  async::TaskGroup _openTasks{"socket"};
  // Cleared by the destructor, so callbacks that may destroy this socket can tell.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo
