#pragma once

// Where a play source's URL points: whether it is a network address, and whether two addresses share
// an origin (the session token and tickets go to their own origin only; see PlayerRelay).

#include <string_view>

namespace plimo::voice {

// True for "http://" and "https://" URLs.
bool isNetworkUrl(std::string_view url);

// Same scheme, host and port.
bool sameOrigin(std::string_view a, std::string_view b);

}  // namespace plimo::voice
