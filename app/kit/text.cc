/*
 * Reads UTF-8 as a run of code points and builds counting, cutting, conversion, offset and
 * trimming on that walk. Much of it goes through forEachCodePoint, whose visitor gets a code point
 * with its byte range and can stop early, so those functions differ mainly in what they add up and
 * where they stop. Grapheme work uses scanClusters instead, with one ICU iterator per thread and
 * code points as the fallback. Case changes go to UTF-16 and back, because ICU's string type holds
 * UTF-16.
 */
#include "app/kit/text.h"

#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace plimo::kit {

namespace {

// Walks the code points of `utf8`; an ill-formed sequence is reported as U+FFFD covering its bytes.
// `visit(codePoint, startByte, endByte)` returns false to stop.
template <class Visit>
void forEachCodePoint(std::string_view utf8, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const int64_t length = static_cast<int64_t>(utf8.size());
  int64_t i = 0;
  while (i < length) {
    const int64_t start = i;
    UChar32 c;
    // Moves i past the whole sequence, ill-formed or not, so the loop always advances; a negative
    // c marks an ill-formed one.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = kReplacementChar;
    if (!visit(static_cast<char32_t>(c), static_cast<size_t>(start), static_cast<size_t>(i))) return;
  }
}

size_t unitsOf(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// A character break iterator per thread: creating one loads ICU's rules, which is slow.
icu::BreakIterator* characterBreaks() {
  // A failed creation is kept as null for the rest of the thread and not tried again; scanClusters
  // then counts code points.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  return iterator.get();
}

// Byte offset just after the first `maxClusters` grapheme clusters, and how many clusters were seen
// (at most maxClusters + 1, enough to tell "more than max" apart).
struct ClusterScan {
  size_t clusters = 0;
  size_t endByte = 0;
};

// Stops one cluster past the limit without moving the end: "abc" with a limit of 2 gives clusters
// 3 and endByte 2. The caller sees from the count that something was left over, and from endByte
// where to cut.
ClusterScan scanClusters(std::string_view utf8, size_t maxClusters) {
  ClusterScan scan;
  if (utf8.empty()) return scan;
  icu::BreakIterator* breaks = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText* text = breaks ? utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status)
                       : nullptr;
  if (breaks == nullptr || U_FAILURE(status)) {
    // Without ICU's break data the best stand-in is the code point.
    if (text) utext_close(text);
    forEachCodePoint(utf8, [&](char32_t, size_t, size_t end) {
      if (scan.clusters == maxClusters) {
        ++scan.clusters;
        return false;
      }
      ++scan.clusters;
      scan.endByte = end;
      return true;
    });
    return scan;
  }
  breaks->setText(text, status);
  // Over a UTF-8 UText the iterator's positions are byte offsets, so the last accepted one serves
  // as endByte without conversion.
  int32_t position = breaks->first();
  while (true) {
    const int32_t next = breaks->next();
    if (next == icu::BreakIterator::DONE) break;
    if (scan.clusters == maxClusters) {
      ++scan.clusters;
      break;
    }
    ++scan.clusters;
    position = next;
  }
  // Detach the iterator from the text before closing it; the iterator outlives this call.
  breaks->setText(icu::UnicodeString());
  utext_close(text);
  scan.endByte = static_cast<size_t>(position);
  return scan;
}

}  // namespace

// ---- Validity -------------------------------------------------------------------------------------

bool isValidUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t length = static_cast<int64_t>(bytes.size());
  int64_t i = 0;
  while (i < length) {
    // ASCII bytes are valid on their own and skip the decoder.
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  forEachCodePoint(bytes, [&](char32_t c, size_t start, size_t end) {
    // A U+FFFD already present in the input looks the same to the visitor as a bad sequence, so
    // the bytes themselves are checked to tell the two apart.
    if (c == kReplacementChar && !isValidUtf8(bytes.substr(start, end - start))) {
      appendUtf8(out, kReplacementChar);
    } else {
      out.append(bytes.substr(start, end - start));
    }
    return true;
  });
  return out;
}

// ---- Counting -------------------------------------------------------------------------------------

size_t codePointCount(std::string_view utf8) {
  size_t count = 0;
  forEachCodePoint(utf8, [&](char32_t, size_t, size_t) {
    ++count;
    return true;
  });
  return count;
}

size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  forEachCodePoint(utf8, [&](char32_t c, size_t, size_t) {
    units += unitsOf(c);
    return true;
  });
  return units;
}

// The scan may count to one above its limit; SIZE_MAX - 1 leaves room for that without wrapping to
// 0.
size_t graphemeCount(std::string_view utf8) { return scanClusters(utf8, SIZE_MAX - 1).clusters; }

// ---- Truncation -----------------------------------------------------------------------------------

std::string truncateCodePoints(std::string_view utf8, size_t maxCodePoints) {
  size_t count = 0;
  size_t endByte = 0;
  forEachCodePoint(utf8, [&](char32_t, size_t, size_t end) {
    // Tested before counting, so a limit of 0 keeps endByte at 0 and gives an empty string.
    if (count == maxCodePoints) return false;
    ++count;
    endByte = end;
    return true;
  });
  // The cut falls between sequences, so sanitizing afterwards keeps the count: a bad sequence was
  // counted as one code point and becomes one U+FFFD.
  return sanitizeUtf8(utf8.substr(0, endByte));
}

