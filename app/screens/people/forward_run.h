#pragma once

// The parts of a forward that know nothing of windows: the operation id and client key of a forward,
// the look-up of its operation in the state's table, the request itself, and the words of a failure.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/records/chat_message.h"
#include "app/records/forward_reply.h"
#include "app/state/forward_op.h"

namespace plimo {

class AppState;

// An idle operation this old is dropped from the table: a confirm after it makes a new client key.
inline constexpr async::Millis kForwardOpLife{600'000};

// What a confirmed forward gave: the server's reply and the client key it went under.
struct ForwardDone {
  ForwardReply reply;
  std::optional<std::string> clientKey;
};

// The messages by id, lowest first.
std::vector<ChatMessage> sortedById(std::vector<ChatMessage> messages);
// "account|target|source|id,id,..." ("null" without an account); `messages` sorted.
std::string forwardOperationId(const AppState& state, int64_t target, const std::vector<ChatMessage>& messages);
// A new client id, except for a save from a chat that is not a person chat, which goes without one.
std::optional<std::string> operationKey(AppState& state, int64_t target, const std::vector<ChatMessage>& messages);
// The table's operation under `opId` after dropping the idle old ones, or a new one stored there.
std::shared_ptr<ForwardOp> takeForwardOp(AppState& state, const std::string& opId, int64_t target,
                                         const std::vector<ChatMessage>& messages);
// The request: a save for the saved-messages target, else a forward. A source message deleted
// meanwhile (410 "message_deleted") counts as done with nothing copied; other failures pass on.
async::Task<ForwardReply> runForward(AppState& state, int64_t target, std::vector<ChatMessage> messages,
                                     std::optional<std::string> clientKey);
// The text a failure shows: "Tin gốc không còn" for a gone original, a server failure's own text,
// else the unexpected-failure text.
std::string forwardFailureText(const std::exception_ptr& failure);

}  // namespace plimo
