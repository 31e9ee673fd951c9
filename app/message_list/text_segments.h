#pragma once

// Long message texts are drawn as several list rows, one per segment, so no row lays out more than a
// bounded piece of text. This unit decides where a text is cut (paragraph ends first, then line
// ends, then words, never inside a mark or a surrogate pair, and with care around fenced code), cuts
// the head of a long text into small opening segments when that cannot change how it draws, and
// gives each segment the code fences that make it parse on its own.
//
// All positions and lengths are UTF-16 code units. Every function here is pure; none fails on any
// text (a text whose marks cannot be matched within the regex bounds is cut as if it had none).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace plimo::message_list {

// The texts above this length are cut; a text of exactly this length is one segment.
inline constexpr int32_t kSegmentMax = 4000;
inline constexpr int32_t kSegmentTarget = 2000;
inline constexpr int32_t kOpeningTarget = 450;
inline constexpr int32_t kOpeningMax = 600;

// The segments of a text: they join, without separator, to exactly the text.
using SegmentTexts = std::vector<icu::UnicodeString>;

// Fences that carry a fenced code block across a cut. `closeFence` ("```") when the segment ends
// inside a block body that goes on in the next one; `openFence` ("```" and the block's trimmed info
// text) when the segment begins inside the body of a block that began earlier.
struct FencePair {
  std::optional<icu::UnicodeString> closeFence;
  std::optional<icu::UnicodeString> openFence;
  friend bool operator==(const FencePair&, const FencePair&) = default;
};

// The cut with the row rules: target 2000, maximum 4000.
SegmentTexts textSegments(const icu::UnicodeString& text);
// The cut for any target and maximum (used with 2000/4000 and 450/600).
SegmentTexts cutText(const icu::UnicodeString& text, int32_t target, int32_t max);
// textSegments with its first segment replaced by opening pieces of at most 600 units, unless a
// mark, a heading line or a code block would be split or a piece alone would read differently.
SegmentTexts openingSegments(const icu::UnicodeString& text);
// The fence pair of every segment of a list, in order.
std::vector<FencePair> fencesFor(const SegmentTexts& segments);

// The text shortened for a notification body: the first 200 code points and "…" when it has more;
// unchanged otherwise. Never cuts inside a surrogate pair.
std::string notifyPreview(std::string_view text);
icu::UnicodeString notifyPreview(const icu::UnicodeString& text);

}  // namespace plimo::message_list
