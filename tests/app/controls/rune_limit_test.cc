// The code-point cap of text fields and its counter, without a display.
#include <gtest/gtest.h>

#include <string>

#include "app/controls/rune_limit.h"

namespace plimo {

void PrintTo(const TextEditingValue& value, std::ostream* os) {
  *os << "\"" << value.text << "\" [" << value.selectionBase << "," << value.selectionExtent << "]"
      << (value.composing ? " composing" : "");
}

namespace {

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

const std::string kGrin = "\U0001F600";                   // one code point, two UTF-16 units
const std::string kFlag = "\U0001F1FB\U0001F1F3";         // two code points, four UTF-16 units
const std::string kCombined = "e\xCC\x81";                // "e" + combining acute: two code points

struct Edit {
  const char* name;
  size_t max;
  TextEditingValue before;
  TextEditingValue after;
  TextEditingValue shown;
};

class RuneLimitEdits : public ::testing::TestWithParam<Edit> {};

TEST_P(RuneLimitEdits, ShowsWhatTheLimitAllows) {
  const Edit& edit = GetParam();
  EXPECT_EQ(RuneLimit(edit.max).formatEditUpdate(edit.before, edit.after), edit.shown);
}

TextEditingValue at(std::string text, size_t caret) { return TextEditingValue::collapsed(std::move(text), caret); }

INSTANTIATE_TEST_SUITE_P(
    Table, RuneLimitEdits,
    ::testing::Values(
        // Within the limit the new value passes untouched, selection and composition included.
        Edit{"within_limit_passes", 64, at(repeat("a", 10), 10), {repeat("a", 11), 3, 7, std::pair{2, 5}},
             {repeat("a", 11), 3, 7, std::pair{2, 5}}},
        Edit{"exactly_at_limit_passes", 64, at(repeat("a", 63), 63), at(repeat("a", 64), 64),
             at(repeat("a", 64), 64)},
        // One typed letter past the limit is refused: the old value, caret where it was.
        Edit{"typed_letter_over_limit_refused", 64, at(repeat("a", 64), 20),
             at(repeat("a", 20) + "b" + repeat("a", 44), 21), at(repeat("a", 64), 20)},
        // A typed emoji or flag (two or four UTF-16 units) is refused whole, never half kept.
        Edit{"typed_emoji_over_limit_refused", 64, at(repeat("a", 64), 64), at(repeat("a", 64) + kGrin, 65),
             at(repeat("a", 64), 64)},
        Edit{"typed_flag_over_limit_refused", 5, at("abcd", 4), at("abcd" + kFlag, 6), at("abcd", 4)},
        // A paste is cut to its first `max` code points with the caret at the end of the cut.
        Edit{"pasted_hundred_cut_to_limit", 64, at("", 0), at(repeat("x", 100), 100), at(repeat("x", 64), 64)},
        Edit{"paste_at_start_drops_end_of_old_text", 64, at(repeat("o", 60), 0),
             at(repeat("p", 10) + repeat("o", 60), 10), at(repeat("p", 10) + repeat("o", 54), 64)},
        Edit{"five_letters_past_limit_is_a_paste", 64, at(repeat("a", 64), 64), at(repeat("a", 69), 69),
             at(repeat("a", 64), 64)},
        // A text already over the limit is cut by the next edit, even a small one.
        Edit{"old_text_over_limit_is_cut", 4, at("abcdef", 6), at("abcdefg", 7), at("abcd", 4)},
        // The composing range is dropped by a cut.
        Edit{"cut_drops_composition", 3, at("", 0), {"abcdef", 6, 6, std::pair{0, 6}}, at("abc", 3)},
        // Emoji count as one code point; combining marks count per code point.
        Edit{"emoji_count_once", 3, at("", 0), at(kGrin + kGrin + kGrin, 3), at(kGrin + kGrin + kGrin, 3)},
        Edit{"emoji_paste_never_split", 2, at("", 0), at(kGrin + kGrin + kGrin, 3), at(kGrin + kGrin, 2)},
        Edit{"combining_mark_counts_apart", 4, at("", 0), at("abc" + kCombined, 5), at("abce", 4)}),
    [](const ::testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

TEST(RuneCount, CountsCodePointsAgainstTheLimit) {
  struct Case {
    std::string text;
    size_t max;
    const char* shown;
  } cases[] = {
      {repeat("a", 12), 64, "12/64"},
      {"", 140, "0/140"},
      {kGrin, 140, "1/140"},
      {kCombined, 64, "2/64"},
      {"Xin chào", 64, "8/64"},
      {repeat("a", 70), 64, "70/64"},
  };
  for (const Case& c : cases) EXPECT_EQ(runeCount(c.text, c.max), c.shown) << c.text;
}

// Fields describe an edit by code-point offsets; the splice must never cut inside a character.
TEST(SplicedValue, ReplacesByCodePointsAndPutsTheCaretAfterTheInsertion) {
  struct Case {
    std::string text;
    size_t start, end;
    std::string inserted;
    TextEditingValue shown;
  } cases[] = {
      {"abc", 1, 1, "X", at("aXbc", 2)},
      {kGrin + "b", 1, 1, kGrin, at(kGrin + kGrin + "b", 2)},
      {"a" + kGrin + "c", 1, 2, "", at("ac", 1)},
      {"abc", 2, std::string::npos, "", at("ab", 2)},  // to the end
      {"abc", 9, 9, "d", at("abcd", 4)},               // past the end: at the end
      {"ab", 0, 2, "Xin chào", at("Xin chào", 8)},
  };
  for (const Case& c : cases) EXPECT_EQ(splicedValue(c.text, c.start, c.end, c.inserted), c.shown) << c.text;
}

}  // namespace
}  // namespace plimo
