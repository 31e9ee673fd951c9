/*
 * Converts the sender of a group message to and from JSON; a sender that is not an object, or has
 * a member of the wrong kind, throws.
 */
#include "app/records/message_sender.h"

#include <optional>

namespace plimo {

MessageSender MessageSender::fromJson(const Json& value) {
  kit::expectObject(value, "from");
  MessageSender sender;
  sender.id = kit::reqInt(value, "id");
  std::optional<std::string> username = kit::optString(value, "username");
  sender.username = username.value_or("");
  // Relies on the user name having been read above; without either, the name is "".
  sender.name = kit::optString(value, "name").value_or(sender.username);
  sender.isBot = kit::optBool(value, "is_bot").value_or(false);
  sender.avatar = kit::optString(value, "avatar").value_or("");
  return sender;
}

Json MessageSender::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["username"] = username;
  out["name"] = name;
  out["is_bot"] = isBot;
  out["avatar"] = avatar;
  return out;
}

}  // namespace plimo
