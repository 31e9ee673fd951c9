#pragma once

// The port between the call media engine (WebrtcCallEngine, which holds the rules) and the WebRTC
// stack in the module libplimo_call_webrtc.so, the only code that links it. A port object only
// carries calls to the stack and reports what the stack says; nothing here awaits.
//
// Threads: every method is called on the thread that made the engine, whose thread-default main
// context is the one every callback and listener is delivered on (the module hops there from the
// stack's threads). A callback never runs inside the call that started it, and never after its
// object was destroyed. An empty error text means success.
//
// Configuration maps are those of rtcConfig and may hold TURN credentials: the module never logs
// them, and turns the stack's own logging off.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo::calls::media {

using Done = std::function<void(std::string error)>;
using SdpDone = std::function<void(std::string sdp, std::string error)>;
using StatsDone = std::function<void(std::vector<Json> reports, std::string error)>;

// One of the sound server's devices as the engine names it: its kind is "audioinput" (a source) or
// "audiooutput" (a sink), its id the server's own name of it, its label the server's description.
struct AudioDevice {
  std::string id;
  std::string kind;
  std::string label;
};
using DevicesDone = std::function<void(std::vector<AudioDevice> devices, std::string error)>;

// An opened microphone: one audio track.
class MicTrack {
 public:
  virtual ~MicTrack() = default;
  virtual void setEnabled(bool enabled) = 0;
  // Safe to call more than once.
  virtual void stop() = 0;
};

// One peer connection with one audio transceiver, made by RtcEngine::connect.
class RtcConnection {
 public:
  virtual ~RtcConnection() = default;

  // Listeners, set once right after connect: local candidates as {"candidate", "sdpMid",
  // "sdpMLineIndex"} (the empty ones are dropped here), and standard ICE connection state names.
  virtual void listen(std::function<void(Json)> candidate, std::function<void(std::string)> iceState) = 0;

  virtual void createOffer(bool iceRestart, SdpDone done) = 0;
  virtual void createAnswer(SdpDone done) = 0;
  // `type` is "offer" or "answer". A remote description without a DTLS fingerprint is refused.
  virtual void setLocal(std::string type, std::string sdp, Done done) = 0;
  virtual void setRemote(std::string type, std::string sdp, Done done) = 0;
  virtual void addCandidate(std::optional<std::string> candidate, std::optional<std::string> mid,
                            std::optional<int> mLineIndex, Done done) = 0;
  // Error text, or "" when the stack took the configuration.
  virtual std::string setConfig(const Json& config) = 0;

  // The sender's encodings set to exactly one with the given active flag; whether the stack took it.
  virtual bool setSendActive(bool active) = 0;
  // The active flags of the sender's current encodings as the stack reads them back.
  virtual std::vector<bool> sendEncodings() = 0;
  // Puts the track on the sender (none: no track). Error text or "".
  virtual std::string setTrack(MicTrack* track) = 0;
  // When the own transceiver has no media id, binds to the first transceiver that has one (the one
  // the remote offer made), makes it send and receive, moves the track over and stops the old one.
  virtual void adoptOffered() = 0;
  // Codec preference with RED first (true) or Opus first (false), others after. Error text or "".
  virtual std::string preferRed(bool red) = 0;
  virtual void setRemoteEnabled(bool enabled) = 0;
  // The reports of the transceiver's receiver (receiverOnly) or of the whole connection, each as a
  // map of its W3C values plus "id" and "type".
  virtual void stats(bool receiverOnly, StatsDone done) = 0;

  // Closes the connection; no listener or callback runs after it. Safe to call more than once.
  virtual void close() = 0;
};

// What the test audio device plays and hears. Only with RtcOptions::testAudio.
struct TestAudioLevels {
  // Power of RtcOptions::listenHz in what the device played, over the last second (a full-scale
  // sine gives 1).
  double toneLevel = 0;
  // Number of 10 ms frames played that carried any sound.
  int64_t soundFrames = 0;
};

class RtcEngine {
 public:
  virtual ~RtcEngine() = default;
  // Error text in `error` when no microphone track could be made.
  virtual std::unique_ptr<MicTrack> openMic(std::string& error) = 0;
  // A new connection with `config` (the map of rtcConfig, already passed through nativeIceConfig)
  // and one send-and-receive audio transceiver; none with `error` set when the stack refused.
  virtual std::unique_ptr<RtcConnection> connect(const Json& config, std::string& error) = 0;
  virtual TestAudioLevels testAudioLevels() = 0;

  // The sound server's sources (monitors of sinks left out) and sinks, each kind with the server's
  // default device first. Empty with the test audio device; an error text when the server cannot be
  // asked.
  virtual void audioDevices(DevicesDone done) = 0;
  // Makes the server's source (input) or sink `id` the device every call of this engine records from
  // or plays into. During a call the stream moves there between two 10 ms frames; a device that cannot
  // be opened fails the switch and the current one stays. The test audio device has no devices.
  virtual void setAudioDevice(bool input, std::string id, Done done) = 0;
};

struct RtcOptions {
  // The stack's test audio device instead of the system's: it records a tone of `toneHz` and
  // measures the power of `listenHz` in what it plays (see TestAudioLevels).
  bool testAudio = false;
  int toneHz = 440;
  int listenHz = 440;
  // When above 0, the tone sounds for this long and then pauses as long, like speech (a steady
  // tone is what an echo canceller is least sure to take for an echo).
  int toneBurstMs = 0;  // test seam
  // Echo cancellation, noise suppression, gain control and the high-pass filter on what the
  // sound server's microphone records (the test audio device never has them). Off only to measure
  // what they take away.
  bool audioProcessing = true;  // test seam
};

}  // namespace plimo::calls::media

// The module's one entry point: a new engine, or null with a g_malloc'ed error text.
extern "C" {
using PlimoCallWebrtcMakeFn = plimo::calls::media::RtcEngine* (*)(const plimo::calls::media::RtcOptions* options,
                                                                  char** error);
}
