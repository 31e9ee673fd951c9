// The saved-messages chat's texts: sizes, the summary line and the search match.

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/saved_text.h"
#include "tests/support/numeric_locale.h"

namespace plimo::chat {
namespace {

// Runs tables of inputs through the size label, the summary line, the origin line and the search
// match, and prints the failing row's input. The language is state shared by the whole process, so
// tests that compare labels set it first, and the two size tests put Vietnamese back after
// English. Sizes divide by 1024 and the unit is picked before rounding: 1075 bytes are 1.05 KB and
// read "1 KB", 1126 read "1.1 KB", and 1048575 stay in KB as "1024 KB".
TEST(SavedTextTest, SizesHaveOneDecimalWithoutATrailingZero) {
  setCurrentLanguage("en");
  for (const auto& [bytes, text] : std::vector<std::pair<int64_t, std::string>>{
           {0, "0 B"}, {512, "512 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1075, "1 KB"}, {1126, "1.1 KB"},
           {1536, "1.5 KB"}, {2048, "2 KB"}, {1048575, "1024 KB"}, {1048576, "1 MB"}, {1610612736, "1.5 GB"},
           {5 * 1073741824LL, "5 GB"}}) {
    EXPECT_EQ(sizeLabel(bytes), text) << bytes;
  }
  setCurrentLanguage("vi");
}

// The profile's and the share sheet's sizes read as the storage views' do: a decimal comma in
// Vietnamese, a point in English, whatever the process's LC_NUMERIC.
TEST(SavedTextTest, SizesTakeTheLanguagesSeparatorNotTheLocales) {
  const std::tuple<const char*, int64_t, const char*> cases[] = {
      {"vi", 203366, "198,6 KB"}, {"vi", 1610612736, "1,5 GB"}, {"vi", 2048, "2 KB"}, {"en", 203366, "198.6 KB"}};
  for (bool commaLocale : {false, true}) {
    std::optional<testing::CommaLocale> comma;
    // The pass without a comma locale has already checked the four rows when a machine that lacks
    // such a locale skips here.
    if (commaLocale && !comma.emplace().taken()) GTEST_SKIP() << comma->missing();
    for (const auto& [language, bytes, text] : cases) {
      setCurrentLanguage(language);
      EXPECT_EQ(sizeLabel(bytes), text) << language << (commaLocale ? " under a comma locale" : "");
    }
  }
  setCurrentLanguage("vi");
}

// The count decides, not the bytes: a count of 0 with 999 bytes still gives the hint, as does no
// info yet.
TEST(SavedTextTest, TheSummaryLineCountsMessagesAndBytesElseShowsTheHint) {
  setCurrentLanguage("vi");
  const std::string hint = "Ghi chú, tệp, tin đã lưu — chỉ mình anh/chị thấy";
  EXPECT_EQ(savedSubtitle(std::nullopt), hint);
  EXPECT_EQ(savedSubtitle(SavedInfo{.count = 0, .bytes = 999}), hint);
  EXPECT_EQ(savedSubtitle(SavedInfo{.count = 3, .bytes = 2048}), "3 tin · 2 KB");
}

// "me" adds the user's own prefix just for a group; from a person the same sender gives the plain
// origin. A deleted origin replaces the name, which is filled in for every row.
TEST(SavedTextTest, TheOriginLineNamesTheGroupForOwnMessagesElseTheOrigin) {
  setCurrentLanguage("vi");
  struct Row {
    const char* kind;
    const char* sender;
    bool deleted;
    std::string text;
  };
  for (const Row& r : std::vector<Row>{{"group", "me", false, "Từ anh/chị · Nhóm học"},
                                       {"group", "", false, "Từ Nhóm học"},
                                       {"person", "me", false, "Từ Nhóm học"},
                                       {"bot", "", false, "Từ Nhóm học"},
                                       {"person", "", true, "Từ Tài khoản đã xoá"},
                                       {"group", "me", true, "Từ anh/chị · Tài khoản đã xoá"}}) {
    SavedFrom from;
    from.kind = r.kind;
    from.sender = r.sender;
    from.name = "Nhóm học";
    from.deleted = r.deleted;
    EXPECT_EQ(savedFromText(from), r.text) << r.kind << " " << r.sender << (r.deleted ? " deleted" : "");
  }
}

// Case, accents and outer spaces don't count, so "LUU" finds "Lưu", but the inner space does:
// "luutru" fails. "messages" fails because it starts a later word of the phrase. A blank query
// matches nothing, though an empty string begins every phrase.
TEST(SavedTextTest, AQueryMatchesTheBeginningOfAPhraseOrOfTheOwnNames) {
  Account me;
  me.id = 9;
  me.username = "anna_k";
  me.name = "Anna Kim";
  struct Row {
    const char* query;
    bool match;
  };
  for (const Row& r : std::vector<Row>{{"Lưu", true},
                                       {"LUU", true},
                                       {"luu", true},
                                       {"lưu trữ", true},
                                       {"  Lưu trữ  ", true},
                                       {"lưu trữ tin", false},
                                       {"saved m", true},
                                       {"messages", false},
                                       {"Ghi chú", true},
                                       {"note", true},
                                       {"ann", true},
                                       {"@ann", true},
                                       {"anna k", true},
                                       {"luutru", false},
                                       {"   ", false},
                                       {"", false},
                                       {"xyz", false}}) {
    EXPECT_EQ(savedMatches(r.query, &me), r.match) << "'" << r.query << "'";
  }
  // The longer "saved m" matches above, so the missing account alone makes this false.
  EXPECT_FALSE(savedMatches("saved", nullptr)) << "signed out";
}

}  // namespace
}  // namespace plimo::chat
