#pragma once

// Text helpers. Storage and the wire use UTF-8; many text rules count UTF-16 code units, code points
// or grapheme clusters, so this unit converts between them.
//
// Malformed UTF-8 never crashes anything here: each ill-formed sequence (ICU's "maximal subpart" rule,
// so one bad byte is usually one sequence) counts as one code point U+FFFD, which is one UTF-16 unit,
// and every function that returns a new string returns valid UTF-8 with U+FFFD in place of the bad
// bytes. Functions that return a std::string_view return a piece of their input, bytes unchanged.
// Byte offsets always refer to the bytes as given.

#include <cstddef>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace plimo::kit {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// ---- Validity -------------------------------------------------------------------------------------

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD; valid input comes back unchanged.
std::string sanitizeUtf8(std::string_view bytes);

// ---- Counting -------------------------------------------------------------------------------------

// Number of code points.
size_t codePointCount(std::string_view utf8);

// Number of UTF-16 code units (a code point above U+FFFF counts two).
size_t utf16Length(std::string_view utf8);

// Number of extended grapheme clusters (what a reader sees as one character: "👍🏽" is one,
// "e" + combining acute is one, a flag is one).
size_t graphemeCount(std::string_view utf8);

// ---- Truncation (never splits a code point) ------------------------------------------------------

// The first `maxCodePoints` code points.
std::string truncateCodePoints(std::string_view utf8, size_t maxCodePoints);

// The longest start whose length is at most `maxUnits` UTF-16 units; a code point that would be cut in
// half is left out whole.
std::string truncateUtf16(std::string_view utf8, size_t maxUnits);

// The first `maxClusters` grapheme clusters.
std::string truncateGraphemes(std::string_view utf8, size_t maxClusters);

// ---- Conversion -----------------------------------------------------------------------------------

std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view utf16);

icu::UnicodeString toUnicode(std::string_view utf8);
std::string fromUnicode(const icu::UnicodeString& text);

// Appends one code point as UTF-8 (surrogates and values above U+10FFFF are written as U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

// ---- Offsets --------------------------------------------------------------------------------------

// The byte offset in `utf8` where the UTF-16 offset `utf16Offset` falls. An offset between the two
// halves of a surrogate pair rounds down to the start of that code point; an offset past the end gives
// utf8.size().
size_t utf16ToUtf8Offset(std::string_view utf8, size_t utf16Offset);

// The UTF-16 offset of byte offset `byteOffset`. An offset inside a multi-byte sequence rounds down to
// the start of that code point; an offset past the end gives utf16Length(utf8).
size_t utf8ToUtf16Offset(std::string_view utf8, size_t byteOffset);

// ---- Case -----------------------------------------------------------------------------------------

// Full Unicode lowercase / uppercase with the root locale (no Turkish dotless i surprises).
std::string toLower(std::string_view utf8);
std::string toUpper(std::string_view utf8);
// Full default case folding, for case-insensitive comparison ("Straße" and "STRASSE" fold equal).
std::string foldCase(std::string_view utf8);

// ASCII-only lowercase: for protocol tokens (header values, schemes, hex digests); other bytes stay.
std::string asciiLower(std::string_view text);

// ---- White space ----------------------------------------------------------------------------------
//
// The white space set of the whole system, by code point: 9 to 13, 28 to 32, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF (the byte order mark).

bool isWhiteSpace(char32_t codePoint);

// The text without leading and trailing white space.
std::string_view trim(std::string_view utf8);
std::string_view trimStart(std::string_view utf8);
std::string_view trimEnd(std::string_view utf8);

// Protocol text (header values, numbers on the wire) without the ASCII white space of `chars` at
// either end; by default the C locale's set: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
std::string_view trimAscii(std::string_view text, std::string_view chars = kAsciiSpace);

// True when the text is empty or only white space.
bool isBlank(std::string_view utf8);

}  // namespace plimo::kit
