/*
 * Turns the callback-style media port into awaitable call operations. The engine opens microphones
 * and connections on one RtcEngine, and wraps each connection in a peer that runs the offer and
 * answer steps and passes ICE states and candidates on as signals. Audio is sent while a
 * microphone is attached and the peer is not muted; _applySend brings the sender in line with
 * those two flags. Close and destruction share one release, which sets _closed before anything
 * else so that late callbacks find the peer shut.
 */
#include "app/calls/webrtc_call_engine.h"

#include <glib.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/async/deferred.h"
#include "app/calls/call_stats.h"
#include "app/calls/ice_config.h"
#include "app/calls/opus_tuning.h"
#include "app/calls/webrtc/later_on_loop.h"
#include "app/kit/log.h"

namespace plimo::calls {
namespace {

// Packs the port's error text as a runtime_error, so a coroutine awaiting the result can catch it
// as std::exception.
std::exception_ptr failure(const std::string& error) { return std::make_exception_ptr(std::runtime_error(error)); }

// The port's callbacks as awaitable results.
async::Task<std::string> sdpOf(const std::function<void(media::SdpDone)>& start) {
  // The callback keeps its own copy of the Deferred, and settling that copy wakes the wait below.
  // `start` is held by reference, so callers await this task in the expression that creates it:
  // the temporary function and the locals it captures then outlive the wait.
  async::Deferred<std::string> result;
  start([result](std::string sdp, std::string error) mutable {
    // An empty error string means success throughout the port; the description is ignored when
    // there is an error.
    if (error.empty()) {
      result.resolve(std::move(sdp));
    } else {
      result.reject(failure(error));
    }
  });
  co_return co_await result.wait();
}

// The same bridge for steps that report no value, such as setting a description or switching a
// device.
async::Task<void> doneOf(const std::function<void(media::Done)>& start) {
  async::Deferred<void> result;
  start([result](std::string error) mutable {
    if (error.empty()) {
      result.resolve();
    } else {
      result.reject(failure(error));
    }
  });
  co_await result.wait();
}

async::Task<std::vector<Json>> reportsOf(const std::function<void(media::StatsDone)>& start) {
  async::Deferred<std::vector<Json>> result;
  start([result](std::vector<Json> reports, std::string error) mutable {
    if (error.empty()) {
      result.resolve(std::move(reports));
    } else {
      result.reject(failure(error));
    }
  });
  co_return co_await result.wait();
}

// An opened microphone. Stopping it twice is harmless.
class WebrtcMic final : public CallStream {
 public:
  explicit WebrtcMic(std::unique_ptr<media::MicTrack> track) : _track(std::move(track)) {}
  // Borrowed pointer: the mic keeps the ownership, so a MicStream has to be held for as long as
  // the track is used.
  media::MicTrack* track() const { return _track.get(); }
  void setEnabled(bool enabled) {
    if (_track) _track->setEnabled(enabled);
  }
  void stop() {
    if (_track) _track->stop();
  }

 private:
  std::unique_ptr<media::MicTrack> _track;
};

// The first "sourceId" of {"audio": {"optional": [...]}}, the form CallDevices asks with.
std::optional<std::string> sourceIdOf(const Json& constraints) {
  // For example, "optional" holding {"sourceId": ""} and then {"sourceId": "mic2"} gives "mic2",
  // because empty ids are passed over. An "audio" that is plain true gives nothing.
  const Json* audio = kit::member(constraints, "audio");
  if (!audio || !audio->is_object()) return std::nullopt;
  if (const Json* optional = kit::member(*audio, "optional"); optional && optional->is_array()) {
    for (const Json& item : *optional) {
      if (auto id = kit::asString(kit::memberOrNull(item, "sourceId")); id && !id->empty()) return id;
    }
  }
  return std::nullopt;
}

// A null stream, or one of another class, fails the cast and is left alone.
void stopStream(const MicStream& stream) {
  if (auto* mic = dynamic_cast<WebrtcMic*>(stream.get())) mic->stop();
}

// One connection with its microphone, mute state and signals. After the release, negotiation,
// configuration and stats calls throw, while mute changes and close return quietly and attachMic
// just stops the stream it was given.
class WebrtcCallPeer final : public CallPeer {
 public:
  explicit WebrtcCallPeer(std::unique_ptr<media::RtcConnection> connection)
      : _connection(std::move(connection)), _alive(std::make_shared<bool>(true)) {
    // Both handlers capture a plain `this`. They start by testing _closed, and _release closes the
    // connection before the peer's members go.
    _connection->listen([this](Json candidate) { _onCandidate(std::move(candidate)); },
                        [this](std::string state) { _onIceState(std::move(state)); });
  }

