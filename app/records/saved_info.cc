/*
 * Reads the saved chat's summary; unlike the diff, it treats a last message that is not an object
 * as absent.
 */
#include "app/records/saved_info.h"

#include "app/kit/json_read.h"

namespace plimo {

SavedInfo SavedInfo::fromJson(const Json& value) {
  kit::expectObject(value, "saved");
  SavedInfo info;
  info.count = kit::optInt(value, "count").value_or(0);
  info.bytes = kit::optInt(value, "bytes").value_or(0);
  if (const Json& last = kit::memberOrNull(value, "last_message"); last.is_object()) {
    info.lastMessage = ChatMessage::fromJson(last);
  }
  return info;
}

}  // namespace plimo
