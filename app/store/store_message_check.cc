#include "app/store/store_message_check.h"

#include "app/chat_message.h"
#include "app/kit/format_error.h"

namespace plimo {

bool isValidStoreMessage(const Json& message) {
  try {
    (void)ChatMessage::fromJson(message);
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

}  // namespace plimo