  // A peer dropped without close() still stops its microphone and closes the connection; after
  // close() this does nothing.
  ~WebrtcCallPeer() override { _release(); }

  // The sender starts inactive: nothing is sent before a microphone is attached and unmuted.
  void startSend() { _applySend(); }

  async::Task<std::string> offer(bool iceRestart) override {
    _requireOpen();
    std::string made = co_await sdpOf([&](media::SdpDone done) { _connection->createOffer(iceRestart, std::move(done)); });
    // The tuned text is both installed locally and returned, so the other side is told exactly
    // what this side has set.
    std::string tuned = tuneOpus(made);
    co_await doneOf([&](media::Done done) { _connection->setLocal("offer", tuned, std::move(done)); });
    co_return tuned;
  }

  async::Task<std::string> answer(std::string offerSdp) override {
    _requireOpen();
    // Holding starts before the first wait, since candidates may arrive during any of the steps
    // below. With a microphone already attached, as when a running call is negotiated again, they
    // go straight out. A list that is already there is kept.
    if (!_micAttached && !_heldCandidates) _heldCandidates.emplace();
    co_await doneOf([&](media::Done done) { _connection->setRemote("offer", offerSdp, std::move(done)); });
    // Needs the remote offer in place, and runs before createAnswer so that the answer is made
    // from the adopted state.
    _connection->adoptOffered();
    std::string made = co_await sdpOf([&](media::SdpDone done) { _connection->createAnswer(std::move(done)); });
    std::string tuned = tuneOpus(made);
    co_await doneOf([&](media::Done done) { _connection->setLocal("answer", tuned, std::move(done)); });
    // Sets the sender's state again after negotiation; if it cannot be reached, the answer fails
    // here, before the held candidates are let go.
    _applySend();
    if (_heldCandidates) _releaseHeldNextTurn();
    co_return tuned;
  }

  async::Task<void> accept(std::string answerSdp) override {
    _requireOpen();
    co_await doneOf([&](media::Done done) { _connection->setRemote("answer", answerSdp, std::move(done)); });
  }

  async::Task<void> addCandidate(Json candidate) override {
    _requireOpen();
    // Missing or wrongly typed fields stay empty instead of throwing, and the connection judges
    // what is left.
    std::optional<std::string> text;
    std::optional<std::string> mid;
    std::optional<int> index;
    if (candidate.is_object()) {
      if (candidate.contains("candidate") && candidate["candidate"].is_string()) text = candidate["candidate"];
      if (candidate.contains("sdpMid") && candidate["sdpMid"].is_string()) mid = candidate["sdpMid"];
      if (candidate.contains("sdpMLineIndex") && candidate["sdpMLineIndex"].is_number()) {
        // Read as a double first, so an index written as 1.0 is taken as 1.
        index = static_cast<int>(candidate["sdpMLineIndex"].get<double>());
      }
    }
    co_await doneOf([&](media::Done done) { _connection->addCandidate(text, mid, index, std::move(done)); });
  }

  async::Task<void> setConfig(Json config) override {
    _requireOpen();
    // This call reports its error directly as a string, so there is nothing to await; co_return is
    // what makes the method a coroutine.
    std::string error = _connection->setConfig(nativeIceConfig(config));
    if (!error.empty()) throw std::runtime_error(error);
    co_return;
  }

  async::Task<void> setRed(bool red) override {
    _requireOpen();
    std::string error = _connection->preferRed(red);
    if (!error.empty()) throw std::runtime_error(error);
    co_return;
  }

  async::Task<void> setMuted(bool muted) override {
    // Remembered even without a microphone, so that attachMic can apply it later. The sender is
    // touched only once a microphone is attached, because until then it is already inactive.
    _muted = muted;
    if (_mic) _mic->setEnabled(!muted);
    if (_micAttached && !_closed) _applySend();
    co_return;
  }

  async::Task<void> setRemoteMuted(bool muted) override {
    if (!_closed) _connection->setRemoteEnabled(!muted);
    co_return;
  }

  async::Task<void> attachMic(MicStream stream) override {
    auto mic = std::dynamic_pointer_cast<WebrtcMic>(stream);
    // A microphone that arrives after the close is stopped here, as no later release would do it.
    if (_closed) {
      stopStream(stream);
      co_return;
    }
    // Attaching the same stream again must not stop it, hence the comparison.
    if (_micStream && _micStream != stream) stopStream(_micStream);
    _micStream = stream;
    _mic = mic;
    if (_mic) _mic->setEnabled(!_muted);
    // Separates a first attach from a swap. If setTrack fails on a first attach, the flag goes
    // back and the sender is set inactive; on a swap the flag stays true. The new stream stays
    // stored either way, so the release still stops it.
    const bool wasAttached = _micAttached;
    _micAttached = true;
    std::string error = _connection->setTrack(_mic ? _mic->track() : nullptr);
    if (!error.empty()) {
      if (!wasAttached) {
        _micAttached = false;
        // Run quietly, so that a second failure is logged and the setTrack error is the one
        // thrown.
        _quietly([this] { _applySend(); });
      }
      throw std::runtime_error(error);
    }
    if (!wasAttached) {
      // A failed start is logged, not thrown: the microphone stays attached, and a later setMuted
      // tries _applySend again. A swap leaves the sender as it was.
      try {
        _applySend();
      } catch (const std::exception& e) {
        logLine("calls", std::string("audio sender did not start: ") + e.what());
      }
    }
  }

