/*
 * Turns optional text into a byte limit: missing, malformed or unlisted values give the default,
 * and zero gives no limit.
 */
#include <charconv>

#include "app/store/device_store.h"

namespace plimo {

std::optional<int64_t> storeLimitFrom(const std::optional<std::string>& text) {
  const std::string value = text.value_or("");
  int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // Parsing can stop early, so "104857600x" is refused by the end check.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return kDefaultStoreLimit;
  if (parsed == 0) return std::nullopt;
  for (int64_t allowed : {104857600LL, 209715200LL, 524288000LL, 1073741824LL}) {
    if (parsed == allowed) return parsed;
  }
  return kDefaultStoreLimit;
}

}  // namespace plimo