std::string truncateUtf16(std::string_view utf8, size_t maxUnits) {
  size_t units = 0;
  size_t endByte = 0;
  forEachCodePoint(utf8, [&](char32_t c, size_t, size_t end) {
    // Stops at the first code point that does not fit, even if a later, smaller one would: "a😀b"
    // with 2 units gives "a", since the emoji would bring the total to 3.
    if (units + unitsOf(c) > maxUnits) return false;
    units += unitsOf(c);
    endByte = end;
    return true;
  });
  return sanitizeUtf8(utf8.substr(0, endByte));
}

std::string truncateGraphemes(std::string_view utf8, size_t maxClusters) {
  ClusterScan scan = scanClusters(utf8, maxClusters);
  // At or below the limit nothing is cut, and endByte is not needed.
  if (scan.clusters <= maxClusters) return sanitizeUtf8(utf8);
  return sanitizeUtf8(utf8.substr(0, scan.endByte));
}

// ---- Conversion -----------------------------------------------------------------------------------

void appendUtf8(std::string& out, char32_t c) {
  // Replaced before encoding, so the branches below only see values that UTF-8 can carry.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // The lead byte takes the top bits and the others six bits each: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a sequence never gives more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  forEachCodePoint(utf8, [&](char32_t c, size_t, size_t) {
    // Code points above U+FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    return true;
  });
  return out;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  const char16_t* units = utf16.data();
  const int64_t length = static_cast<int64_t>(utf16.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U16_NEXT(units, i, length, c);
    // U16_NEXT joins a proper pair into one code point, so a surrogate that is still visible here
    // had no partner.
    appendUtf8(out, U_IS_SURROGATE(c) ? kReplacementChar : static_cast<char32_t>(c));
  }
  return out;
}

icu::UnicodeString toUnicode(std::string_view utf8) {
  std::u16string units = toUtf16(utf8);
  return icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
}

std::string fromUnicode(const icu::UnicodeString& text) {
  return fromUtf16(std::u16string_view(text.getBuffer(), static_cast<size_t>(text.length())));
}

// ---- Offsets --------------------------------------------------------------------------------------

size_t utf16ToUtf8Offset(std::string_view utf8, size_t utf16Offset) {
  size_t units = 0;
  // Stays in force when the walk ends without reaching the offset.
  size_t result = utf8.size();
  forEachCodePoint(utf8, [&](char32_t c, size_t start, size_t) {
    // In "a😀b" offset 2 lies inside the pair: 1 + 2 exceeds 2, so the result is byte 1, where the
    // emoji starts.
    if (units + unitsOf(c) > utf16Offset) {
      result = start;
      return false;
    }
    units += unitsOf(c);
    return true;
  });
  return result;
}

size_t utf8ToUtf16Offset(std::string_view utf8, size_t byteOffset) {
  size_t units = 0;
  forEachCodePoint(utf8, [&](char32_t c, size_t, size_t end) {
    // A code point counts only once its last byte is within the offset: in "a😀b" byte 3 gives 1
    // unit and byte 5 gives 3.
    if (end > byteOffset) return false;
    units += unitsOf(c);
    return true;
  });
  return units;
}

// ---- Case -----------------------------------------------------------------------------------------

std::string toLower(std::string_view utf8) {
  icu::UnicodeString text = toUnicode(utf8);
  text.toLower(icu::Locale::getRoot());
  return fromUnicode(text);
}

// The result can differ in length from the input ("ß" becomes "SS"), so offsets into one do not
// fit the other.
std::string toUpper(std::string_view utf8) {
  icu::UnicodeString text = toUnicode(utf8);
  text.toUpper(icu::Locale::getRoot());
  return fromUnicode(text);
}

std::string foldCase(std::string_view utf8) {
  icu::UnicodeString text = toUnicode(utf8);
  text.foldCase(U_FOLD_CASE_DEFAULT);
  return fromUnicode(text);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- White space ----------------------------------------------------------------------------------

bool isWhiteSpace(char32_t c) {
  if (c <= 32) return (c >= 9 && c <= 13) || c >= 28;
  // Nothing from 33 to 0x84 is white space, so the rest of ASCII is settled before the switch.
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimStart(std::string_view utf8) {
  // Text of white space alone never sets begin, which leaves an empty view at the end. Ill-formed
  // bytes read as U+FFFD, which is not white space, so trimming stops at them.
  size_t begin = utf8.size();
  forEachCodePoint(utf8, [&](char32_t c, size_t start, size_t) {
    if (isWhiteSpace(c)) return true;
    begin = start;
    return false;
  });
  return utf8.substr(begin);
}

std::string_view trimAscii(std::string_view text, std::string_view chars) {
  const size_t start = text.find_first_not_of(chars);
  // Without this return, substr would throw on text made up only of trimmed characters; after it,
  // find_last_not_of is sure to find one.
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(chars) - start + 1);
}

// Walks forward over the whole text and remembers where the last visible code point stopped: " a b
// " ends at byte 4, so the inner space stays.
std::string_view trimEnd(std::string_view utf8) {
  size_t end = 0;
  forEachCodePoint(utf8, [&](char32_t c, size_t, size_t stop) {
    if (!isWhiteSpace(c)) end = stop;
    return true;
  });
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trimEnd(trimStart(utf8)); }

bool isBlank(std::string_view utf8) { return trimStart(utf8).empty(); }

}  // namespace plimo::kit
