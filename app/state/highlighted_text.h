#pragma once

// Found words shown in place. Message rows draw their rich text through highlightSpans, voice bubbles
// their transcripts and titles through highlightText, both marking the words of find-in-chat (or of a
// message opened from the home search); the home search marks the server's ranges of a snippet, and
// the chat list the matched letters of a chat name, through markedText.
//
// Ranges count UTF-16 units, texts are UTF-8: a range edge that falls inside a code point snaps to
// that code point's start, so no chunk ever splits a character or holds invalid UTF-8. Ranges that
// overlap, lie beyond the text or are empty never repeat or lose a character.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/appearance/plimo_palette.h"

namespace plimo {

struct RunStyle {
  Argb colour = 0;
  std::optional<Argb> background;
  int weight = 400;
  std::optional<double> underline;  // thickness of an underline in `colour`

  friend bool operator==(const RunStyle&, const RunStyle&) = default;
};

struct TextRun;
using RunPtr = std::shared_ptr<const TextRun>;
// A list of runs; callers compare lists by pointer to learn that nothing changed.
using RunList = std::shared_ptr<const std::vector<RunPtr>>;

// One run of a styled text tree. An embedded run (an inline icon) has no text and counts as the
// single character U+FFFC of the tree's plain text.
struct TextRun {
  bool embedded = false;
  std::optional<std::string> text;
  std::optional<RunStyle> style;  // none: inherits
  std::shared_ptr<const std::function<void()>> onTap;
  std::optional<std::string> cursor;  // the mouse cursor's name over the run
  std::optional<std::vector<RunPtr>> children;
};

// The tree's plain text: pre-order, each embedded run as U+FFFC.
std::string plainText(const std::vector<RunPtr>& runs);

// The find highlight of one message row.
struct FindHighlight {
  std::vector<std::string> words;  // folded query words
  bool current = false;            // the row holds the current hit

  friend bool operator==(const FindHighlight&, const FindHighlight&) = default;
};
size_t hashOf(const FindHighlight& highlight);

RunStyle highlightStyle(const PlimoPalette& palette, bool current);
RunStyle markStyle(const PlimoPalette& palette);

// `runs` itself when there is no highlight, no word, or no match in its plain text.
RunList highlightSpans(const RunList& runs, const std::optional<FindHighlight>& highlight,
                       const PlimoPalette& palette);
// One run in `style` whose children are the highlighted chunks of `text`.
TextRun highlightText(const std::string& text, std::optional<RunStyle> style,
                      const std::optional<FindHighlight>& highlight, const PlimoPalette& palette);
// One unstyled run whose children are the plain and marked chunks of `text`; `ranges` are
// (start, length) in UTF-16 units, ascending.
TextRun markedText(const std::string& text, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                   const PlimoPalette& palette = PlimoPalette::current());

// How many times the shared range cache (512 entries, least recently used out) computed ranges.
size_t highlightRangeComputations();

}  // namespace plimo
