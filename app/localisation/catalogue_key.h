#pragma once

// Whether a text is one of the built-in catalogue's keys: text from a server usually is not, and then
// must not be looked up as one (a lookup cuts a key at its first "|").

#include <string_view>

namespace plimo {

bool isCatalogueKey(std::string_view key);

}  // namespace plimo
