/*
 * Watches new messages and posts an echo bot's reply as later work, which looks everything up
 * again by id.
 */
#include "tools/dev_service/echo_bot.h"

#include <string>

#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"

namespace plimo::dev {

void installEchoBot(Model& model, Post post) {
  model.observeMessages([model = &model, post = std::move(post)](const Message& message) {
    const Chat* chat = model->chat(message.chat);
    if (chat == nullptr || chat->kind != ChatKind::bot || message.text.empty()) return;
    for (int64_t member : chat->members) {
      const Account* bot = model->account(member);
      // Skipping the sender keeps a bot from answering its own echo without end.
      if (bot == nullptr || !bot->bot || bot->behaviour != "echo" || bot->id == message.sender) continue;
      // Plain copies, because the chat and message references may be gone when the posted work
      // runs.
      int64_t chatId = chat->id, botId = bot->id, heard = message.id;
      std::string text = message.text;
      post([model, chatId, botId, heard, text] {
        if (model->chat(chatId) == nullptr) return;
        // The bot took the text in before it answers.
        seenUpTo(*model, chatId, botId, heard);
        model->addMessage(chatId, botId, text);
      });
    }
  });
}

}  // namespace plimo::dev
