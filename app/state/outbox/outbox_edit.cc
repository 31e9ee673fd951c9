// Editing the text of an own message on the server that homes its chat.

#include <functional>
#include <string>
#include <utility>

#include "app/api/messages_api.h"
#include "app/state/outbox/outbox.h"

namespace plimo {

async::Task<void> Outbox::edit(ChatMessage message, std::string text) {
  // A staged copy has no id on the server yet, and the other side's messages are not ours to change.
  if (message.fromBot || message.pending) co_return;
  const uint64_t g = _life.generation();
  const int64_t chat = message.botId;
  const int64_t id = message.id;
  std::function<async::Task<ChatMessage>(Api&)> editing = [chat, id, text = std::move(text)](Api& api) {
    return MessagesApi::edit(api, chat, id, text);
  };
  auto [edited, servedBy] = co_await _routing.routedValue(chat, std::move(editing));
  if (!_life.current(g)) co_return;
  // A server that redirected the edit is where the device store finds the chat from now on.
  _links.confirmStoreHome(chat, servedBy);
  _links.upsert(edited, true, servedBy);
  _changed();
}

}  // namespace plimo
