/*
 * Converts group members between JSON and Member, singly or as a list. Reading is strict: the
 * first malformed entry makes the whole list throw.
 */
#include "app/records/member.h"

#include <string>

namespace plimo {

Member Member::fromJson(const Json& value) {
  kit::expectObject(value, "member");
  Member m;
  m.id = kit::reqInt(value, "id");
  m.username = kit::optString(value, "username").value_or("");
  // Falls back to the user name, so that has to be read first.
  m.name = kit::optString(value, "name").value_or(m.username);
  m.isBot = kit::optBool(value, "is_bot").value_or(false);
  m.role = kit::optString(value, "role").value_or("member");
  m.avatar = kit::optString(value, "avatar").value_or("");
  return m;
}

Json Member::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["username"] = username;
  out["name"] = name;
  out["is_bot"] = isBot;
  out["role"] = role;
  out["avatar"] = avatar;
  return out;
}

std::vector<Member> membersFromJson(const Json& value) {
  if (value.is_null()) return {};
  if (!value.is_array()) throw FormatError("members: expected list");
  std::vector<Member> members;
  members.reserve(value.size());
  for (const Json& entry : value) {
    try {
      members.push_back(Member::fromJson(entry));
    } catch (const FormatError& e) {
      // Only entries that were read are in the vector, so its size is the index of the failing
      // one: after two good entries the message starts with "members[2].".
      throw FormatError("members[" + std::to_string(members.size()) + "]." + e.what());
    }
  }
  return members;
}

}  // namespace plimo
