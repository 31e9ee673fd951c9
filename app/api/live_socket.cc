/*
 * Keeps one WebSocket to an origin going: a libsoup channel carries the frames, a ping watch
 * judges silence, and the live socket opens, drops and retries channels. Each attempt takes a
 * number that its callbacks carry, so a late callback of an older attempt is recognised and
 * ignored. Frames travel from the libsoup signal through the channel's listener to _onFrame, then
 * to the room router and the owner. A failed open ends in _failedOpen and a broken channel in
 * _lost; both schedule a retry unless the socket is closed. Callbacks may destroy their caller, so
 * liveness is checked before members are used again.
 */
#include "app/api/live_socket.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <utility>

#include "app/api/backoff_jitter.h"
#include "app/api/room_frames.h"
#include "app/async/microtask.h"
#include "app/async/soup.h"
#include "app/async/websocket.h"
#include "app/kit/guarded_call.h"
#include "app/kit/json_read.h"

namespace plimo {
namespace {

constexpr std::string_view kArea = "socket";

// ---- The libsoup channel --------------------------------------------------------------------------

class SoupChannel final : public SocketChannel {
 public:
  // Throws std::invalid_argument for a URL, header or subprotocol that cannot go out.
  SoupChannel(const std::string& url, const std::vector<std::string>& protocols, const HeaderList& headers,
              uint64_t mostMessageBytes)
      : _handshake(_run(async::websocketRequest(url, protocols, headers, mostMessageBytes))) {}

