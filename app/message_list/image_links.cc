/*
 * Finds web links in message text with one shared, bounded pattern. Text goes from UTF-8 to UTF-16
 * for matching, and each link found is converted back. The picture list then filters by path and
 * removes duplicates, while the single-link lookup returns its match unchanged.
 */
#include "app/message_list/image_links.h"

#include <algorithm>

#include <glib.h>

#include "app/message_list/limited_regex.h"

namespace plimo::message_list {

namespace {

const LimitedPattern& linkPattern() {
  // The link ends at white space, an angle bracket, a parenthesis or a closing square bracket, so
  // a link written inside brackets does not swallow the closing one.
  static const LimitedPattern pattern("(?i)https?://[^\\s<>()\\]]+");
  return pattern;
}

bool picturePath(const std::string& link) {
  GUri* uri = g_uri_parse(link.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  // Only the path is lowered and compared, so "x.PNG?w=2" counts and "x?f=a.png" does not. A link
  // that GLib cannot parse is no picture.
  gchar* lower = g_ascii_strdown(g_uri_get_path(uri), -1);
  const std::string path(lower);
  g_free(lower);
  g_uri_unref(uri);
  for (const char* end : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".avif"}) {
    const std::string tail(end);
    if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> imageLinks(const std::string& text) {
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
  std::vector<RegexMatch> matches;
  try {
    matches = linkPattern().all(in);
  } catch (const RegexLimitReached&) {
    return {};
  }
  std::vector<std::string> out;
  for (const RegexMatch& m : matches) {
    // Punctuation is cut before the path test; otherwise "x.png," would fail on its extension.
    int32_t end = m.end;
    while (end > m.start && icu::UnicodeString(u".,;:!?").indexOf(in.charAt(end - 1)) >= 0) --end;
    std::string link;
    icu::UnicodeString(in, m.start, end - m.start).toUTF8String(link);
    if (!picturePath(link)) continue;
    if (std::find(out.begin(), out.end(), link) == out.end()) out.push_back(link);
  }
  return out;
}

std::optional<std::string> firstWebLink(const std::string& text) {
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
  RegexMatch match;
  try {
    if (!linkPattern().find(in, 0, match)) return std::nullopt;
  } catch (const RegexLimitReached&) {
    return std::nullopt;
  }
  std::string link;
  icu::UnicodeString(in, match.start, match.end - match.start).toUTF8String(link);
  return link;
}

}  // namespace plimo::message_list
