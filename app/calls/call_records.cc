/*
 * Maps call end reasons to their wire words and back, and makes and checks the ids of calls and
 * devices. Both directions of the mapping use one table, so they cannot drift apart.
 */
#include "app/calls/call_records.h"

#include <array>

#include "app/kit/random.h"

namespace plimo::calls {

namespace {

// Indexed by the value of CallEndReason: the order must match the enum, and a new reason needs its
// word here.
constexpr std::array<std::string_view, 7> kReasonNames = {"hangup", "decline", "busy",       "timeout",
                                                          "failed", "cancel",  "unreachable"};
constexpr std::string_view kDeviceAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

bool isLive(CallPhase phase) { return phase != CallPhase::idle && phase != CallPhase::ended; }

std::string_view reasonName(CallEndReason reason) { return kReasonNames[static_cast<size_t>(reason)]; }

CallEndReason parseReason(std::optional<std::string_view> text) {
  if (!text) return CallEndReason::failed;
  for (size_t i = 0; i < kReasonNames.size(); ++i) {
    if (kReasonNames[i] == *text) return static_cast<CallEndReason>(i);
  }
  return CallEndReason::failed;
}

std::string newCallId() { return kit::randomHex(32); }

std::string newCallDeviceId() {
  std::string id;
  // Byte 247 gives index 61, the last character, and 250 is skipped. If skips leave fewer than 24
  // characters from 32 bytes, another round is drawn.
  while (id.size() < 24) {
    // 248 is the largest multiple of 62 within a byte: bytes at or above it would favour the first
    // eight characters, so they are drawn again.
    for (unsigned char byte : kit::randomBytes(32)) {
      if (byte >= 248) continue;
      id.push_back(kDeviceAlphabet[byte % 62]);
      if (id.size() == 24) break;
    }
  }
  return id;
}

bool isCallDeviceId(std::string_view text) {
  if (text.size() < 8 || text.size() > 40) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace plimo::calls