  // The listener and the signal handlers go first, so that neither the abort nor the close below
  // can call back into an object that is being destroyed.
  ~SoupChannel() override {
    _listener = {};
    _signals.clear();
    _abort.abort();
    if (_connection &&
        soup_websocket_connection_get_state(_connection.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(_connection.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
  }

  void listen(Listener listener) override {
    _listener = std::move(listener);
    // The handshake can fail before anyone listens; _end then only sets _endUnheard, and the end
    // is replayed here.
    if (_endUnheard) {
      // Delivered from the loop, never inside this call.
      std::weak_ptr<bool> alive = _alive;
      async::queueMicrotask([this, alive] {
        if (alive.expired()) return;
        // _end returns early once _ended is set, so both flags are cleared to let it run again,
        // this time with a listener.
        _endUnheard = false;
        _ended = false;
        _end();
      });
    }
  }
  void cancelListen() override { _listener = {}; }

  void sendText(std::string text) override { _send(SocketFrame{true, std::move(text)}); }
  void sendBinary(std::string bytes) override { _send(SocketFrame{false, std::move(bytes)}); }

  std::optional<int> closeCode() const override {
    if (!_connection) return std::nullopt;
    gushort code = soup_websocket_connection_get_close_code(_connection.get());
    // libsoup gives 0 when it has no close code; that becomes nullopt, so it never compares equal
    // to a real code such as 4001.
    if (code == 0) return std::nullopt;
    return static_cast<int>(code);
  }

  void close() override {
    // Set before closing: the "closed" signal that follows then finds the channel ended and
    // reports nothing, and further sends throw.
    _ended = true;
    _abort.abort();
    if (_connection &&
        soup_websocket_connection_get_state(_connection.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(_connection.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
  }

 private:
  async::Task<void> _run(async::WebsocketRequest request) {
    async::GObjectPtr<SoupWebsocketConnection> connection;
    async::AbortSignal abort = _abort.signal();
    try {
      connection = co_await async::openWebsocket(std::move(request), std::move(abort));
    } catch (const std::exception&) {
      _end();
      co_return;
    }
    _connection = std::move(connection);
    // No keep-alive of libsoup's own: the socket's pings are the health check.
    _signals.emplace_back(_connection.get(),
                          g_signal_connect(_connection.get(), "message", G_CALLBACK(onMessage), this));
    _signals.emplace_back(_connection.get(),
                          g_signal_connect(_connection.get(), "closed", G_CALLBACK(onClosed), this));
    _signals.emplace_back(_connection.get(),
                          g_signal_connect(_connection.get(), "error", G_CALLBACK(onError), this));
    // The queue is emptied before readiness is reported, and nothing suspends in between, so
    // frames sent during the handshake go out ahead of those the listener sends from its ready
    // callback.
    while (!_queue.empty()) {
      SocketFrame frame = std::move(_queue.front());
      _queue.pop_front();
      _put(frame);
    }
    // The listener may drop this channel: nothing of it is touched after the call.
    (void)guardedCall(_alive, kArea, _listener.ready);
  }

  // Before the handshake completes frames wait in the queue; afterwards they go straight out. An
  // ended channel, or a connection already closing, throws instead of dropping the frame silently.
  void _send(SocketFrame frame) {
    if (_ended) throw std::runtime_error("socket closed");
    if (!_connection) {
      _queue.push_back(std::move(frame));
      return;
    }
    if (soup_websocket_connection_get_state(_connection.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
      throw std::runtime_error("socket closed");
    }
    _put(frame);
  }

  void _put(const SocketFrame& frame) {
    if (frame.text) {
      soup_websocket_connection_send_text(_connection.get(), frame.data.c_str());
    } else {
      soup_websocket_connection_send_binary(_connection.get(), frame.data.data(), frame.data.size());
    }
  }

  // A failed handshake, "closed" and "error" all arrive here, and one break may raise more than
  // one of them. The first call reports the end and takes the callback out of the listener; a
  // later one only clears the listener.
  void _end() {
    if (_ended) {
      _listener = {};
      return;
    }
    _ended = true;
    if (!_listener.ended) {
      _endUnheard = true;
      return;
    }
    (void)guardedCall(_alive, kArea, std::exchange(_listener.ended, nullptr));
  }

  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<SoupChannel*>(data);
    if (self->_ended || !self->_listener.frame) return;
    SocketFrame frame{type == SOUP_WEBSOCKET_DATA_TEXT, std::string(async::bytesView(message))};
    (void)guardedCall(self->_alive, kArea, self->_listener.frame, frame);
  }
  static void onClosed(SoupWebsocketConnection*, gpointer data) { static_cast<SoupChannel*>(data)->_end(); }
  static void onError(SoupWebsocketConnection*, GError*, gpointer data) {
    static_cast<SoupChannel*>(data)->_end();
  }

  async::GObjectPtr<SoupWebsocketConnection> _connection;
  async::AbortTrigger _abort;
  Listener _listener;
  std::deque<SocketFrame> _queue;
  std::vector<async::SignalConnection> _signals;
  bool _ended = false;
  bool _endUnheard = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // Declared last because _run uses the members above: they are constructed before it starts, and
  // the task is destroyed before they are.
  async::Task<void> _handshake;
};

}  // namespace

std::unique_ptr<SocketChannel> connectSocket(const std::string& url, const std::vector<std::string>& protocols,
                                             const HeaderList& headers, uint64_t mostMessageBytes) {
  return std::make_unique<SoupChannel>(url, protocols, headers, mostMessageBytes);
}

// ---- PongWatch ------------------------------------------------------------------------------------

PongWatch::~PongWatch() { *_alive = false; }

PongWatch::PongWatch(async::Clock& clock, Millis patience, std::function<void()> onLost,
                     std::function<void(bool)> onSuspect)
    : _patience(patience),
      _onLost(std::move(onLost)),
      _onSuspect(std::move(onSuspect)),
      _lostTimer(clock),
      _suspectTimer(clock) {}

// A running lost timer means an older ping is still unanswered, so the patience counts from that
// ping. With a patience of 10 s, silence turns suspect at 5 s and lost at 10 s.
void PongWatch::asked() {
  if (_lostTimer.running()) return;
  _suspectTimer.start(kSuspectAfter, [this] {
    _suspect = true;
    (void)guardedCall(_alive, kArea, _onSuspect, true);
  });
  _lostTimer.start(_patience, [this] {
    // The owner may drop this watch inside either call.
    if (_quiet()) (void)guardedCall(_alive, kArea, _onLost);
  });
}

void PongWatch::heard() { (void)_quiet(); }

// Resets the state before calling back, and reports false only if true was reported earlier. The
// lost timer also passes through here, so the suspicion is lifted before the loss is announced.
bool PongWatch::_quiet() {
  _lostTimer.stop();
  _suspectTimer.stop();
  if (!_suspect) return true;
  _suspect = false;
  return guardedCall(_alive, kArea, _onSuspect, false);
}

// ---- LiveSocket -----------------------------------------------------------------------------------

LiveSocket::LiveSocket(SocketEndpoint endpoint, std::function<void(const Json&)> onFrame,
                       std::function<void(bool)> onConnection, std::function<void(bool)> onSuspect,
                       Options options)
    : _endpoint(std::move(endpoint)),
      _random(std::move(options.random)),
      _onFrameHook(std::move(onFrame)),
      _onConnection(std::move(onConnection)),
      _onSuspect(std::move(onSuspect)),
      _retryTimer(_endpoint.clock),
      _readyTimer(_endpoint.clock),
      _slowTimer(_endpoint.clock),
      _pingTimer(_endpoint.clock),
      _wakeTimer(_endpoint.clock) {
  if (!_random) _random = backoffJitter;
}

LiveSocket::~LiveSocket() {
  *_alive = false;
  // Closing and moving the number on come before the channel is dropped, so _current fails for
  // whatever still holds this attempt's number.
  _closed = true;
  ++_attempt;
  _ready = false;
  (void)_roomsLost();
  _dropChannel(std::move(_channel));
}

void LiveSocket::_dropChannel(std::unique_ptr<SocketChannel> channel) {
  if (!channel) return;
  channel->cancelListen();
  channel->close();
  // The loss may be reported from inside one of the channel's own callbacks: free it afterwards.
  std::shared_ptr<SocketChannel> later(std::move(channel));
  // The lambda does nothing itself; its capture holds the last reference, so the channel is freed
  // when the microtask is discarded.
  async::queueMicrotask([later] {});
}

void LiveSocket::open() {
  if (_closed || _opening || _channel) return;
  uint64_t number = ++_attempt;
  _opening = true;
  // One timer serves two purposes: during an attempt it is the guard that gives up after 10 s,
  // between attempts it is the back-off delay.
  _retryTimer.start(kOpenGuard, [this, number] { _failedOpen(number); });
  // An older attempt may still be suspended (waiting for its ticket); it ends on its own.
  _openTasks.add(_openAttempt(number));
}

async::Task<void> LiveSocket::_openAttempt(uint64_t number) {
  std::vector<std::string> protocols;
  try {
    if (_endpoint.protocols) protocols = co_await _endpoint.protocols();
  } catch (const std::exception&) {
    _failedOpen(number);
    co_return;
  }
  // While the subprotocols were awaited the guard may have fired or the socket closed; either
  // moved the number on, and this attempt must then leave the newer state alone.
  if (_closed || _attempt != number) co_return;
  std::unique_ptr<SocketChannel> channel;
  try {
    std::string url = _endpoint.url ? _endpoint.url() : std::string();
    HeaderList headers = _endpoint.headers ? _endpoint.headers() : HeaderList{};
    if (_endpoint.connect) channel = _endpoint.connect(url, protocols, headers);
  } catch (const std::exception&) {
    _failedOpen(number);
    co_return;
  }
  if (!channel) {
    _failedOpen(number);
    co_return;
  }
  // The endpoint's functions are outside code and may have closed the socket, so the check is
  // repeated; the unwanted channel was never published and is closed here.
  if (_closed || _attempt != number) {
    channel->close();
    co_return;
  }
  _channel = std::move(channel);
  _opening = false;
  _retryTimer.stop();
  _ready = false;
  _slow = false;
  _slowTimer.start(kSlowAfter, [this, number] {
    if (_current(number)) _slow = true;
  });
  // The open guard ended when the channel was made, and the handshake gets its own 10 s, so one
  // attempt can last about 20 s in all.
  _readyTimer.start(kReadyLimit, [this, number] {
    if (_current(number) && !_ready) _lost(number);
  });
  _channel->listen({
      .ready = [this, number] { _readiness(number); },
      .frame = [this, number](const SocketFrame& frame) { _onFrame(number, frame); },
      .ended = [this, number] { _lost(number); },
  });
}

void LiveSocket::_failedOpen(uint64_t number) {
  if (_closed || _attempt != number) return;
  // Moving the number on makes an attempt that is still waiting stop at its next check, so the
  // guard and the attempt cannot both report the same failure.
  ++_attempt;
  _opening = false;
  _retryTimer.stop();
  if (!guardedCall(_alive, kArea, _onConnection, false)) return;
  _scheduleRetry();
}

void LiveSocket::_readiness(uint64_t number) {
  if (!_current(number)) return;
  _readyTimer.stop();
  _slowTimer.stop();
  _slow = false;
  _ready = true;
  _retries = 0;
  if (_endpoint.rooms && !guardedCall(_alive, kArea, [this] { _endpoint.rooms->socketReady(this); })) return;
  // The owner may close the socket or lose the channel inside this callback without destroying it,
  // hence the extra _current check before the ping timer is set up.
  if (!guardedCall(_alive, kArea, _onConnection, true) || !_current(number)) return;
  _pingTimer.stop();
  // The watch of the previous connection is quieted before it is replaced, so no suspicion or
  // timer of its own carries over.
  if (!_heard() || !_current(number)) return;
  _pongWatch = std::make_unique<PongWatch>(
      _endpoint.clock, kPatience,
      [this, number] {
        if (_current(number)) _lost(number);
      },
      [this, number](bool flag) {
        if (_current(number)) _setSuspect(flag);
      });
  _pingTimer.startPeriodic(kPingPeriod, [this, number] { _ping(number); });
}

void LiveSocket::_ping(uint64_t number) {
  if (!_current(number)) return;
  try {
    _channel->sendText("ping");
  } catch (const std::exception&) {
    _lost(number);
    return;
  }
  if (_pongWatch) _pongWatch->asked();
}

void LiveSocket::_onFrame(uint64_t number, const SocketFrame& frame) {
  if (!_current(number)) return;
  // Any frame proves the connection alive, so the watches are quieted before the filters below
  // discard binary frames, pongs and text that is not a JSON object.
  if (!_heard()) return;
  _wakeTimer.stop();
  if (!frame.text || frame.data == "pong") return;
  std::optional<Json> object = kit::parseJsonObject(frame.data);
  if (!object) return;
  // A failing room listener or frame handler never affects the connection.
  if (_endpoint.rooms && !guardedCall(_alive, kArea, [this, &object] { _endpoint.rooms->receive(*object); })) {
    return;
  }
  (void)guardedCall(_alive, kArea, _onFrameHook, *object);
}

bool LiveSocket::_heard() {
  if (!_pongWatch) return true;
  // The copy keeps the flag readable even if the callback destroys this socket together with its
  // own _alive pointer.
  auto alive = _alive;
  _pongWatch->heard();
  return *alive;
}

// Calls back on a change only. The result tells whether the socket still exists, not whether the
// flag changed.
bool LiveSocket::_setSuspect(bool flag) {
  if (_suspect == flag) return true;
  _suspect = flag;
  return guardedCall(_alive, kArea, _onSuspect, flag);
}

bool LiveSocket::_roomsLost() {
  if (!_endpoint.rooms) return true;
  return guardedCall(_alive, kArea, [this] { _endpoint.rooms->socketLost(this); });
}

void LiveSocket::_lost(uint64_t number) {
  if (!_current(number)) return;
  // The close code has to be read while the channel is still held. On this path no retry follows:
  // close() ends everything first, then the refusal is reported, and only then the lost
  // connection.
  if (_channel->closeCode() == 4001 && _endpoint.onUnauthorized) {
    // The home server refused the session token: closed for good.
    auto alive = _alive;
    close();
    if (!*alive) return;
    if (!guardedCall(_alive, kArea, _endpoint.onUnauthorized)) return;
    (void)guardedCall(_alive, kArea, _onConnection, false);
    return;
  }
  // From here _current fails for this number, so of several reports of one loss, such as a timer
  // and a closed stream, only the first has an effect.
  ++_attempt;
  std::unique_ptr<SocketChannel> channel = std::move(_channel);
  _ready = false;
  _readyTimer.stop();
  _slowTimer.stop();
  _pingTimer.stop();
  _wakeTimer.stop();
  _dropChannel(std::move(channel));
  // The state above is final before the first callback: each may destroy this socket.
  if (!_roomsLost() || !_heard() || !_setSuspect(false)) return;
  if (!guardedCall(_alive, kArea, _onConnection, false)) return;
  _scheduleRetry();
}

void LiveSocket::_scheduleRetry() {
  // A callback that ran just before may already have called open() or close(); a retry would then
  // disturb the new state.
  if (_closed || _opening || _channel) return;
  static constexpr int kBaseSeconds[] = {1, 2, 4, 8, 15, 30};
  ++_retries;
  int base = kBaseSeconds[std::min(_retries, 6) - 1];
  double r = std::clamp(_random(), 0.0, 1.0);
  // The delay lies between half the base and the full base. On the third retry the base is 4 s,
  // and r = 0.5 gives 4000 * 0.75 = 3000 ms; from the sixth on it is 15 to 30 s.
  auto delay = Millis(std::llround(base * 1000.0 * (0.5 + 0.5 * r)));
  _retryTimer.start(delay, [this] { open(); });
}

void LiveSocket::wake(Millis patience) {
  if (_closed) return;
  if (!_channel) {
    // The timer also runs as the open guard; in that case open() returns at once and only the
    // retry count is reset.
    if (_retryTimer.running()) {
      _retries = 0;
      open();
    }
    return;
  }
  if (_ready) {
    int64_t deadline = _endpoint.clock.monotonicMs() + patience.count();
    // The earlier deadline wins. With one set at 12000 ms, a wake at 9000 ms with 4000 ms of
    // patience would end at 13000 ms and is ignored, while 1000 ms of patience replaces it.
    if (_wakeTimer.running() && _wakeDeadline && deadline >= *_wakeDeadline) return;
    _wakeTimer.stop();
    _wakeDeadline = deadline;
    uint64_t number = _attempt;
    _wakeTimer.start(patience, [this, number] {
      if (_current(number)) _lost(number);
    });
    try {
      _channel->sendText("ping");
    } catch (const std::exception&) {
      _lost(number);
    }
    return;
  }
  // A handshake running for over 3 s is given up and restarted without the back-off; a younger one
  // is left to finish.
  if (_slow) {
    auto alive = _alive;
    _lost(_attempt);
    if (!*alive) return;
    _retries = 0;
    open();
  }
}

void LiveSocket::send(const Json& frame) {
  // Without a channel the frame is dropped, not kept for the next connection.
  if (!_channel) return;
  std::string text = kit::dumpJson(frame);
  try {
    _channel->sendText(std::move(text));
  } catch (const std::exception&) {
    _lost(_attempt);
  }
}

void LiveSocket::close() {
  if (_closed) return;
  _closed = true;
  ++_attempt;
  _opening = false;
  _retryTimer.stop();
  _readyTimer.stop();
  _slowTimer.stop();
  _wakeTimer.stop();
  _pingTimer.stop();
  std::unique_ptr<SocketChannel> channel = std::move(_channel);
  _ready = false;
  _dropChannel(std::move(channel));
  // The watch and the suspicion are settled before the rooms hear of the loss, so closing can
  // still call onSuspect(false).
  if (!_heard() || !_setSuspect(false)) return;
  (void)_roomsLost();
}

}  // namespace plimo
