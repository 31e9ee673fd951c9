// Inline buttons under a message, pressed on the server that homes the message's chat.

#include <utility>

#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/state/app_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/prefs/prefs_state.h"

namespace plimo {

async::Task<void> Outbox::press(ChatMessage message, ChatButton button) {
  if (!button.callbackData) co_return;
  const int64_t chat = message.botId;
  try {
    co_await MessagesApi::pressButton(_routing.apiFor(chat), chat, message.id, *button.callbackData);
  } catch (const ApiException& error) {
    if (error.status == 403 && error.code == "consent_required") _links.forgetConsent(chat);
    throw;
  }
}

}  // namespace plimo
