#pragma once

// The media side of a call as the call controller sees it: an engine that opens the microphone and
// makes peers, and one peer per remote device wrapping one peer connection with one audio
// transceiver. The WebRTC implementation lives in a module loaded on first use; the controller and
// its tests know only these interfaces.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/task.h"
#include "app/kit/json_read.h"

namespace plimo::calls {

// An opened microphone. Owned by the controller until it hands it to a peer with attachMic; the
// controller also closes it through the engine when the call ends, so stopping twice must be safe.
class CallStream {
 public:
  virtual ~CallStream() = default;
};
using MicStream = std::shared_ptr<CallStream>;

class CallPeer {
 public:
  virtual ~CallPeer() = default;

  // The local offer, tuned (tuneOpus).
  virtual async::Task<std::string> offer(bool iceRestart) = 0;
  // The local answer to `offerSdp`, tuned.
  virtual async::Task<std::string> answer(std::string offerSdp) = 0;
  // Sets the remote answer. The stack checks the remote DTLS certificate against its fingerprint.
  virtual async::Task<void> accept(std::string answerSdp) = 0;
  // {"candidate", "sdpMid", "sdpMLineIndex"}.
  virtual async::Task<void> addCandidate(Json candidate) = 0;
  virtual async::Task<void> setConfig(Json config) = 0;
  virtual async::Task<void> setRed(bool red) = 0;
  virtual async::Task<void> setMuted(bool muted) = 0;
  virtual async::Task<void> setRemoteMuted(bool muted) = 0;
  virtual async::Task<void> attachMic(MicStream stream) = 0;
  // statsOf or inboundOf of the stack's reports.
  virtual async::Task<Json> stats(bool full) = 0;
  virtual async::Task<void> close() = 0;

  // ICE connection state names ("new", "checking", "connected", ...), and local candidates as
  // candidate maps. Connect with a connection the owner keeps and drops.
  virtual sigc::signal<void(std::string)>& iceState() = 0;
  virtual sigc::signal<void(Json)>& candidates() = 0;
};

// One media device as the stack lists it: its own id, "audioinput" or "audiooutput" (other kinds
// are ignored) and its label.
struct MediaDeviceInfo {
  std::string deviceId;
  std::string kind;
  std::string label;
  bool operator==(const MediaDeviceInfo&) const = default;
};

class CallEngine {
 public:
  virtual ~CallEngine() = default;

  // ---- The stack's audio devices, for the call audio devices (CallDevices) -------------------------
  // The stack keeps one recording and one playout device for the whole process and names them by its
  // own ids. An engine that cannot list or switch them keeps these defaults: nothing listed (the
  // stack's own defaults stay) and the microphone opened as openMic opens it.
  //
  // The stack's device list; empty until its audio device module runs.
  virtual async::Task<std::vector<MediaDeviceInfo>> enumerateDevices() { co_return std::vector<MediaDeviceInfo>{}; }
  // Opens the microphone: {"audio": true, "video": false} for the stack's default, or
  // {"audio": {"optional": [{"sourceId": <stack id>}]}, "video": false}. Fails as openMic fails.
  virtual async::Task<MicStream> openMicWith(Json /*constraints*/) { co_return co_await openMic(); }
  // Switch the process-wide recording / playout device to a listed id; fail when the stack refuses.
  virtual async::Task<void> setAudioInputDevice(std::string /*deviceId*/) { co_return; }
  virtual async::Task<void> setAudioOutputDevice(std::string /*deviceId*/) { co_return; }

  // Fails when the microphone cannot be opened.
  virtual async::Task<MicStream> openMic() = 0;
  // `config` as rtcConfig builds it. The caller owns the peer and must close it.
  virtual async::Task<std::unique_ptr<CallPeer>> newPeer(Json config) = 0;
  virtual async::Task<void> closeMic(MicStream stream) = 0;
};

}  // namespace plimo::calls
