#pragma once

// Message texts carry a light markup (fenced code, headings, inline code, bold, links). These pure
// functions strip it wherever a message is shown or spoken as plain text, and hold the white space
// trimming and the bot start-command test that go with it.
//
// The rules are defined on UTF-16 code units with ECMAScript pattern semantics, so they run on ICU's
// regular expressions over UTF-16. Input that is not valid UTF-8 is read with U+FFFD in place of the
// bad bytes.

#include <optional>
#include <string>
#include <string_view>

namespace plimo {

// The text without its trailing white space (the system's white space set, app/kit/text.h).
std::string trimEnd(std::string_view text);

// The text without its leading and trailing white space.
std::string trimSpace(std::string_view text);

// The text with fenced code blocks, heading marks and inline marks (code, bold, links) removed:
// the content of a fence and of inline code stays as written, a link keeps only its words.
std::string plainText(std::string_view text);

// plainText(text) when that has anything besides white space, else the text unchanged (a message
// that is only markup still shows something).
std::string previewText(std::string_view text);

// True when the trimmed text starts with the command "/start" (any case), alone or followed by white
// space, optionally addressed "/start@name". An addressed command counts only for the given bot
// user name (compared lower-cased); without a user name (none or "") any address counts.
bool isStartCommand(std::string_view text, std::optional<std::string_view> username = std::nullopt);

}  // namespace plimo
