/*
 * Reads a forwarding answer; one entry that is not an object fails the whole answer, not just that
 * message.
 */
#include "app/records/forward_reply.h"

namespace plimo {

ForwardReply ForwardReply::fromJson(const Json& value) {
  ForwardReply reply;
  reply.messages = kit::optList<ChatMessage>(value, "messages", [](const Json& entry) {
    kit::expectObject(entry, "message");
    return ChatMessage::fromJson(entry);
  });
  reply.copying = kit::intOr(value, "copying", 0);
  return reply;
}

}  // namespace plimo
