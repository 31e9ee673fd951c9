#pragma once

// The patterns of the message mark-up, shared by the segment cutter and the rich-text parser so both
// read a text the same way. Each is compiled on first use and kept for the run.

#include "app/message_list/limited_regex.h"

namespace plimo::message_list::patterns {

// "```" info "\n" body, up to the next "```" or the end of the text. Group 1 info, group 2 body.
const LimitedPattern& fencedCode();
// Up to three spaces, one to six "#" and a space or tab at the start of a line.
const LimitedPattern& heading();
// The heading line: group 1 the "#"s, group 2 the rest of the line.
const LimitedPattern& headingLine();
// Inline marks: group 1 inline code, 2 bold, 3 and 4 labelled link (label, address), 5 bare link.
const LimitedPattern& marks();
// The marks, then mentions (group 6, the user name) and bot commands (group 7 the command word,
// group 8 the optional bot user name).
const LimitedPattern& marksAndTokens();
// "**bold**" inside a link label.
const LimitedPattern& boldInLabel();

// The inline pattern for a text with or without mention and command support.
inline const LimitedPattern& messageMarks(bool withTokens) { return withTokens ? marksAndTokens() : marks(); }

// The white space of the mark-up and segment rules (the ECMAScript trim set): U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
bool isSpace(UChar32 c);
icu::UnicodeString trimmed(const icu::UnicodeString& text);
icu::UnicodeString trimmedEnd(const icu::UnicodeString& text);

}  // namespace plimo::message_list::patterns
