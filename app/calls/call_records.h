#pragma once

// The small values every part of a one-to-one call shares: the controller's phase, why a call ended,
// what the system call interface is told about a call, and the two ids the call frames carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/bot_info.h"
#include "app/records/instant.h"

namespace plimo::calls {

// The screens branch on ranges of these values: keep the order.
enum class CallPhase { idle, outgoing, ringingOut, incoming, connecting, active, reconnecting, ended };

// A call is live in every phase but idle and ended.
bool isLive(CallPhase phase);

enum class CallEndReason { hangup, decline, busy, timeout, failed, cancel, unreachable };

// The wire word of a reason ("hangup", "decline", ...).
std::string_view reasonName(CallEndReason reason);
// Exact, case-sensitive match of a wire word; anything else (none included) is `failed`.
CallEndReason parseReason(std::optional<std::string_view> text);

// What the system call interface is told about a ringing or placed call.
struct CallInfo {
  std::string callId;
  std::optional<Instant> expiresAt;  // none for outgoing calls
  BotInfo peer;
  bool video = false;  // calls carry audio only
};

// 32 lower-case hexadecimal digits from the secure random source.
std::string newCallId();

// 24 characters of A-Z, a-z and 0-9, each uniform (bytes of 248 and up are drawn again).
std::string newCallDeviceId();
// 8 to 40 characters of letters, digits, "_" and "-".
bool isCallDeviceId(std::string_view text);

}  // namespace plimo::calls
