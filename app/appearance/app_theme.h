#pragma once

// The user's choice of appearance, stored on this device and synced with the account by its name.

#include <optional>
#include <string_view>

namespace plimo {

enum class AppTheme {
  dark,    // always the dark palette (the default)
  light,   // always the light palette
  system,  // the light palette while the platform prefers light, else the dark palette
};

// "dark", "light" or "system": the name under which the choice is stored and sent to the server.
std::string_view storedName(AppTheme theme);

// "AppTheme.dark" and so on.
std::string_view toString(AppTheme theme);

// The choice a stored text names: white space around it is ignored, the name itself is compared
// exactly and case-sensitively. No text, text that is not valid UTF-8, or any other name gives none.
std::optional<AppTheme> parseStored(std::optional<std::string_view> text);

}  // namespace plimo
