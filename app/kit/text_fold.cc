/*
 * Cuts text into folded words for searching and reports where query words occur in the original.
 * decodeAt reads one code point, foldPoint classes it through the tables, and byteSpans joins the
 * results into words with their positions. wordSpans, foldWords, hasAll and highlights build on
 * that walk, so queries and searched text are split and folded by the same rules. Positions handed
 * out count UTF-16 units of the unfolded text, while byte offsets stay internal.
 */
#include "app/kit/text_fold.h"

#include <algorithm>
#include <set>

#include "app/kit/text.h"

namespace plimo::text_fold {

namespace {

// Both ends are included; isWordChar's binary search needs the ranges in ascending order without
// overlap.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// The table must be sorted by from, because foldPoint looks it up with lower_bound.
struct FoldEntry {
  char32_t from;
  char32_t to;  // 0: folds to nothing
};

#include "app/kit/text_fold_tables.inc"

// One decoded code point and how many bytes and UTF-16 units it takes. An ill-formed sequence
// decodes as a lone separator (U+D800 stands for it: never a word character) of one unit.
struct Decoded {
  char32_t point;
  size_t bytes;
  size_t units;
};

Decoded decodeAt(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) return {b0, 1, 1};
  // Number of continuation bytes the lead byte calls for; 0 marks a byte that cannot start a
  // multi-byte sequence.
  size_t need = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 && b0 <= 0xEF ? 2 : b0 >= 0xC2 && b0 <= 0xDF ? 1 : 0;
  if (need == 0 || at + need >= text.size()) return {0xD800, 1, 1};
  // The mask keeps the lead byte's payload: for E2 82 AC need is 2, the mask 0x0F leaves 2, and
  // the loop builds 0x82, then 0x20AC.
  char32_t cp = b0 & (0x3F >> need);
  for (size_t i = 1; i <= need; ++i) {
    unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return {0xD800, 1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms and values above U+10FFFF are ill-formed; an encoded surrogate stays what it is,
  // a separator of one unit.
  if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return {0xD800, 1, 1};
  return {cp, need + 1, cp > 0xFFFF ? size_t{2} : size_t{1}};
}

// A separator ends a word; a dropped character stays inside the word's span but adds nothing to
// its folded text.
enum class Kind { separator, dropped, word };

struct PointFold {
  Kind kind;
  char32_t to;  // for a word character
};

PointFold foldPoint(char32_t cp) {
  if (!isWordChar(cp)) return {Kind::separator, 0};
  const FoldEntry* end = std::end(kFoldTable);
  const FoldEntry* found =
      std::lower_bound(std::begin(kFoldTable), end, cp, [](const FoldEntry& e, char32_t c) { return e.from < c; });
  if (found == end || found->from != cp) return {Kind::word, cp};
  if (found->to == 0) return {Kind::dropped, 0};
  return {Kind::word, found->to};
}

// Accepts one of the four marks alone or a run of white space, not a mixture: " - " does not join.
bool isJoiningGap(std::string_view gap) {
  if (gap.size() == 1 && (gap[0] == '-' || gap[0] == '_' || gap[0] == '.' || gap[0] == '/')) return true;
  if (gap.empty()) return false;
  for (size_t at = 0; at < gap.size();) {
    Decoded d = decodeAt(gap, at);
    char32_t c = d.point;
    bool space = (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                 (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                 c == 0x3000;
    if (!space) return false;
    at += d.bytes;
  }
  return true;
}

}  // namespace

bool isWordChar(char32_t cp) {
  size_t low = 0;
  size_t high = std::size(kWordRanges);
  while (low < high) {
    size_t middle = (low + high) / 2;
    if (cp < kWordRanges[middle].first) {
      high = middle;
    } else if (cp > kWordRanges[middle].last) {
      low = middle + 1;
    } else {
      return true;
    }
  }
  return false;
}

// Separators are not merged: two in a row give two spaces, while dropped characters leave no
// trace.
Folded fold(std::string_view text) {
  Folded out;
  out.text.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    Decoded d = decodeAt(text, at);
    PointFold f = foldPoint(d.point);
    if (f.kind == Kind::separator) {
      out.text += ' ';
    } else if (f.kind == Kind::word) {
      kit::appendUtf8(out.text, f.to);
    }
    at += d.bytes;
  }
  return out;
}

// Walks by bytes and UTF-16 units at once; the byte offsets of a span are kept for the gap test of
// highlights, which must look at the unfolded text between two words.
namespace {

struct ByteSpan {
  WordSpan span;
  size_t startByte = 0;
  size_t endByte = 0;
};

// A word opens at its first non-separator, even a dropped one, so the span covers it. A run of
// dropped characters alone yields nothing. Returning false from yield ends the walk.
void byteSpans(std::string_view text, const std::function<bool(ByteSpan&&)>& yield) {
  size_t units = 0;
  bool open = false;
  ByteSpan current;
  for (size_t at = 0; at < text.size();) {
    Decoded d = decodeAt(text, at);
    PointFold f = foldPoint(d.point);
    if (f.kind == Kind::separator) {
      if (open && !current.span.word.empty()) {
        current.span.end = units;
        current.endByte = at;
        if (!yield(std::move(current))) return;
      }
      open = false;
      // Also restores a usable span after the move into yield.
      current = ByteSpan{};
    } else {
      if (!open) {
        open = true;
        current.span.start = units;
        current.startByte = at;
      }
      if (f.kind == Kind::word) kit::appendUtf8(current.span.word, f.to);
    }
    units += d.units;
    at += d.bytes;
  }
  // A word that reaches the end of the text has no separator to close it.
  if (open && !current.span.word.empty()) {
    current.span.end = units;
    current.endByte = text.size();
    yield(std::move(current));
  }
}

}  // namespace

void wordSpans(std::string_view text, const std::function<bool(WordSpan&&)>& yield) {
  byteSpans(text, [&](ByteSpan&& s) { return yield(std::move(s.span)); });
}

std::vector<std::string> foldWords(std::string_view text) {
  std::vector<std::string> words;
  wordSpans(text, [&](WordSpan&& span) {
    std::string cut = kit::truncateCodePoints(span.word, kMaxWordCodePoints);
    // Compared after cutting, so long words with the same kept start count once.
    if (std::find(words.begin(), words.end(), cut) == words.end()) words.push_back(std::move(cut));
    return words.size() < kMaxQueryWords;
  });
  return words;
}

// A query of one code point must equal the whole word, a longer one only its start: "a" does not
// match "apple", "ap" does.
bool matches(std::string_view word, std::string_view query) {
  if (query.empty()) return false;
  if (kit::codePointCount(query) == 1) return word == query;
  return word.starts_with(query);
}

bool hasAll(std::string_view text, const std::vector<std::string>& words) {
  if (words.empty()) return true;
  std::vector<std::string> found;
  wordSpans(text, [&](WordSpan&& span) {
    found.push_back(std::move(span.word));
    return true;
  });
  // Several queries may be met by the same word: "ap" and "app" are both satisfied by "apple".
  return std::all_of(words.begin(), words.end(), [&](const std::string& query) {
    return std::any_of(found.begin(), found.end(), [&](const std::string& word) { return matches(word, query); });
  });
}

std::vector<Range> highlights(std::string_view text, const std::vector<std::string>& words) {
  struct Pair {
    size_t start, end, endByte;
  };
  std::vector<Pair> pairs;
  byteSpans(text, [&](ByteSpan&& s) {
    bool hit = std::any_of(words.begin(), words.end(),
                           [&](const std::string& query) { return matches(s.span.word, query); });
    if (!hit) return true;
    // The gap runs from the last hit to this one, so an unmatched word between them keeps the
    // ranges apart. With "new" and "york" as queries, "new-york" has the gap "-" and gives one
    // range, start 0 and length 8.
    if (!pairs.empty() && isJoiningGap(text.substr(pairs.back().endByte, s.startByte - pairs.back().endByte))) {
      pairs.back().end = s.span.end;
      pairs.back().endByte = s.endByte;
    } else {
      pairs.push_back({s.span.start, s.span.end, s.endByte});
    }
    return true;
  });
  std::vector<Range> ranges;
  ranges.reserve(pairs.size());
  for (const Pair& p : pairs) ranges.emplace_back(p.start, p.end - p.start);
  return ranges;
}

}  // namespace plimo::text_fold
