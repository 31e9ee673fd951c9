/*
 * Converts between HTTP date text and epoch milliseconds through libsoup and GDateTime, at a
 * resolution of whole seconds.
 */
#include "app/kit/http_date.h"

#include "app/kit/text.h"

#include <libsoup/soup.h>

#include <string>

namespace plimo::kit {

std::optional<int64_t> parseHttpDate(std::string_view text) {
  text = trimAscii(text, " \t");  // the optional white space around a header value
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string copy(text);
  // The parser takes a C string, so an embedded NUL would hide whatever follows it.
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  GDateTime* date = soup_date_time_new_from_http_string(copy.c_str());
  if (date == nullptr) return std::nullopt;
  const int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds * 1000;
}

std::string formatHttpDate(int64_t epochMs) {
  int64_t seconds = epochMs / 1000;
  // Division cuts toward zero: -1 ms would give second 0, and stepping back gives -1, which is
  // rounding down.
  if (epochMs % 1000 < 0) --seconds;
  GDateTime* date = g_date_time_new_from_unix_utc(seconds);
  if (date == nullptr) return {};
  char* text = soup_date_time_to_string(date, SOUP_DATE_HTTP);
  g_date_time_unref(date);
  std::string out(text ? text : "");
  g_free(text);
  return out;
}

}  // namespace plimo::kit
