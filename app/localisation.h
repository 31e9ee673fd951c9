#pragma once

#include <string_view>

namespace plimo {

// Looks a UI text up in the current language; the Vietnamese text is the key. The result lives as
// long as the program (the key itself, or the catalogue's entry).
std::string_view tr(std::string_view key);

}  // namespace plimo
