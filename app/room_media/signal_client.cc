/*
 * Runs one signalling session over a chain of websockets: each opening gets a fresh attempt
 * number, and callbacks carrying an older number are ignored. Frames go from the channel through a
 * parse step to a dispatcher, which lets only a join, reconnect or leave through until the current
 * channel has had its answer. Losses, whether a closed channel, a silent server or a requested
 * resume, lead to the same resume path, which retries with growing delays until it succeeds or
 * ends the session. Outgoing requests share one send routine that needs an open channel.
 * Connecting must come first and works for a single session per object.
 */
#include "app/room_media/signal_client.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "app/async/microtask.h"
#include "app/kit/guarded_call.h"
#include "app/kit/log.h"
#include "app/room_media/disconnect_reason.h"
#include "app/rooms/media_address.h"

namespace plimo::room_media {
namespace {

namespace rs = room_signal;

constexpr std::string_view kArea = "room-signal";

// Percent-encodes everything but the unreserved URI characters, non-ASCII bytes included, so a "+"
// becomes "%2B" and a "&" cannot start a new query parameter. GLib allocates the result, hence the
// copy and the g_free.
std::string escaped(const std::string& text) {
  char* escapedText = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = escapedText;
  g_free(escapedText);
  return result;
}

rs::SignalTarget targetOf(PeerSide side) {
  return side == PeerSide::publisher ? rs::PUBLISHER : rs::SUBSCRIBER;
}

}  // namespace

// The settings argument is moved from, so the timers take their clock from _settings. That works
// because the class declares _settings ahead of the timers, and members are initialised in
// declaration order; keep it so.
SignalClient::SignalClient(SignalSettings settings, SignalListener* listener, RoomModelListener* modelListener,
                           SignalEvents* events)
    : _settings(std::move(settings)),
      _listener(listener),
      _events(events),
      _model(modelListener),
      _answerTimer(_settings.clock),
      _pingTimer(_settings.clock),
      _pongTimer(_settings.clock),
      _resumeTimer(_settings.clock) {
  if (!_settings.connect) {
    _settings.connect = [](const std::string& url, const std::vector<std::string>& protocols,
                           const HeaderList& headers) { return connectSocket(url, protocols, headers, kMostFrameBytes); };
  }
}

SignalClient::~SignalClient() {
  *_alive = false;
  // Both pointers are cleared before the channel closes, so nothing that runs during the close can
  // reach a listener.
  _listener = nullptr;
  _events = nullptr;
  _closeChannel();
}

// ---- Joining and resuming -------------------------------------------------------------------------

async::Task<void> SignalClient::connect(std::string url, std::string token, rooms::ConnectOptions options) {
  // A session that failed or ended stays disconnected, so a new one needs a new client. An address
  // refused below leaves the state idle, as nothing has been started yet. The parameters are taken
  // by value because a coroutine may outlive its caller's arguments.
  if (_state != State::idle) throw SignalError("the signalling connection was already used");
  std::optional<std::string> address = rooms::mediaServerAddress(url);
  if (!address) throw SignalError("the media server address is not an encrypted one");
  // _address() appends its own path and query, which would land inside a query or fragment already
  // present.
  if (address->find_first_of("?#") != std::string::npos) throw SignalError("the media server address has a query");
  while (!address->empty() && address->back() == '/') address->pop_back();
  _url = std::move(*address);
  _token = std::move(token);
  _options = std::move(options);
  _state = State::connecting;
  _joined.emplace();
  // The copy is what gets awaited: _onJoin and _failJoin reset _joined before they settle it, so
  // the member may be empty by the time this coroutine goes on.
  async::Deferred<void> joined = *_joined;
  _open(false);
  co_await joined.wait();
}

std::string SignalClient::_address(bool resume) const {
  std::string address = _url + "/rtc?access_token=" + escaped(_token) +
                        "&protocol=" + std::to_string(_options.protocolVersion.value_or(kProtocolVersion)) +
                        "&auto_subscribe=" + (_options.autoSubscribe ? "1" : "0") + "&adaptive_stream=0";
  // The sid comes from the model, which has it from the join answer, so a resume address makes
  // sense only after a join.
  if (resume) address += "&reconnect=1&sid=" + escaped(_model.local().sid);
  return address;
}

void SignalClient::_open(bool resume) {
  _closeChannel();
  // The callbacks below capture this number. Once a later attempt raises _attempt, whatever still
  // arrives for this one is recognised as stale and dropped.
  const uint64_t number = ++_attempt;
  _answered = false;
  try {
    _channel = _settings.connect(_address(resume), {}, {});
  } catch (const std::exception& e) {
    // The address holds the token: only the reason goes to the log.
    logLine(kArea, std::string("cannot open the signalling connection: ") + e.what());
    _channel.reset();
  }
  if (!_channel) {
    // As a channel that ended at once, but never inside this call.
    std::weak_ptr<bool> alive = _alive;
    // Ending inside this call would fail the join before connect() has begun to wait, or re-enter
    // the resume logic from within _open. The weak pointer covers a client destroyed before the
    // microtask runs.
    async::queueMicrotask([this, alive, number] {
      if (!alive.expired()) _onEnded(number);
    });
    return;
  }
  // The lambdas hold a bare this, so _closeChannel must cancel them before the client goes away.
  _channel->listen(SocketChannel::Listener{
      .ready = nullptr,
      .frame = [this, number](const SocketFrame& frame) { _onFrame(number, frame); },
      .ended = [this, number] { _onEnded(number); },
  });
  // The first join is limited by the caller's options.timeout; joinTimeout applies to the resumes.
  const std::chrono::milliseconds limit = resume ? _settings.joinTimeout : _options.timeout;
  _answerTimer.start(limit, [this, number] {
    // The timer is not stopped when a channel ends, so it may fire during a resume delay.
    // _current() is then false because no channel is open, and the same failure is not counted
    // twice.
    if (!_current(number)) return;
    logLine(kArea, "no answer from the media server in time");
    _onEnded(number);
  });
}

void SignalClient::_onEnded(uint64_t number) {
  // What an end means depends on the state: a failed join is final, a live connection starts
  // resuming, and a failed resume waits for its next try.
  if (number != _attempt) return;
  _closeChannel();
  switch (_state) {
    case State::connecting: _failJoin("the media server did not answer the join"); break;
    case State::connected: _lost(); break;
    case State::reconnecting: _scheduleResume(); break;
    default: break;
  }
}

void SignalClient::_lost() {
  _pingTimer.stop();
  _pongTimer.stop();
  _state = State::reconnecting;
  _resumes = 0;
  // The listener may call leave() or destroy the client here. A false result returns before any
  // member is touched, and the state is checked again before reopening.
  if (!guardedCall(_alive, kArea, [this] { if (_listener) _listener->onReconnecting(); })) return;
  if (_state == State::reconnecting) _open(true);
}

void SignalClient::_scheduleResume() {
  // _lost() makes the first try at once and uncounted. With the default 5 attempts and 500 ms,
  // failures are then followed by waits of 500, 1000, 2000, 4000 and 8000 ms, and the sixth failed
  // try ends the session.
  if (_resumes >= _settings.resumeAttempts) {
    _end(disconnectReasonName(rs::SIGNAL_CLOSE));
    return;
  }
  // The exponent stops at 10, so the shift cannot overflow however many attempts are configured:
  // from 500 ms the wait never exceeds 512 s.
  const auto delay = _settings.resumeDelay * (1 << std::min(_resumes, 10));
  ++_resumes;
  _resumeTimer.start(delay, [this] {
    if (_state == State::reconnecting) _open(true);
  });
}

void SignalClient::_failJoin(const std::string& why) {
  _closeChannel();
  _answerTimer.stop();
  _state = State::disconnected;
  if (_joined) {
    // The deferred is taken out and settled last, so a waiter that resumes and drops the client
    // leaves no member access behind it.
    async::Deferred<void> joined = *_joined;
    _joined.reset();
    joined.reject(std::make_exception_ptr(SignalError(why)));
  }
}

void SignalClient::_end(const std::string& reason) {
  if (_state == State::disconnected || _state == State::idle) return;
  // Before a join succeeded the caller learns of the end through the exception from connect(), not
  // through onDisconnected.
  if (_state == State::connecting) {
    _failJoin("the media server ended the session before the join: " + reason);
    return;
  }
  _closeChannel();
  _answerTimer.stop();
  _pingTimer.stop();
  _pongTimer.stop();
  _resumeTimer.stop();
  // Set before the listener is told, so a leave() made from within onDisconnected returns at once.
  _state = State::disconnected;
  (void)guardedCall(_alive, kArea, [this, reason] { if (_listener) _listener->onDisconnected(reason); });
}

void SignalClient::leave() {
  if (_state == State::disconnected || _state == State::idle) return;
  // A leave message goes out only on an answered connection. While connecting, the pending
  // connect() fails instead; while reconnecting, the session just ends locally.
  if (_channel && _state == State::connected) {
    rs::SignalRequest request;
    request.mutable_leave()->set_reason(rs::CLIENT_INITIATED);
    request.mutable_leave()->set_action(rs::LeaveRequest::DISCONNECT);
    _send(request);
  }
  _end(disconnectReasonName(rs::CLIENT_INITIATED));
}

void SignalClient::_closeChannel() {
  if (!_channel) return;
  // Listening stops before the close, so closing on purpose does not come back as a lost
  // connection through _onEnded.
  _channel->cancelListen();
  _channel->close();
  _channel.reset();
}

// ---- Frames from the server ----------------------------------------------------------------------

void SignalClient::_onFrame(uint64_t number, const SocketFrame& frame) {
  // Frames of a replaced or closed channel are dropped unread.
  if (!_current(number)) return;
  if (frame.text) {
    _badFrame("a text frame on the signalling connection");
    return;
  }
  rs::SignalResponse response;
  if (!response.ParseFromString(frame.data)) {
    _badFrame("a signalling frame that is not a response (" + std::to_string(frame.data.size()) + " bytes)");
    return;
  }
  _dispatch(response);
}

void SignalClient::_badFrame(const std::string& why) {
  logLine(kArea, why);
  (void)guardedCall(_alive, kArea, [this, why] { if (_listener) _listener->onBadFrame(why); });
}

void SignalClient::_dispatch(const rs::SignalResponse& response) {
  // Anything from the server shows the connection alive.
  if (_pongTimer.running()) _pongTimer.start(_pingTimeout, [this] { _onPongTimeout(); });
  using Case = rs::SignalResponse::MessageCase;
  const Case which = response.message_case();
  // A leave is let through because the server may turn down a join or a resume with one.
  if (!_answered && which != Case::kJoin && which != Case::kReconnect && which != Case::kLeave) {
    // Before its answer a connection carries nothing we could place.
    _badFrame("a signalling frame before the join answer");
    return;
  }
  switch (which) {
    case Case::kJoin: _onJoin(response.join()); break;
    case Case::kReconnect: _onReconnect(response.reconnect()); break;
    case Case::kLeave: _onLeave(response.leave()); break;
    case Case::kAnswer:
      if (_events) _events->onPublisherAnswer(response.answer().sdp());
      break;
    case Case::kOffer:
      if (_events) _events->onSubscriberOffer(response.offer().sdp());
      break;
    case Case::kTrickle:
      if (_events) {
        const rs::TrickleRequest& trickle = response.trickle();
        // Any target other than SUBSCRIBER counts as the publisher side.
        _events->onRemoteCandidate(trickle.target() == rs::SUBSCRIBER ? PeerSide::subscriber : PeerSide::publisher,
                                   trickle.candidateinit(), trickle.final());
      }
      break;
    case Case::kUpdate: _model.update(response.update()); break;
    case Case::kTrackPublished: _model.localTrackPublished(response.track_published()); break;
    case Case::kTrackUnpublished: _model.trackUnpublished(response.track_unpublished()); break;
    case Case::kMute: _model.serverMute(response.mute()); break;
    case Case::kSpeakersChanged: _model.speakersChanged(response.speakers_changed()); break;
    case Case::kSubscriptionResponse: _model.subscriptionResponse(response.subscription_response()); break;
    case Case::kRefreshToken:
      // Kept for the next resume; never logged.
      if (!response.refresh_token().empty()) _token = response.refresh_token();
      break;
    case Case::kPongResp:
      _pongTimer.stop();
      // Only the reply to the latest ping gives a round trip; an older one would be measured
      // against the wrong start. The zero check keeps a pong without a timestamp from matching
      // before any ping was sent. Sent at 1000 and answered at 1040 gives 40 ms, and a wall clock
      // set back in between gives 0 rather than a negative time.
      if (_lastPingSent != 0 && response.pong_resp().last_ping_timestamp() == _lastPingSent) {
        _rtt = std::chrono::milliseconds(std::max<int64_t>(0, _settings.clock.wallMs() - _lastPingSent));
      }
      break;
    case Case::kPong: _pongTimer.stop(); break;
    case Case::MESSAGE_NOT_SET:
      // A message of a newer protocol than ours.
      break;
  }
}

void SignalClient::_onJoin(const rs::JoinResponse& join) {
  if (_state != State::connecting || _answered) {
    _badFrame("a second join answer");
    return;
  }
  // Without this sid the session could never be resumed, so such an answer fails the join.
  if (join.participant().sid().empty()) {
    logLine(kArea, "a join answer without a participant");
    _failJoin("the media server's join answer names no participant");
    return;
  }
  _answered = true;
  _answerTimer.stop();
  _model.join(join);
  // Seconds in the answer; none means the server wants no pings.
  _pingInterval = std::chrono::seconds(std::clamp(join.ping_interval(), 0, 3600));
  // An interval of 10 with a timeout of 0 gives a timeout of 20 s. Negative values become 0 and
  // large ones stop at an hour.
  _pingTimeout = std::chrono::seconds(std::clamp(join.ping_timeout(), 0, 3600));
  if (_pingTimeout.count() == 0) _pingTimeout = 2 * _pingInterval;
  _state = State::connected;
  _setIceServers(join.ice_servers());
  if (_state != State::connected) return;
  _startPings();
  if (_joined) {
    async::Deferred<void> joined = *_joined;
    _joined.reset();
    joined.resolve();
  }
}

void SignalClient::_onReconnect(const rs::ReconnectResponse& reconnect) {
  if (_state != State::reconnecting || _answered) {
    _badFrame("an unexpected resume answer");
    return;
  }
  _answered = true;
  _answerTimer.stop();
  _state = State::connected;
  // The next loss gets the full number of attempts again. The ping interval and timeout stay those
  // of the join answer.
  _resumes = 0;
  _setIceServers(reconnect.ice_servers());
  if (_state != State::connected) return;
  _startPings();
  // The transport hears of the resume before the room's listener does. Either callback may leave
  // or destroy the client, hence the checks between them.
  if (!guardedCall(_alive, kArea, [this] { if (_events) _events->onResumed(); })) return;
  if (_state != State::connected) return;
  (void)guardedCall(_alive, kArea, [this] { if (_listener) _listener->onReconnected(); });
}

void SignalClient::_onLeave(const rs::LeaveRequest& leave) {
  // A leave that asks for a resume is a loss like any other; a full reconnect is the room's choice,
  // so it ends this session with the reason given.
  if (leave.action() == rs::LeaveRequest::RESUME && _state == State::connected) {
    _closeChannel();
    // Retires the closed channel's number, so anything still queued for it is ignored even before
    // _lost() opens the next one.
    ++_attempt;
    _lost();
    return;
  }
  _end(disconnectReasonName(leave.reason()));
}

void SignalClient::_setIceServers(const google::protobuf::RepeatedPtrField<rs::ICEServer>& servers) {
  std::vector<rooms::MediaIceServer> next;
  for (const rs::ICEServer& server : servers) {
    rooms::MediaIceServer item;
    for (const std::string& url : server.urls()) {
      if (!url.empty()) item.urls.push_back(url);
    }
    // An entry without a usable URL is dropped along with its credentials.
    if (item.urls.empty()) continue;
    item.username = server.username();
    item.credential = server.credential();
    next.push_back(std::move(item));
  }
  // A non-empty list replaces the old one whole. An empty list on a resume keeps the servers
  // already held, and the options' servers are used only when there are none at all.
  if (!next.empty()) {
    _iceServers = std::move(next);
  } else if (_iceServers.empty()) {
    _iceServers = _options.iceServers;
  }
  (void)guardedCall(_alive, kArea, [this] { if (_events) _events->onIceServers(_iceServers); });
}

// ---- Pings ---------------------------------------------------------------------------------------

void SignalClient::_startPings() {
  // A resume comes through here too, so timers from before are stopped first.
  _pingTimer.stop();
  _pongTimer.stop();
  if (_pingInterval.count() == 0) return;
  _pingTimer.startPeriodic(_pingInterval, [this] { _ping(); });
}

void SignalClient::_ping() {
  if (_state != State::connected || !_channel) return;
  rs::SignalRequest request;
  // Kept as both the timestamp sent and the value the pong must echo for the round trip.
  _lastPingSent = _settings.clock.wallMs();
  request.mutable_ping_req()->set_timestamp(_lastPingSent);
  if (_rtt) request.mutable_ping_req()->set_rtt(_rtt->count());
  _send(request);
  // A running deadline is left alone. With pings every 10 s and a timeout of 20 s, restarting it
  // on each ping would push it back for ever and a dead server would go unnoticed; only incoming
  // frames extend it.
  if (!_pongTimer.running()) _pongTimer.start(_pingTimeout, [this] { _onPongTimeout(); });
}

void SignalClient::_onPongTimeout() {
  if (_state != State::connected) return;
  logLine(kArea, "the media server stopped answering pings");
  // The websocket may still look open to this side, so it is closed here rather than waiting for
  // its end.
  _closeChannel();
  ++_attempt;
  _lost();
}

// ---- Requests ------------------------------------------------------------------------------------

void SignalClient::_send(const rs::SignalRequest& request) {
  // Nothing is queued: a request made while no channel is open is dropped silently, and callers
  // get no result either way.
  if (!_channel) return;
  try {
    _channel->sendBinary(request.SerializeAsString());
  } catch (const std::exception& e) {
    // The channel is going; its end starts the resume.
    logLine(kArea, std::string("a signalling request was not sent: ") + e.what());
  }
}

void SignalClient::sendOffer(const std::string& sdp) {
  rs::SignalRequest request;
  request.mutable_offer()->set_type("offer");
  request.mutable_offer()->set_sdp(sdp);
  _send(request);
}

void SignalClient::sendAnswer(const std::string& sdp) {
  rs::SignalRequest request;
  request.mutable_answer()->set_type("answer");
  request.mutable_answer()->set_sdp(sdp);
  _send(request);
}

void SignalClient::sendCandidate(PeerSide side, const std::string& candidateInit, bool final) {
  rs::SignalRequest request;
  rs::TrickleRequest* trickle = request.mutable_trickle();
  trickle->set_candidateinit(candidateInit);
  trickle->set_target(targetOf(side));
  trickle->set_final(final);
  _send(request);
}

// Announces a microphone audio track whatever the caller passes; the cid is the caller's own id
// for it.
void SignalClient::addTrack(const AddTrack& track) {
  rs::SignalRequest request;
  rs::AddTrackRequest* add = request.mutable_add_track();
  add->set_cid(track.cid);
  add->set_name(track.name);
  add->set_type(rs::AUDIO);
  add->set_source(rs::MICROPHONE);
  add->set_muted(track.muted);
  add->set_disable_dtx(track.disableDtx);
  add->set_disable_red(track.disableRed);
  add->set_encryption(track.encrypted ? rs::Encryption::GCM : rs::Encryption::NONE);
  _send(request);
}

void SignalClient::muteTrack(const std::string& trackSid, bool muted) {
  rs::SignalRequest request;
  request.mutable_mute()->set_sid(trackSid);
  request.mutable_mute()->set_muted(muted);
  _send(request);
  // The model is updated without waiting for the server, and also when the request could not be
  // sent.
  _model.localMute(trackSid, muted);
}

void SignalClient::setSubscribed(const std::vector<std::string>& trackSids, bool subscribed) {
  rs::SignalRequest request;
  rs::UpdateSubscription* subscription = request.mutable_subscription();
  for (const std::string& sid : trackSids) subscription->add_track_sids(sid);
  subscription->set_subscribe(subscribed);
  // The server also wants them by participant.
  std::map<std::string, rs::ParticipantTracks*> byParticipant;
  // Groups the sids by owner: A and B of one participant and C of another give two entries, one
  // with A and B, one with C. A sid the model does not know stays in the flat list alone.
  for (const std::string& sid : trackSids) {
    for (const auto& [participantSid, participant] : _model.remotes()) {
      if (!participant.tracks.contains(sid)) continue;
      // The map holds raw pointers into the request. They stay valid as entries are added, because
      // a repeated message field keeps its elements in place when it grows.
      rs::ParticipantTracks*& entry = byParticipant[participantSid];
      if (entry == nullptr) {
        entry = subscription->add_participant_tracks();
        entry->set_participant_sid(participantSid);
      }
      entry->add_track_sids(sid);
    }
  }
  _send(request);
}

void SignalClient::setTracksEnabled(const std::vector<std::string>& trackSids, bool enabled) {
  rs::SignalRequest request;
  rs::UpdateTrackSettings* settings = request.mutable_track_setting();
  for (const std::string& sid : trackSids) settings->add_track_sids(sid);
  // The protocol carries the opposite flag, so enabling sends disabled as false.
  settings->set_disabled(!enabled);
  _send(request);
}

void SignalClient::sendSyncState(const rs::SyncState& state) {
  rs::SignalRequest request;
  *request.mutable_sync_state() = state;
  _send(request);
}

}  // namespace plimo::room_media
