#pragma once

// Room operations that a view or a notification starts and nobody waits for (join, answer, leave,
// mute, rejoin ...). A failure stays on the main loop: it is logged with the area and the error's
// kind (never its text, which may be the server's), then handed to `failed` when one is given, so the
// view can show its notice.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "app/async/task.h"

namespace plimo {
class AppState;
}

namespace plimo::rooms_view {

// "api 409 not_owner", "api 0", "error", "unknown": what kind of failure `error` is.
std::string roomErrorKind(std::exception_ptr error);

// Logs "<what> failed: <kind>" in the rooms area.
void logLineOf(const std::string& what, std::exception_ptr error);

void runRoomStep(async::Task<void> step, std::string what,
                 std::function<void(std::exception_ptr)> failed = {});

// The group chat's call button: starts or joins the chat's room, when the account has room calls.
void startGroupCall(AppState& state, int64_t chatId);

}  // namespace plimo::rooms_view
