/*
 * Validates by parsing and discarding the result; exceptions other than FormatError pass through
 * to the caller.
 */
#include "app/store/store_message_check.h"

#include "app/kit/format_error.h"
#include "app/records/chat_message.h"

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
