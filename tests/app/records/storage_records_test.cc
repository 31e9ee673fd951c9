// The storage records: which members are required, which fall back, and the flags that count only
// when they are the literal true.

#include <gtest/gtest.h>

#include <string>

#include "app/records/storage_delete.h"
#include "app/records/storage_page.h"
#include "app/records/storage_summary.h"

namespace plimo {
namespace {

// A complete chat row whose two shares, 10 and 20, add up to its 30 bytes.
Json chatRow() {
  return Json{{"chat_id", 7}, {"type", "person"}, {"title", "Lan"}, {"bytes", 30}, {"count", 2},
              {"by_me", 10},  {"by_bot", 20},     {"chat_kind", "person"}};
}

// A valid summary for the tests to damage. Its second category leaves out the kept figures, so the
// fallback to zero is exercised even when nothing is changed.
Json summaryJson() {
  return Json{{"used", 300},
              {"quota", 1000},
              {"free", 700},
              {"pct", 30},
              {"categories",
               {{{"key", "photo"}, {"bytes", 200}, {"count", 2}, {"kept_count", 1}, {"kept_bytes", 50}},
                {{"key", "file"}, {"bytes", 100}, {"count", 3}}}},
              {"chats", {chatRow()}}};
}

// Holds the required members only; thumb, home and the two keeping flags are absent.
Json itemJson() {
  return Json{{"file_id", "f1"}, {"chat_id", 7},    {"category", "photo"}, {"name", "a.png"},
              {"size", 100},     {"date", 1.2346}, {"sender", "user"}};
}

TEST(StorageRecords, ASummaryReadsItsFiguresAndSumsItsKinds) {
  StorageSummary s = StorageSummary::fromJson(summaryJson());
  EXPECT_EQ(s.used, 300);
  EXPECT_DOUBLE_EQ(s.pct, 30.0);
  // The totals are added up over the categories: 2 + 3 files and 200 + 100 bytes. The kept totals
  // come from the photo row alone, since the other row counts as zero.
  EXPECT_EQ(s.count(), 5);
  EXPECT_EQ(s.filteredBytes(), 300);
  EXPECT_EQ(s.keptCount(), 1);
  EXPECT_EQ(s.keptBytes(), 50);
  ASSERT_EQ(s.chats.size(), 1u);
  EXPECT_TRUE(s.chats[0].isPerson());
  EXPECT_TRUE(s.partial.empty());
}

// Each row changes the summary and says whether it still reads.
TEST(StorageRecords, RequiredMembersFailTheSummaryAndOptionalOnesFallBack) {
  // The change edits a valid summary in place, and reads says whether parsing should then succeed.
  struct Row {
    const char* what;
    std::function<void(Json&)> change;
    bool reads;
  };
  // Wrong kinds are not treated alike. Required figures must be present and whole, so 1000.5
  // fails. A null title is fine but a numeric one is not, while kept_count and chat_kind accept a
  // wrong kind and fall back.
  const std::vector<Row> rows = {
      {"missing by_me", [](Json& j) { j["chats"][0].erase("by_me"); }, false},
      {"text used", [](Json& j) { j["used"] = "300"; }, false},
      {"real quota", [](Json& j) { j["quota"] = 1000.5; }, false},
      {"missing categories", [](Json& j) { j.erase("categories"); }, false},
      {"category without key", [](Json& j) { j["categories"][0].erase("key"); }, false},
      {"partial null", [](Json& j) { j["partial"] = nullptr; }, true},
      {"partial of text", [](Json& j) { j["partial"] = Json::array({"x"}); }, false},
      {"kept_count as text", [](Json& j) { j["categories"][0]["kept_count"] = "4"; }, true},
      {"title null", [](Json& j) { j["chats"][0]["title"] = nullptr; }, true},
      {"title a number", [](Json& j) { j["chats"][0]["title"] = 5; }, false},
      {"chat_kind a number", [](Json& j) { j["chats"][0]["chat_kind"] = 5; }, true},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh summary, so changes do not pile up.
    Json j = summaryJson();
    row.change(j);
    bool read = true;
    try {
      StorageSummary::fromJson(j);
    } catch (const FormatError&) {
      read = false;
    }
    EXPECT_EQ(read, row.reads) << row.what;
  }
  // The loop only shows that these two rows parse; here the values they fall back to are checked,
  // with the text "4" giving 0 and not 4.
  Json kept = summaryJson();
  kept["categories"][0]["kept_count"] = "4";
  kept["chats"][0]["chat_kind"] = 5;
  StorageSummary s = StorageSummary::fromJson(kept);
  EXPECT_EQ(s.categories[0].keptCount, 0);
  EXPECT_FALSE(s.chats[0].isPerson());
}

TEST(StorageRecords, OnlyTheLiteralTrueMarksAFileAsHeldOrDropped) {
  // Values that merely resemble true, and null, must read as off without failing the item.
  for (const Json& value : {Json(1), Json("true"), Json(false), Json(nullptr)}) {
    Json j = itemJson();
    j["held_by"] = value;
    j["dropped"] = value;
    StorageItem item = StorageItem::fromJson(j);
    EXPECT_FALSE(item.heldBy) << value.dump();
    EXPECT_FALSE(item.kept()) << value.dump();
  }
  Json j = itemJson();
  j["held_by"] = true;
  j["dropped"] = true;
  // An item is kept only when it is both held and dropped; being held alone is not enough.
  EXPECT_TRUE(StorageItem::fromJson(j).kept());
  j["dropped"] = false;
  EXPECT_FALSE(StorageItem::fromJson(j).kept());
}

TEST(StorageRecords, AnItemKeepsItsDateToTheMillisecondAndFallsBackOnOptionalMembers) {
  StorageItem item = StorageItem::fromJson(itemJson());
  // 1.2346 s is 1234.6 ms, which rounds to 1235.
  EXPECT_EQ(epochMs(item.date), 1235);
  EXPECT_FALSE(item.thumb);
  EXPECT_EQ(item.home, "");
  // The sender has no fallback, so leaving it out throws.
  Json noSender = itemJson();
  noSender.erase("sender");
  EXPECT_THROW(StorageItem::fromJson(noSender), FormatError);
  // An absent thumb reads as false, but a present one must be a boolean: text throws instead of
  // counting as off.
  Json textThumb = itemJson();
  textThumb["thumb"] = "yes";
  EXPECT_THROW(StorageItem::fromJson(textThumb), FormatError);
}

TEST(StorageRecords, APageWithoutNextIsTheLast) {
  StoragePage last = StoragePage::fromJson(Json{{"items", {itemJson()}}});
  EXPECT_FALSE(last.next.has_value());
  // A null next means the same as a missing one, so both end the paging. The cursor is text and is
  // kept as given.
  EXPECT_FALSE(StoragePage::fromJson(Json{{"items", Json::array()}, {"next", nullptr}, {"partial", nullptr}}).next);
  EXPECT_EQ(StoragePage::fromJson(Json{{"items", Json::array()}, {"next", "60"}}).next, "60");
  // The items list is required, even when a next cursor is there.
  EXPECT_THROW(StoragePage::fromJson(Json{{"next", "60"}}), FormatError);
}

TEST(StorageRecords, ADeleteAnswerReadsOddMissedAndKeptLists) {
  // The two lists treat odd input differently. A missed value that is not a list is wrapped as a
  // single entry, while kept retains only its text entries, so the 1 is dropped.
  StorageDeleteResult r =
      StorageDeleteResult::fromJson(Json{{"deleted", 2}, {"freed", 10}, {"missed", "abc"}, {"kept", {1, "x"}}});
  EXPECT_EQ(r.missed, std::vector<Json>{Json("abc")});
  EXPECT_EQ(r.kept, std::vector<std::string>{"x"});
  // For kept, a bare text is not wrapped; it gives an empty list.
  StorageDeleteResult plain = StorageDeleteResult::fromJson(Json{{"deleted", 0}, {"freed", 0}, {"kept", "no"}});
  EXPECT_TRUE(plain.missed.empty());
  EXPECT_TRUE(plain.kept.empty());
  // The freed figure is required, so an answer with only a deleted count throws.
  EXPECT_THROW(StorageDeleteResult::fromJson(Json{{"deleted", 1}}), FormatError);
}

TEST(StorageRecords, AFilterWritesOnlyItsSetMembers) {
  // The age limit is written even at its default of 0, while category and chat appear only once
  // set.
  EXPECT_EQ(StorageFilter{}.toJson().dump(), R"({"older_than":0})");
  EXPECT_EQ((StorageFilter{"photo", 7, 2592000}).toJson().dump(),
            R"({"category":"photo","chat":7,"older_than":2592000})");
}

}  // namespace
}  // namespace plimo
