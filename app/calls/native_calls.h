#pragma once

// The boundary to a system call interface of the platform (a phone's own call screen with its
// ringing, hold and audio session). Linux has none: NoNativeCalls answers every report with nothing,
// never holds a pending call or token and never sends an action. ChannelNativeCalls talks to such an
// interface over a method channel where one exists; on Linux it is never made.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sigc++/signal.h>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/calls/call_records.h"
#include "app/kit/json_read.h"

namespace plimo::calls {

// One action of the system call interface; which fields count depends on the kind.
struct NativeCallAction {
  enum class Kind {
    incomingFromPush,  // callId, personId, name, ringTime, shownNatively
    answer,            // callId
    audioSession,      // active
    hold,              // callId, held
    ended,             // callId, reason
    voipToken,         // token, environment
    voipTokenDropped,  // token
    startCall,         // personId, name
    endRequest,        // callId, reason
    mute,              // callId, muted
  };
  Kind kind = Kind::answer;
  std::string callId;
  int64_t personId = 0;
  std::string name;
  std::optional<std::chrono::milliseconds> ringTime;
  bool shownNatively = false;
  bool active = false;
  bool held = false;
  bool muted = false;
  std::string reason;
  std::string token;
  std::string environment;
};

// A one-to-one call the system interface held when the application started.
struct PendingNativeCall {
  std::string callId;
  int64_t from = 0;
  std::string name;
  bool answered = false;
  bool ended = false;
  bool muted = false;
  bool held = false;
  std::optional<std::chrono::milliseconds> ringTime;
  bool shownNatively = false;
};

struct VoipToken {
  std::string token;
  std::string environment;
};

class NativeCalls {
 public:
  virtual ~NativeCalls() = default;

  // The bridge of this platform: NoNativeCalls on Linux, unless a PlatformOverride lives.
  static std::unique_ptr<NativeCalls> platform();

  // Stands another bridge in for platform() while it lives: for tests of the state's call side,
  // which makes its bridge through platform(). One at a time.
  class PlatformOverride {
   public:
    explicit PlatformOverride(std::function<std::unique_ptr<NativeCalls>()> make);
    ~PlatformOverride();
    PlatformOverride(const PlatformOverride&) = delete;
    PlatformOverride& operator=(const PlatformOverride&) = delete;
  };

  // The system interface's actions; connect and keep the connection.
  virtual sigc::signal<void(const NativeCallAction&)>& actions() = 0;
  virtual std::optional<VoipToken> takeVoipToken() = 0;
  virtual std::optional<PendingNativeCall> takePendingCall() = 0;
  virtual void reportIncoming(const CallInfo& call) = 0;
  virtual void reportOutgoing(const CallInfo& call) = 0;
  virtual void reportAnswering(const std::string& callId) = 0;
  virtual void reportConnected(const std::string& callId) = 0;
  // `reason` is an end reason's name or a native reason ("answeredElsewhere", "remote", ...);
  // `local` marks an end decided on this device.
  virtual void reportEnded(const std::string& callId, std::string_view reason, bool local) = 0;
  virtual void setMuted(const std::string& callId, bool muted) = 0;
  virtual void clearMissedCalls() = 0;
  virtual void dispose() = 0;
  // The system owns the call audio session: calls wait for its activation before using the microphone.
  virtual bool ownsCallAudio() const = 0;
  // Whether the system rings for an incoming call itself (none while unknown), and a wait that
  // settles once that is known (none when nothing is to be learnt); the call host waits at most
  // 500 ms for it before it rings.
  virtual std::optional<bool> ringsNatively() const { return false; }
  virtual std::optional<async::Deferred<void>> ringsNativelyPending() const { return std::nullopt; }
};

class NoNativeCalls final : public NativeCalls {
 public:
  sigc::signal<void(const NativeCallAction&)>& actions() override { return _never; }
  std::optional<VoipToken> takeVoipToken() override { return std::nullopt; }
  std::optional<PendingNativeCall> takePendingCall() override { return std::nullopt; }
  void reportIncoming(const CallInfo&) override {}
  void reportOutgoing(const CallInfo&) override {}
  void reportAnswering(const std::string&) override {}
  void reportConnected(const std::string&) override {}
  void reportEnded(const std::string&, std::string_view, bool) override {}
  void setMuted(const std::string&, bool) override {}
  void clearMissedCalls() override {}
  void dispose() override {}
  bool ownsCallAudio() const override { return false; }

