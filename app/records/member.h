#pragma once

// A group member, or an account found for adding to a group.

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct Member {
  int64_t id = 0;
  std::string username;
  std::string name;
  bool isBot = false;
  std::string role = "member";  // "owner", "admin", "leader" or "member"
  std::string avatar;

  // Strict: "id" is a required integer; "username", "name" (absent: the user name), "is_bot", "role"
  // (absent: "member") and "avatar" fall back when absent or null and throw FormatError when present
  // with another kind.
  static Member fromJson(const Json& value);
  // "id", "username", "name", "is_bot", "role", "avatar".
  Json toJson() const;

  friend bool operator==(const Member&, const Member&) = default;
};

// A list of members (a group's "members", the blocked accounts): absent or null gives none; anything
// but a list of member objects throws FormatError.
std::vector<Member> membersFromJson(const Json& value);

}  // namespace plimo
