/*
 * Starts room coroutines that no caller awaits and keeps their failures from getting lost.
 * runRoomStep wraps the step in guarded, which catches what it throws, logs the kind that
 * roomErrorKind finds, and then calls the caller's handler.
 */
#include "app/screens/rooms/room_steps.h"

#include <cctype>

#include "app/api/api_exception.h"
#include "app/kit/log.h"
#include "app/rooms/room_calls.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"

namespace plimo::rooms_view {
namespace {

// The parameters are taken by value so that the coroutine owns them while it is suspended. The
// handler runs after the try block, so an exception of its own is not mistaken for the step's.
async::Task<void> guarded(async::Task<void> step, std::string what, std::function<void(std::exception_ptr)> failed) {
  std::exception_ptr error;
  try {
    co_await std::move(step);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  logLineOf(what, error);
  if (failed) failed(error);
}

}  // namespace

// `error` must not be null, as rethrowing a null pointer is undefined. The specific handler stands
// first because the first match wins.
std::string roomErrorKind(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    std::string kind = "api " + std::to_string(e.status);
    // The code comes from the server: only its word characters reach the log.
    std::string code;
    // The limit of 40 counts kept characters, not read ones: "not owner!" becomes "notowner". The
    // cast matters, since isalnum is undefined for a negative char.
    for (char c : e.code) {
      if (code.size() < 40 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_')) code += c;
    }
    if (!code.empty()) kind += " " + code;
    return kind;
  } catch (const std::exception&) {
    return "error";
  } catch (...) {
    return "unknown";
  }
}

void logLineOf(const std::string& what, std::exception_ptr error) {
  logLine("rooms", what + " failed: " + roomErrorKind(error));
}

void runRoomStep(async::Task<void> step, std::string what, std::function<void(std::exception_ptr)> failed) {
  async::spawn(guarded(std::move(step), std::move(what), std::move(failed)), "rooms");
}

void startGroupCall(AppState& state, int64_t chatId) {
  if (rooms::RoomCalls* calls = state.calls().roomCalls()) runRoomStep(calls->startOrJoin(chatId), "start or join");
}

}  // namespace plimo::rooms_view
