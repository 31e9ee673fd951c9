/*
 * Carries a forward from a list of messages to a server reply without touching any widget. The
 * operation id is a string that finds a ForwardOp in the outbox's table, and that entry holds the
 * client key, so confirming the same forward again while the entry lives goes under the same key.
 * The request then takes a save or a forward road, depending on the target. The id follows the
 * order of the messages, so they must be sorted before it is built.
 */
#include "app/screens/people/forward_run.h"

#include <algorithm>
#include <utility>

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/localisation/localisation.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/outbox/outbox.h"

namespace plimo {

std::vector<ChatMessage> sortedById(std::vector<ChatMessage> messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.id < b.id; });
  return messages;
}

// The source chat is read from the first message, so the list has to come from one chat. Account 7
// forwarding messages 3 and 5 of chat 9 to chat 42 gives "7|42|9|3,5"; an empty list gives
// "7|42||".
std::string forwardOperationId(const AppState& state, int64_t target, const std::vector<ChatMessage>& messages) {
  const Account* me = state.user();
  std::string id = me != nullptr ? std::to_string(me->id) : "null";
  id += "|" + std::to_string(target) + "|";
  id += messages.empty() ? "" : std::to_string(messages.front().botId);
  id += "|";
  for (size_t i = 0; i < messages.size(); ++i) id += (i > 0 ? "," : "") + std::to_string(messages[i].id);
  return id;
}

std::optional<std::string> operationKey(AppState& state, int64_t target, const std::vector<ChatMessage>& messages) {
  if (state.isSaved(target)) {
    // An empty list has no source chat to ask about, so its save goes without a key too.
    const bool fromPerson = !messages.empty() && state.api().isPerson(messages.front().botId);
    if (!fromPerson) return std::nullopt;
  }
  return Api::newClientId();
}

std::shared_ptr<ForwardOp> takeForwardOp(AppState& state, const std::string& opId, int64_t target,
                                         const std::vector<ChatMessage>& messages) {
  ForwardOps& ops = state.outbox().forwardOps();
  const int64_t now = state.environment().clock().monotonicMs();
  // A running operation stays however old it is; an idle one goes as soon as its age reaches
  // 600000 ms. The sweep comes before the look-up, so an expired entry under this very id is
  // replaced by one with a new key.
  std::erase_if(ops, [now](const auto& entry) {
    const ForwardOp& op = *entry.second;
    return op.running == nullptr && now - op.created >= kForwardOpLife.count();
  });
  if (auto found = ops.find(opId); found != ops.end()) return found->second;
  auto made = std::make_shared<ForwardOp>();
  made->clientKey = operationKey(state, target, messages);
  made->created = now;
  ops[opId] = made;
  return made;
}

async::Task<ForwardReply> runForward(AppState& state, int64_t target, std::vector<ChatMessage> messages,
                                     std::optional<std::string> clientKey) {
  try {
    if (state.isSaved(target)) {
      co_return co_await state.owned(state.outbox().saveToSavedReply(std::move(messages), std::move(clientKey)));
    }
    // A forward needs a key, so a missing one is made here; the caller does not learn it and
    // cannot match later copies by it.
    std::string key = clientKey ? *clientKey : Api::newClientId();
    co_return co_await state.owned(state.outbox().forwardTo(target, std::move(messages), std::move(key)));
  } catch (const ApiException& e) {
    // Status and code must both fit: a 410 with another code is thrown on unchanged.
    if (e.status != 410 || e.code != "message_deleted") throw;
  }
  co_return ForwardReply{};
}

std::string forwardFailureText(const std::exception_ptr& failure) {
  // Rethrowing is how the type behind the pointer is found, so `failure` must not be null.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    if (e.status == 404 && e.code == "message_gone") return std::string(tr("Tin gốc không còn"));
    return e.error;
  } catch (...) {
  }
  return std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
}

}  // namespace plimo
