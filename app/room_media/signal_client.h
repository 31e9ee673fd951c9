#pragma once

// The signalling connection to the room media service: one websocket to "<url>/rtc" carrying binary
// protobuf frames. It joins with the token (automatic subscription and adaptive stream off), pings
// at the join answer's interval and drops a connection whose pongs stop, resumes after a lost
// websocket with the participant's sid and the latest token the server gave, and leaves. The
// server's participant and track messages go to the room model; descriptions, candidates and ICE
// servers go to the transport's SignalEvents; the connection's own state to a SignalListener.
// Everything runs on the loop. The token is never logged.

#include <chrono>
#include <map>
#include <stdexcept>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/live_socket.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/room_media/proto/room_signal.pb.h"
#include "app/room_media/room_model.h"
#include "app/room_media/signal_events.h"
#include "app/rooms/room_media_client.h"

namespace plimo::room_media {

// A join that could not be made: a refused address, no websocket, no join answer in time, or the
// server ending the session before it answered.
class SignalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SignalListener {
 public:
  virtual ~SignalListener() = default;
  // The websocket was lost; a resume is under way.
  virtual void onReconnecting() {}
  virtual void onReconnected() {}
  // The session ended for good, with the reason's name (disconnect_reason.h); "clientInitiated"
  // after leave(). Comes once, and only after a join succeeded.
  virtual void onDisconnected(const std::string& reason) {}
  // A frame that could not be read: the connection goes on without it. Never holds the frame.
  virtual void onBadFrame(const std::string& why) {}
};

struct SignalSettings {
  // Must outlive the client.
  async::Clock& clock;
  // Opens the websocket; when empty, connectSocket with kMostFrameBytes as its message limit.
  ConnectSocket connect;
  std::chrono::milliseconds joinTimeout{10000};
  // Resume attempts after a loss, each after the previous one's delay doubled from resumeDelay.
  int resumeAttempts = 5;
  std::chrono::milliseconds resumeDelay{500};
};

// What the client asks the server to publish.
struct AddTrack {
  std::string cid;
  std::string name;
  bool muted = false;
  // GCM frame encryption announced to the others.
  bool encrypted = true;
  // Opus without RED: every receiver then sees the frames exactly as they were encrypted.
  bool disableRed = true;
  bool disableDtx = false;
};

class SignalClient {
 public:
  enum class State { idle, connecting, connected, reconnecting, disconnected };

  // The largest frame taken in; a larger one ends the websocket (and a resume follows).
  static constexpr uint64_t kMostFrameBytes = uint64_t{1} << 20;
  // Our protocol version, unless the connect options name one.
  static constexpr int kProtocolVersion = 12;

  // The listeners may be null; those given must outlive the client.
  SignalClient(SignalSettings settings, SignalListener* listener, RoomModelListener* modelListener,
               SignalEvents* events);
  // Closes the websocket without a leave and without calling back.
  ~SignalClient();
  SignalClient(const SignalClient&) = delete;
  SignalClient& operator=(const SignalClient&) = delete;

  // Joins: returns once the join answer came (the model then holds the room and the transport its
  // ICE servers). Throws SignalError; a ws:// address is taken for a loopback host only. The
  // options' ICE servers are not sent: the answer's win, the options' stand in when it has none.
  async::Task<void> connect(std::string url, std::string token, rooms::ConnectOptions options = {});
  // Sends a leave and closes the websocket; onDisconnected("clientInitiated") follows. Nothing
  // happens once disconnected.
  void leave();

  void sendOffer(const std::string& sdp);
  void sendAnswer(const std::string& sdp);
  void sendCandidate(PeerSide side, const std::string& candidateInit, bool final = false);
  void addTrack(const AddTrack& track);
  // A local mute; the model reports it.
  void muteTrack(const std::string& trackSid, bool muted);
  void setSubscribed(const std::vector<std::string>& trackSids, bool subscribed);
  // Pauses or resumes reception of tracks this device is subscribed to.
  void setTracksEnabled(const std::vector<std::string>& trackSids, bool enabled);
  void sendSyncState(const room_signal::SyncState& state);

  State state() const { return _state; }
  const RoomModel& model() const { return _model; }
  // The ICE servers last given (the join answer's, then a resume's).
  const std::vector<rooms::MediaIceServer>& iceServers() const { return _iceServers; }
  std::chrono::milliseconds pingInterval() const { return _pingInterval; }
  std::chrono::milliseconds pingTimeout() const { return _pingTimeout; }
  // The last round trip of a ping; none before the first pong.
  std::optional<std::chrono::milliseconds> rtt() const { return _rtt; }

 private:
  std::string _address(bool resume) const;
  void _open(bool resume);
  void _onFrame(uint64_t number, const SocketFrame& frame);
  void _onEnded(uint64_t number);
  void _dispatch(const room_signal::SignalResponse& response);
  void _onJoin(const room_signal::JoinResponse& join);
  void _onReconnect(const room_signal::ReconnectResponse& reconnect);
  void _onLeave(const room_signal::LeaveRequest& leave);
  void _setIceServers(const google::protobuf::RepeatedPtrField<room_signal::ICEServer>& servers);
  void _startPings();
  void _ping();
  void _onPongTimeout();
  void _lost();
  void _scheduleResume();
  void _failJoin(const std::string& why);
  void _end(const std::string& reason);
  void _closeChannel();
  void _send(const room_signal::SignalRequest& request);
  void _badFrame(const std::string& why);
  bool _current(uint64_t number) const { return number == _attempt && _channel; }

  SignalSettings _settings;
  SignalListener* _listener;
  SignalEvents* _events;
  RoomModel _model;
  State _state = State::idle;
  std::string _url;
  std::string _token;
  rooms::ConnectOptions _options;
  std::unique_ptr<SocketChannel> _channel;
  uint64_t _attempt = 0;
  // Whether the current channel got its answer (join or reconnect).
  bool _answered = false;
  int _resumes = 0;
  std::optional<async::Deferred<void>> _joined;
  std::vector<rooms::MediaIceServer> _iceServers;
  std::chrono::milliseconds _pingInterval{0};
  std::chrono::milliseconds _pingTimeout{0};
  std::optional<std::chrono::milliseconds> _rtt;
  int64_t _lastPingSent = 0;
  async::Timer _answerTimer;
  async::Timer _pingTimer;
  async::Timer _pongTimer;
  async::Timer _resumeTimer;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::room_media
