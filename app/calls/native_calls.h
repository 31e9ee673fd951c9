#pragma once

// The boundary to a system call interface of the platform (a phone's own call screen with its
// ringing, hold and audio session). Linux has none: NoNativeCalls answers every report with nothing,
// never holds a pending call or token and never sends an action.

#include <memory>
#include <string>
#include <string_view>

#include "app/calls/call_records.h"

namespace plimo::calls {

class NativeCalls {
 public:
  virtual ~NativeCalls() = default;

  // The bridge of this platform: NoNativeCalls on Linux.
  static std::unique_ptr<NativeCalls> platform();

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
  void reportIncoming(const CallInfo&) override {}
  void reportOutgoing(const CallInfo&) override {}
  void reportAnswering(const std::string&) override {}
  void reportConnected(const std::string&) override {}
  void reportEnded(const std::string&, std::string_view, bool) override {}
  void setMuted(const std::string&, bool) override {}
  void clearMissedCalls() override {}
  void dispose() override {}
  bool ownsCallAudio() const override { return false; }
};

}  // namespace plimo::calls
