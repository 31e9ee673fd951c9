// Folding, query words, matching and the marked ranges of found words.
#include "app/kit/text_fold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plimo::text_fold {
namespace {

using Ranges = std::vector<Range>;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TextFoldTablesTest, TheGeneratorReproducesTheCheckedInTablesByteForByte) {
  std::string source = PLIMO_SOURCE_DIR;
  std::string out = testing::TempDir() + "text_fold_tables.inc";
  std::string command =
      "python3 '" + source + "/tools/text_tables/gen_text_fold_tables.py' '" + out + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string generated = readAll(out);
  std::string checkedIn = readAll(source + "/app/kit/text_fold_tables.inc");
  ASSERT_FALSE(checkedIn.empty());
  EXPECT_TRUE(generated == checkedIn) << "run tools/text_tables/gen_text_fold_tables.py";
  EXPECT_NE(checkedIn.find("kWordRanges[408]"), std::string::npos);
  EXPECT_NE(checkedIn.find("kFoldTable[1300]"), std::string::npos);
}

struct FoldCase {
  std::string in;
  std::string out;
};

TEST(TextFoldTest, FoldsAsTheMessageStoreTokenizerWithVietnameseDAsD) {
  const std::vector<FoldCase> cases = {
      {"", ""},
      {"Hello, World!", "hello  world "},
      {"Đường Phố", "duong pho"},
      {"ĐĂNG", "dang"},
      {"e\u0301", "e"},            // a dropped mark folds to nothing and stays in the word
      {"e\u0305", "e "},           // any other mark separates
      {"\u0130", "i"},
      {"\u00DF", "\u00DF"},
      {"\u1E9E", "\u00DF"},
      {"\u03A3\u03C2", "\u03C3\u03C3"},
      {"\u0386", "\u03AC"},
      {"\uFF26", "\uFF46"},
      {"\u00B5", "\u03BC"},
      {"\u212B", "a"},
      {"Ệơư", "eou"},
      {"ÆŁŒ", "æłœ"},
      {"\u0419", "\u0439"},        // Cyrillic keeps its breve
      {"\U0001F441", "\U0001F441"},  // left unassigned by the tokenizer's Unicode: a word character
      {"\U0001F600", " "},
      {"\U00030000", " "},
      {"a\xFF" "b", "a b"},        // a bad byte is one separator
      {std::string("a\0b", 3), "a b"},
  };
  for (const FoldCase& c : cases) EXPECT_EQ(fold(c.in).text, c.out) << c.in;
}

TEST(TextFoldTest, QueryWordsAreDistinctCutAndAtMostEight) {
  EXPECT_EQ(foldWords("a-b a A"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(foldWords("one two three four five six seven eight nine ten"),
            (std::vector<std::string>{"one", "two", "three", "four", "five", "six", "seven", "eight"}));
  std::string forty(40, 'x');
  EXPECT_EQ(foldWords(forty), (std::vector<std::string>{std::string(32, 'x')}));
  EXPECT_EQ(foldWords(std::string(32, 'x') + "abc " + std::string(32, 'x') + "def"),
            (std::vector<std::string>{std::string(32, 'x')}));
  EXPECT_TRUE(foldWords(" ,.!\u0305 ").empty());
  EXPECT_TRUE(foldWords("\u0301\u0301").empty());  // a run of dropped marks alone is no word
  EXPECT_TRUE(hasAll("anything", foldWords(" , ")));
}

TEST(TextFoldTest, OneLetterQueriesMatchWholeWordsLongerOnesMatchPrefixes) {
  struct Case {
    std::string text;
    std::string query;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a", "a", true},          {"an apple", "a", false}, {"an", "an", true},
      {"and", "an", true},       {"ăn cơm", "an", true},   {"banana", "an", false},
      {"ĐỒNG HỒ", "dong", true}, {"x", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasAll(c.text, {c.query}), c.found) << c.text << " / " << c.query;
  }
  EXPECT_TRUE(hasAll("Phở bò Hà Nội", foldWords("ha pho")));
  EXPECT_FALSE(hasAll("Phở bò Hà Nội", foldWords("ha bun")));
}

TEST(TextFoldTest, WordSpansCountUtf16UnitsOfTheUnfoldedText) {
  std::vector<WordSpan> spans;
  wordSpans("\U0001F441x ab\u0301c", [&](WordSpan&& s) {
    spans.push_back(std::move(s));
    return true;
  });
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0], (WordSpan{"\U0001F441x", 0, 3}));
  EXPECT_EQ(spans[1], (WordSpan{"abc", 4, 8}));
}

TEST(TextFoldTest, HighlightsJoinWordsAcrossSpacesOrOneJoiner) {
  struct Case {
    std::string text;
    std::string query;
    Ranges ranges;
  };
  const std::vector<Case> cases = {
      {"Foo-bar baz", "foo bar", {{0, 7}}},
      {"foo, bar", "foo bar", {{0, 3}, {5, 3}}},
      {"foo--bar", "foo bar", {{0, 3}, {5, 3}}},
      {"foo   bar", "foo bar", {{0, 9}}},
      {"foo\u00A0bar", "foo bar", {{0, 7}}},
      {"foo/bar.baz", "foo bar baz", {{0, 11}}},
      {"no match here", "zzz", {}},
      {"x \U0001F441ab y", "\U0001F441a", {{2, 4}}},  // the astral code point counts 2
      {"cafe\u0301 noir", "cafe", {{0, 5}}},          // the mark lies inside the range
      {"a an a", "a", {{0, 1}, {5, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(highlights(c.text, foldWords(c.query)), c.ranges) << c.text;
}

}  // namespace
}  // namespace plimo::text_fold
