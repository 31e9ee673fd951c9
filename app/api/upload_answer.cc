/*
 * Finds a header by linear scan, comparing sizes first so that a mere prefix of a name never
 * matches.
 */
#include "app/api/upload_answer.h"

#include <glib.h>

namespace plimo {

std::optional<std::string> UploadAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && g_ascii_strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace plimo
