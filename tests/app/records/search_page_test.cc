// Reading a page of search hits: flags only for a literal true, and numbers out of range refused.
#include "app/records/search_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace plimo {
namespace {

// Builds a complete hit in which only the highlight ranges and the date vary, so a failure points
// to one of those two.
Json hitWith(Json hl, Json date = 100) {
  return Json{{"chat", 1},
              {"kind", "group"},
              {"message", Json{{"id", 5}, {"bot_id", 1}, {"text", "x"}, {"date", std::move(date)},
                               {"from", Json{{"id", 3}, {"name", "Lan"}}}}},
              {"match", Json{{"field", "file"}, {"snippet", "x"}, {"hl", std::move(hl)}}}};
}

TEST(SearchPageTest, FlagsCountOnlyAsLiteralTrueAndANullNextEndsThePaging) {
  // The text "true" and the number 1 leave their flags off; only the real true sets one. The
  // server address is not in the JSON: it is passed in and stamped on the hit.
  SearchPage page = SearchPage::fromJson(Json{{"results", Json::array({hitWith(Json::array())})},
                                              {"next", nullptr},
                                              {"total_capped", "true"},
                                              {"building", 1},
                                              {"timeout", true}},
                                         "https://a");
  EXPECT_FALSE(page.next);
  EXPECT_FALSE(page.totalCapped);
  EXPECT_FALSE(page.building);
  EXPECT_TRUE(page.timeout);
  ASSERT_EQ(page.results.size(), 1u);
  EXPECT_TRUE(page.results[0].hl.empty());
  EXPECT_EQ(page.results[0].server, "https://a");
}

TEST(SearchPageTest, ANumberThatCannotBeAnIntegerOrADateFailsThePage) {
  // One bad value fails the page instead of dropping its hit. Highlight positions must be whole
  // numbers, so 1.5 is refused, not cut to 1. A results member that is not a list fails as well.
  const std::vector<Json> bad = {
      Json{{"results", Json::array({hitWith(Json::array({Json::array({1e300, 1})}))})}},
      Json{{"results", Json::array({hitWith(Json::array({Json::array({0, 1.5})}))})}},
      Json{{"results", Json::array({hitWith(Json::array(), 1e300)})}},
      Json{{"results", Json::array()}, {"total", 1e300}},
      Json{{"results", Json::array({Json{{"chat", 1e300}}})}},
      Json{{"results", "none"}},
  };
  for (const Json& value : bad) EXPECT_THROW(SearchPage::fromJson(value, "https://a"), FormatError) << value.dump();
}

}  // namespace
}  // namespace plimo
