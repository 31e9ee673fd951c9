#include "app/appearance/app_theme.h"

#include <glib.h>

namespace plimo {
namespace {

// The white space a stored name may be wrapped in: ASCII white space, the next line, no-break and
// the other Unicode spaces, line and paragraph separators, and the byte order mark an editor may add.
bool isWhiteSpace(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

std::string_view trimmed(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && isWhiteSpace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* previous = g_utf8_find_prev_char(begin, end);
    if (previous == nullptr || !isWhiteSpace(g_utf8_get_char(previous))) break;
    end = previous;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

std::string_view storedName(AppTheme theme) {
  switch (theme) {
    case AppTheme::light:
      return "light";
    case AppTheme::system:
      return "system";
    case AppTheme::dark:
      break;
  }
  return "dark";
}

std::string_view toString(AppTheme theme) {
  switch (theme) {
    case AppTheme::light:
      return "AppTheme.light";
    case AppTheme::system:
      return "AppTheme.system";
    case AppTheme::dark:
      break;
  }
  return "AppTheme.dark";
}

std::optional<AppTheme> parseStored(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) return std::nullopt;
  const std::string_view name = trimmed(*text);
  for (AppTheme theme : {AppTheme::dark, AppTheme::light, AppTheme::system}) {
    if (name == storedName(theme)) return theme;
  }
  return std::nullopt;
}

}  // namespace plimo
