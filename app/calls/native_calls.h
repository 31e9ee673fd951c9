#pragma once

// The boundary to a system call interface of the platform (a phone's own call screen with its
// ringing, hold and audio session). Linux has none: NoNativeCalls answers every report with nothing,
// never holds a pending call or token and never sends an action.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sigc++/signal.h>

#include "app/calls/call_records.h"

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

  // The bridge of this platform: NoNativeCalls on Linux.
  static std::unique_ptr<NativeCalls> platform();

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

}  // namespace plimo::calls
