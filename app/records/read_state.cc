/*
 * Converts one chat's read marks to and from JSON under the same three keys, so marks written here
 * read back equal.
 */
#include "app/records/read_state.h"

namespace plimo {

ReadState ReadState::fromJson(const Json& value) {
  return ReadState{kit::optInt(value, "read_id").value_or(0), kit::optInt(value, "bot_read_id").value_or(0),
                   kit::optInt(value, "unread").value_or(0)};
}

Json ReadState::toJson() const {
  Json out = Json::object();
  out["read_id"] = readId;
  out["bot_read_id"] = botReadId;
  out["unread"] = unread;
  return out;
}

}  // namespace plimo