  async::Task<Json> stats(bool full) override {
    _requireOpen();
    // A light request reads the receiver's reports alone until that fails once; from then on this
    // peer uses the complete reports for light requests too.
    if (!full && !_receiverStatsOff) {
      try {
        std::vector<Json> reports =
            co_await reportsOf([&](media::StatsDone done) { _connection->stats(true, std::move(done)); });
        co_return inboundOf(reports);
      } catch (const std::exception& e) {
        // The fallback runs after the block, because C++ does not allow co_await inside a catch
        // handler.
        _receiverStatsOff = true;
        logLine("calls", std::string("receiver stats unavailable: ") + e.what());
      }
    }
    std::vector<Json> reports =
        co_await reportsOf([&](media::StatsDone done) { _connection->stats(false, std::move(done)); });
    // Light requests pass no counters, so they cannot disturb what one full request carries over
    // to the next.
    co_return statsOf(reports, full ? &_counters : nullptr);
  }

  async::Task<void> close() override {
    _release();
    co_return;
  }

  sigc::signal<void(std::string)>& iceState() override { return _iceState; }
  sigc::signal<void(Json)>& candidates() override { return _candidates; }

 private:
  bool _sendEnabled() const { return _micAttached && !_muted; }

  void _requireOpen() const {
    if (_closed) throw std::runtime_error("calls: the peer is closed");
  }

  // Puts the sender in the state _sendEnabled asks for; a stop is read back, so a muted or held
  // call is known to send no audio packets at all.
  void _applySend() {
    const bool wanted = _sendEnabled();
    const bool taken = _connection->setSendActive(wanted);
    if (wanted) {
      if (!taken) throw std::runtime_error("calls: cannot start the audio sender");
      return;
    }
    // Taken as stopped only if every listed encoding is inactive. Two inactive ones pass; one
    // active among two throws, and so does an empty list, since allOff then starts false.
    std::vector<bool> encodings = _connection->sendEncodings();
    // If the flags changed during the calls above, this check concerns a state that is no longer
    // wanted, so it ends without judging.
    if (_sendEnabled() != wanted) return;
    bool allOff = !encodings.empty();
    for (bool active : encodings) allOff = allOff && !active;
    if (!taken || !allOff) {
      throw std::runtime_error("calls: cannot hold the audio sender (" + std::to_string(encodings.size()) +
                               " encodings)");
    }
  }

  // The stack steps back from "completed" to "connected" whenever its checks start again, a lost
  // relay included; that is no news of a path coming back, and a reconnecting call must not take
  // it for one. Repeats of one state are no change either.
  void _onIceState(std::string state) {
    // For example, checking, connected, completed, connected emits the first three. A following
    // disconnected and connected are both emitted, because the swallowed state was still recorded.
    if (_closed || state == _lastIceState) return;
    const bool stepBack = _lastIceState == "completed" && state == "connected";
    _lastIceState = state;
    if (!stepBack) _iceState.emit(state);
  }

  void _onCandidate(Json candidate) {
    if (_closed) return;
    // Drops candidates without text, including the empty string with which WebRTC marks the end of
    // gathering.
    if (!candidate.is_object() || !candidate.contains("candidate") || !candidate["candidate"].is_string() ||
        candidate["candidate"].get<std::string>().empty()) {
      return;
    }
    if (_heldCandidates) {
      _heldCandidates->push_back(std::move(candidate));
    } else {
      _candidates.emit(candidate);
    }
  }

  // The answer frame goes out as soon as `answer` returns; the candidates gathered meanwhile follow
  // it on the next loop turn.
  void _releaseHeldNextTurn() {
    // The weak pointer expires when _release resets _alive, so a queued turn that runs after the
    // close or destruction does not touch `this`.
    media::laterOnLoop(g_main_context_get_thread_default(), [alive = std::weak_ptr<bool>(_alive), this] {
      if (!alive.expired()) _flushHeld();
    });
  }

