/*
 * Rebuilds the composer text around a picked command in one pass over UTF-16 units: it finds where
 * the user's own words begin, then joins the command and that remainder. Working in UTF-16
 * throughout lets the length of the result serve directly as the caret.
 */
#include "app/message_list/command_fill.h"

#include "app/kit/text.h"

namespace plimo::message_list {

namespace {

constexpr size_t kNameLimit = 64;

bool blank(char16_t c) { return (c >= 9 && c <= 13) || c == 32; }

bool nameChar(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t skipSpace(std::u16string_view text, size_t i) {
  while (i < text.size() && blank(text[i])) ++i;
  return i;
}

size_t skipName(std::u16string_view text, size_t i) {
  // Stopping at the limit leaves a longer name's next character unread; it is not a blank, so the
  // caller keeps the whole text.
  const size_t limit = i + kNameLimit;
  while (i < text.size() && i < limit && nameChar(text[i])) ++i;
  return i;
}

}  // namespace

CommandFill fillCommand(std::string_view text, std::string_view command) {
  const std::u16string units = kit::toUtf16(text);
  size_t start = skipSpace(units, 0);
  if (start < units.size() && units[start] == u'/') {
    size_t end = skipName(units, start + 1);
    if (end < units.size() && units[end] == u'@') end = skipName(units, end + 1);
    // Start moves only for a complete command: "/start hi" leaves "hi", while "/a/b" stops at the
    // second slash and is kept whole.
    if (end == units.size() || blank(units[end])) start = end;
  }
  std::u16string filled = kit::toUtf16(command);
  filled += std::u16string_view(units).substr(skipSpace(units, start));
  return CommandFill{kit::fromUtf16(filled), filled.size()};
}

}  // namespace plimo::message_list
