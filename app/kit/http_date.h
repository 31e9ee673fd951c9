#pragma once

// HTTP dates (RFC 7231 section 7.1.1.1): the IMF-fixdate form "Sun, 06 Nov 1994 08:49:37 GMT" and the
// two obsolete forms "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 850) and "Sun Nov  6 08:49:37 1994" (asctime).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimo::kit {

// Milliseconds since the Unix epoch, or nullopt for text that is not an HTTP date. Surrounding white
// space is allowed.
std::optional<int64_t> parseHttpDate(std::string_view text);

// The IMF-fixdate text of a time (whole seconds, rounded down), in GMT.
std::string formatHttpDate(int64_t epochMs);

}  // namespace plimo::kit