  void _flushHeld() {
    std::optional<std::vector<Json>> held = std::move(_heldCandidates);
    // A moved-from optional still counts as holding a value, so without the reset _onCandidate
    // would go on holding candidates.
    _heldCandidates.reset();
    if (!held || _closed) return;
    for (Json& candidate : *held) {
      // Tested on each round, because a handler of the signal may close the peer.
      if (_closed) return;
      _candidates.emit(candidate);
    }
  }

  // Logs a failing step instead of passing it on, for places where a throw would leave the
  // destructor or hide an earlier error.
  template <class Fn>
  void _quietly(Fn&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      logLine("calls", std::string("release step failed: ") + e.what());
    }
  }

  void _release() {
    if (_closed) return;
    // Set first, so callbacks raised while closing return at once and a nested release does
    // nothing.
    _closed = true;
    _alive.reset();
    if (_micStream) stopStream(_micStream);
    _micStream.reset();
    _mic.reset();
    _quietly([this] { _connection->close(); });
    _iceState.clear();
    _candidates.clear();
  }

  std::unique_ptr<media::RtcConnection> _connection;
  // The value is not read; only its lifetime counts, as seen through the weak pointer in
  // _releaseHeldNextTurn.
  std::shared_ptr<bool> _alive;
  sigc::signal<void(std::string)> _iceState;
  sigc::signal<void(Json)> _candidates;
  MicStream _micStream;
  std::shared_ptr<WebrtcMic> _mic;
  bool _micAttached = false;
  bool _muted = false;
  // No value means candidates go straight out; an empty list means holding has begun and none has
  // come yet.
  std::optional<std::vector<Json>> _heldCandidates;
  bool _closed = false;
  // Starts as "new", so a first report of "new" counts as a repeat and is not emitted.
  std::string _lastIceState = "new";
  StatsCounters _counters;
  bool _receiverStatsOff = false;
};

}  // namespace

WebrtcCallEngine::WebrtcCallEngine(std::unique_ptr<media::RtcEngine> rtc) : _rtc(std::move(rtc)) {}

WebrtcCallEngine::~WebrtcCallEngine() = default;

async::Task<MicStream> WebrtcCallEngine::openMic() {
  std::string error;
  std::unique_ptr<media::MicTrack> track = _rtc->openMic(error);
  if (!track) throw std::runtime_error("calls: microphone: " + error);
  co_return std::make_shared<WebrtcMic>(std::move(track));
}

async::Task<std::unique_ptr<CallPeer>> WebrtcCallEngine::newPeer(Json config) {
  std::string error;
  std::unique_ptr<media::RtcConnection> connection = _rtc->connect(nativeIceConfig(config), error);
  if (!connection) throw std::runtime_error("calls: no peer connection: " + error);
  auto peer = std::make_unique<WebrtcCallPeer>(std::move(connection));
  peer->startSend();  // on failure the peer closes as it goes
  co_return peer;
}

async::Task<std::vector<MediaDeviceInfo>> WebrtcCallEngine::enumerateDevices() {
  async::Deferred<std::vector<MediaDeviceInfo>> result;
  // The device list arrives by value, so its strings can be moved into the result.
  _rtc->audioDevices([result](std::vector<media::AudioDevice> devices, std::string error) mutable {
    if (!error.empty()) {
      result.reject(failure(error));
      return;
    }
    std::vector<MediaDeviceInfo> out;
    out.reserve(devices.size());
    for (media::AudioDevice& d : devices) out.push_back({std::move(d.id), std::move(d.kind), std::move(d.label)});
    result.resolve(std::move(out));
  });
  co_return co_await result.wait();
}

async::Task<MicStream> WebrtcCallEngine::openMicWith(Json constraints) {
  std::optional<std::string> source = sourceIdOf(constraints);
  // A device that fails to open raises the runtime_error made by `failure`, which is logged, and
  // recording goes on with the current device.
  if (source) {
    try {
      co_await setAudioInputDevice(*source);
    } catch (const std::exception& e) {
      logLine("calls", "microphone " + *source + " not opened, the current one instead: " + e.what());
    }
  }
  co_return co_await openMic();
}

async::Task<void> WebrtcCallEngine::setAudioInputDevice(std::string deviceId) {
  // The first argument picks the direction: true for input, false for output.
  co_await doneOf([&](media::Done done) { _rtc->setAudioDevice(true, deviceId, std::move(done)); });
}

async::Task<void> WebrtcCallEngine::setAudioOutputDevice(std::string deviceId) {
  co_await doneOf([&](media::Done done) { _rtc->setAudioDevice(false, deviceId, std::move(done)); });
}

async::Task<void> WebrtcCallEngine::closeMic(MicStream stream) {
  // Stops the track but leaves the handle with its holders, so a peer may still refer to it.
  stopStream(stream);
  co_return;
}

media::TestAudioLevels WebrtcCallEngine::testAudioLevels() const { return _rtc->testAudioLevels(); }

}  // namespace plimo::calls
