#pragma once

// Text folding and word matching for every search of the app: the home search, the calls filter,
// the saved-messages search, the message search query, find-in-chat and the marking of found words.
// The folding is that of the device message store's full-text tokenizer ("unicode61" with
// "remove_diacritics 2"), except that "Đ" and "đ" fold to "d", and that nothing above U+2FFFF is a
// word character. Offsets are UTF-16 code units of the unfolded text (a code point above U+FFFF
// counts 2), as the views and the service count them. Pure functions, safe on any input bytes: an
// ill-formed UTF-8 sequence, or an encoded surrogate, is one separator of one unit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plimo::text_fold {

struct Folded {
  std::string text;  // one space per separator; neither trimmed nor collapsed

  friend bool operator==(const Folded&, const Folded&) = default;
};

// One word of a text: its folded form and where it lies in the unfolded text.
struct WordSpan {
  std::string word;
  size_t start = 0;  // UTF-16 units
  size_t end = 0;    // exclusive

  friend bool operator==(const WordSpan&, const WordSpan&) = default;
};

// (start, length) in UTF-16 units of the unfolded text.
using Range = std::pair<size_t, size_t>;

inline constexpr size_t kMaxQueryWords = 8;
inline constexpr size_t kMaxWordCodePoints = 32;

bool isWordChar(char32_t codePoint);

Folded fold(std::string_view text);

// Calls `yield` with each word of `text` in order; stops early when it returns false.
void wordSpans(std::string_view text, const std::function<bool(WordSpan&&)>& yield);

// The query words: distinct, each cut to its first 32 code points, at most 8.
std::vector<std::string> foldWords(std::string_view text);

// Whether the folded text word `word` matches the query word `query`: a one-code-point query word
// only matches that whole word (so "a" does not mark every word starting with a), a longer one
// matches as a prefix; an empty query word matches nothing.
bool matches(std::string_view word, std::string_view query);

// Every query word matches some word of `text`; true for no query words.
bool hasAll(std::string_view text, const std::vector<std::string>& words);

// The ranges of the matched words, ascending and disjoint. Neighbouring matched words joined only by
// white space or by a single "-", "_", "." or "/" form one range.
std::vector<Range> highlights(std::string_view text, const std::vector<std::string>& words);

}  // namespace plimo::text_fold
