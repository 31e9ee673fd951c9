/*
 * Reads a folder strictly, so one non-integer chat id throws and the whole folder is refused.
 */
#include "app/records/chat_folder.h"

#include <algorithm>

namespace plimo {

ChatFolder ChatFolder::fromJson(const Json& value) {
  kit::expectObject(value, "folder");
  ChatFolder folder;
  folder.id = kit::reqInt(value, "id");
  folder.title = kit::optString(value, "title").value_or("");
  folder.emoji = kit::optString(value, "emoji").value_or("");
  std::vector<int64_t> chats = kit::optList<int64_t>(value, "chats", [](const Json& entry) {
    std::optional<int64_t> id = kit::asInt(entry);
    if (!id) throw FormatError("expected integer");
    return *id;
  });
  for (int64_t id : chats) {
    // The linear search keeps the order of the list: 5, 3, 5 gives 5, 3. Its cost grows with the
    // square of the list length.
    if (std::find(folder.chats.begin(), folder.chats.end(), id) == folder.chats.end()) folder.chats.push_back(id);
  }
  return folder;
}

}  // namespace plimo
