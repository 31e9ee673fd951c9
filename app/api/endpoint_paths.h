#pragma once

// Path segments that endpoint operations build from ids and names.

#include <cstdint>
#include <string>
#include <string_view>

namespace plimo {

// The group id of a group chat id (minus the chat id minus 10^12) in decimal. Throws
// std::invalid_argument for an id that is not a group chat.
std::string groupSegment(int64_t chatId);

// A user name as one path segment: its first "@" removed wherever it stands, surrounding white
// space trimmed, then percent-encoded as a URI component. A name that is only "." or ".." is
// encoded too, so that it cannot walk up the path.
std::string userNameSegment(std::string_view name);

}  // namespace plimo
