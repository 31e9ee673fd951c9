#pragma once

// A group found by search, by public name or by invite, before the user joins it.

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct GroupPreview {
  int64_t id = 0;  // the group chat id
  std::string title;
  std::string username;  // the public name
  std::string about;
  int64_t memberCount = 0;
  std::vector<std::string> bots;  // user names of the group's bots
  std::string myRole;
  std::string avatar;

  // Strict: "id" is a required integer; the other keys fall back when absent or null and throw
  // FormatError when present with another kind ("bots" must be a list of texts).
  static GroupPreview fromJson(const Json& value);

  // The user already belongs to the group.
  bool joined() const { return !myRole.empty(); }

  friend bool operator==(const GroupPreview&, const GroupPreview&) = default;
};

}  // namespace plimo
