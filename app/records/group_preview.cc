/*
 * Reads a group preview, of which only the id is required. A missing role becomes empty text,
 * which is what marks the user as not joined.
 */
#include "app/records/group_preview.h"

namespace plimo {

GroupPreview GroupPreview::fromJson(const Json& value) {
  kit::expectObject(value, "group");
  GroupPreview g;
  g.id = kit::reqInt(value, "id");
  g.title = kit::optString(value, "title").value_or("");
  g.username = kit::optString(value, "username").value_or("");
  g.about = kit::optString(value, "about").value_or("");
  g.memberCount = kit::optInt(value, "member_count").value_or(0);
  // Checked first because the strict read needs the key.
  if (kit::hasValue(value, "bots")) g.bots = kit::reqStringList(value, "bots");
  g.myRole = kit::optString(value, "my_role").value_or("");
  g.avatar = kit::optString(value, "avatar").value_or("");
  return g;
}

}  // namespace plimo
