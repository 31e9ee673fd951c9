// Editing the text of an own message on the server that homes its chat.

#include <functional>
#include <string>
#include <utility>

#include "app/api/messages_api.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {

async::Task<void> AppState::edit(ChatMessage message, std::string text) {
  // A staged copy has no id on the server yet, and the other side's messages are not ours to change.
  if (message.fromBot || message.pending) co_return;
  const uint64_t g = _session.generation;
  const int64_t chat = message.botId;
  const int64_t id = message.id;
  std::function<async::Task<ChatMessage>(Api&)> editing = [chat, id, text = std::move(text)](Api& api) {
    return MessagesApi::edit(api, chat, id, text);
  };
  auto [edited, servedBy] = co_await routedAt(chat, std::move(editing));
  if (!_current(g)) co_return;
  // A server that redirected the edit is where the device store finds the chat from now on.
  confirmStoreHome(chat, servedBy);
  _upsert(edited, true, servedBy);
  notifyListeners();
}

}  // namespace plimo