 private:
  sigc::signal<void(const NativeCallAction&)> _never;
};

// ---- The bridge over a method channel (never made on Linux) ----------------------------------------

// A group call pushed to the system interface (NativeRoomIncomingFromPush).
struct NativeRoomAction {
  std::string callId;
  std::string roomId;
  std::string session;
  int64_t from = 0;
  std::string name;
  std::string title;
  std::optional<std::chrono::seconds> ringTime;
};

// A group call the system interface held when the application started.
struct PendingNativeRoom : NativeRoomAction {
  bool answered = false;
  bool ended = false;
};

// A room's native id: the 32 hexadecimal digits of a session "gc_<32 hex>". Any other session is an
// argument error (std::invalid_argument naming "session"); callers pass sessions the service made.
std::string roomNativeId(std::string_view session);

// The end word the system interface is told ("reason" of "reportEnded").
std::string_view nativeEndWord(std::string_view reason);

// A room push read from a payload map; none when its ids, session or sender are malformed. The ring
// time ("expires_in") is cut to whole seconds and kept within 0 to 50 s.
std::optional<NativeRoomAction> readRoomPush(const Json& payload);

// The method channel "com.brastell.plimochat/calls" (standard method codec) as the bridge uses it.
class NativeCallChannel {
 public:
  // The platform side has no handler for the method.
  struct MissingImplementation : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  virtual ~NativeCallChannel() = default;
  // The reply (null for none); fails with MissingImplementation or any other error.
  virtual async::Task<Json> invoke(std::string method, Json arguments) = 0;
};

class ChannelNativeCalls final : public NativeCalls {
 public:
  static constexpr size_t kReleasedKept = 16;

  // `channel` must outlive the bridge.
  explicit ChannelNativeCalls(NativeCallChannel& channel) : _channel(channel) {}

  // Reads the pending payload once ("takePendingCall"); every later read shares it. Call before
  // handing the bridge to the controller, whose restorePending looks at it.
  async::Task<void> readPending();  // not on Linux

  sigc::signal<void(const NativeCallAction&)>& actions() override { return _actions; }
  std::optional<VoipToken> takeVoipToken() override;
  // The one-to-one call of the pending payload once read: a map without "room_id" with "call_id"
  // (text) and "from" (integer); "name", "answered", "ended", "muted", "held", "shown_natively",
  // "expires_in" as a room push reads them. Given once.
  std::optional<PendingNativeCall> takePendingCall() override;
  void reportIncoming(const CallInfo& call) override;
  void reportOutgoing(const CallInfo& call) override;
  void reportAnswering(const std::string& callId) override;
  void reportConnected(const std::string& callId) override;
  void reportEnded(const std::string& callId, std::string_view reason, bool local) override;
  void setMuted(const std::string& callId, bool muted) override;
  void clearMissedCalls() override;
  void dispose() override;
  bool ownsCallAudio() const override { return _ownsCallAudio; }

  std::optional<bool> ringsNatively() const override { return _ringsNatively; }
  std::optional<async::Deferred<void>> ringsNativelyPending() const override;

  // ---- Set by the platform side ----
  void setOwnsCallAudio(bool owns) { _ownsCallAudio = owns; }
  // Settles the pending wait.
  void setRingsNatively(bool rings);  // not on Linux
  void setVoipToken(std::optional<VoipToken> token) { _voipToken = std::move(token); }

  // ---- Group call rooms ----
  void claimRoom(const std::string& nativeId);
  // Ignored for an id that was not claimed; the last 16 released ids are kept.
  void releaseRoom(const std::string& nativeId);  // not on Linux
  // The room of the pending payload, once; none when there is none or it is malformed.
  async::Task<std::optional<PendingNativeRoom>> takePendingRoom();  // not on Linux
  sigc::signal<void(const NativeRoomAction&)>& roomActions() { return _roomActions; }
  const std::set<std::string>& claimedRooms() const { return _claimed; }
  const std::deque<std::string>& releasedRooms() const { return _released; }

 private:
  // Every invocation: a missing implementation gives none silently, any other failure a log line;
  // nothing reaches the caller.
  async::Task<Json> _invoke(std::string method, Json arguments);
  void _report(std::string method, Json arguments);
  Json _callArguments(const CallInfo& call) const;

  NativeCallChannel& _channel;
  sigc::signal<void(const NativeCallAction&)> _actions;
  sigc::signal<void(const NativeRoomAction&)> _roomActions;
  async::Task<Json> _readPayload();

  // The one shared read of the pending payload (null when there is none or it failed).
  std::optional<async::Deferred<Json>> _pending;
  std::optional<Json> _payload;  // its answer, once there
  bool _pendingCallTaken = false;
  bool _pendingRoomTaken = false;
  std::set<std::string> _claimed;
  std::deque<std::string> _released;
  std::optional<VoipToken> _voipToken;
  bool _ownsCallAudio = false;
  std::optional<bool> _ringsNatively;
  async::Deferred<void> _ringsNativelyKnown;
  bool _disposed = false;
  // Declared last: destroyed first, so no invocation resumes into a half-destroyed bridge.
  async::TaskGroup _calls{"calls"};
};

}  // namespace plimo::calls
