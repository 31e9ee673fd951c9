#pragma once

// How a forward that went through is told: a top notice with "Mở" when everything was copied at
// once, else a notice that files are being copied and a watch of those copies (up to 1800 s) that
// offers "Thử lại" for the ones the server failed to copy.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/async/clock.h"
#include "app/records/chat_message.h"
#include "app/screens/people/forward_run.h"
#include "toolkit/overlay_host.h"

namespace plimo {

class AppState;

inline constexpr async::Millis kCopyWatchLife{1'800'000};
inline constexpr async::Millis kCopyFailedShownFor{8000};

// Tells `outcome` of forwarding `messages` (sorted by id) to `target` on `overlay` (the window's
// root overlay, so the notices outlive the screen that forwarded).
void reportForward(toolkit::OverlayHost& overlay, AppState& state, int64_t target, std::vector<ChatMessage> messages,
                   const ForwardDone& outcome);

// How many copy watches run in this process (none once their states or sessions are gone).
size_t copyWatchesRunning();

// The source message id a copy in `target` stands for, read from its client id
// ("<key>:<source chat>:<source id>"); none for a save, without a key, or for another chat's message.
std::optional<int64_t> copySourceOf(const ChatMessage& message, int64_t target, int64_t sourceChat,
                                    const std::optional<std::string>& clientKey, bool saved);

}  // namespace plimo
