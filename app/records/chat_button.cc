/*
 * Converts the button rows under a bot message from JSON and back. Reading leaves malformed parts
 * out without an error, so the rows here can sit at other indexes than in the source list.
 */
#include "app/records/chat_button.h"

#include "app/kit/json_read.h"

namespace plimo {

Json ChatButton::toJson() const {
  Json out = Json::object();
  out["text"] = text;
  // A missing value is written as an explicit null, so the key is present either way.
  out["callback_data"] = callbackData ? Json(*callbackData) : Json();
  out["url"] = url ? Json(*url) : Json();
  return out;
}

ButtonRows buttonRowsFromJson(const Json& value) {
  ButtonRows rows;
  if (!value.is_array()) return rows;
  for (const Json& row : value) {
    if (!row.is_array()) continue;
    std::vector<ChatButton> buttons;
    for (const Json& entry : row) {
      if (!entry.is_object()) continue;
      buttons.push_back(ChatButton{kit::stringOr(entry, "text"), kit::asString(kit::memberOrNull(entry, "callback_data")),
                                   kit::asString(kit::memberOrNull(entry, "url"))});
    }
    // A list such as [[], [5], [{}]] ends as one row, because the first two hold no button object.
    if (!buttons.empty()) rows.push_back(std::move(buttons));
  }
  return rows;
}

Json buttonRowsToJson(const ButtonRows& rows) {
  Json out = Json::array();
  for (const std::vector<ChatButton>& row : rows) {
    Json list = Json::array();
    for (const ChatButton& button : row) list.push_back(button.toJson());
    out.push_back(std::move(list));
  }
  return out;
}

}  // namespace plimo
