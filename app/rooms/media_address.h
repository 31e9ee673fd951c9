#pragma once

// The media server address of a join answer as the connection may use it. The join token travels
// in the address's query, so the address must be encrypted: "wss://" as it is, "https://" as its
// "wss://" form, and "ws://" or "http://" only for a loopback host (a local test server). Anything
// else gives none, and the join fails instead of sending the token in the clear.

#include <optional>
#include <string>
#include <string_view>

namespace plimo::rooms {

std::optional<std::string> mediaServerAddress(std::string_view url);

// The address names this machine ("localhost", 127.0.0.0/8 or ::1): a local test server.
bool onLoopbackHost(std::string_view url);

}  // namespace plimo::rooms
