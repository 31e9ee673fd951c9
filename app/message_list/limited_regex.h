#pragma once

// Regular expressions over message text. Message text comes from other people and bots, so every
// match runs with a bound on ICU's match time and on its backtracking stack: a hostile text costs at
// most that bound and then counts as "no marks" rather than freezing the UI loop.
//
// Patterns are compiled once, on first use, and kept for the run.

#include <cstdint>
#include <memory>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace plimo::message_list {

// Thrown when a match hit the time or stack bound (or ICU failed otherwise); callers fall back to
// treating the text as plain.
struct RegexLimitReached {};

// One match: the whole match and its capture groups as UTF-16 [start, end); a group that did not
// take part is -1, -1.
struct RegexMatch {
  int32_t start = 0;
  int32_t end = 0;
  std::vector<int32_t> groupStart;  // index 0 unused, so group n is [n]
  std::vector<int32_t> groupEnd;

  bool has(int group) const { return groupStart[group] >= 0; }
  int32_t length(int group) const { return has(group) ? groupEnd[group] - groupStart[group] : 0; }
  icu::UnicodeString text(const icu::UnicodeString& in, int group) const {
    return has(group) ? icu::UnicodeString(in, groupStart[group], length(group)) : icu::UnicodeString();
  }
};

class LimitedPattern {
 public:
  // Compiles at once; a pattern of ours that does not compile is a programming error (aborts).
  explicit LimitedPattern(const char* source);
  LimitedPattern(const LimitedPattern&) = delete;
  LimitedPattern& operator=(const LimitedPattern&) = delete;

  // Every match of the pattern in `text`, in order (a search from the end of each match, stepping
  // one position past an empty match).
  std::vector<RegexMatch> all(const icu::UnicodeString& text) const;
  // The first match that starts at `from` or later.
  bool find(const icu::UnicodeString& text, int32_t from, RegexMatch& out) const;
  // A match that starts exactly at `at` (anchored there, looking behind into the text before it).
  bool matchesAt(const icu::UnicodeString& text, int32_t at, RegexMatch& out) const;
  // A match anywhere.
  bool any(const icu::UnicodeString& text) const;

 private:
  std::unique_ptr<icu::RegexMatcher> _matcher(const icu::UnicodeString& text) const;
  std::unique_ptr<icu::RegexPattern> _pattern;
};

// The bounds every matcher runs with. ICU counts time in steps of match operations, not clock time,
// so the bound is the same on every machine: 500 steps let one search walk an unclosed code block
// over a megabyte of text and stop a runaway pattern after some 100 ms. The stack bound is in bytes.
inline constexpr int32_t kRegexTimeSteps = 500;
inline constexpr int32_t kRegexStackBytes = 1 << 20;

}  // namespace plimo::message_list
