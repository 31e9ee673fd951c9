/*
 * Runs importLegacyJson on a JSON cache file in a temporary home and checks what reaches the
 * store. The fixture builds one good cache; a test alters a copy if it needs to, writes it to
 * 7.json, imports it and queries the in-memory database. A missing file and a good file both give
 * true, a bad file gives false, and a file that was present is gone afterwards. An import takes
 * effect once per store, so a second real import needs a second store.
 */
#include "app/store/legacy_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/store/store_database.h"
#include "tests/app/store/store_test_support.h"
#include "tests/support/temp_home.h"

namespace plimo::store {
namespace {

using plimo::testing::kChat;
using plimo::testing::kOrigin;
using plimo::testing::kUser;
using plimo::testing::message;
using plimo::testing::segments;
using plimo::testing::storedIds;
namespace fs = std::filesystem;

constexpr const char* kOther = "https://other.example";

class LegacyImportTest : public ::testing::Test {
 protected:
  LegacyImportTest() : db(openStoreDatabase(kMemoryPath, kOrigin, kUser, plimo::testing::kWallMs)) {}

  // A cache file with two chats: kChat (home server, with a mark) and kChat + 1 (on kOther).
  Json cache() const {
    Json c = Json::object();
    c["v"] = 1;
    c["user"] = kUser;
    c["origin"] = kOrigin;
    // The mark under the empty key belongs to home 0. A mark decides whether messages are taken:
    // kChat has one, while kChat + 1 on kOther has none and ends up with a row but no messages.
    c["marks"] = Json{{"", Json{{"epoch", "e1"}, {"pts", 12}}}};
    c["chats"] = Json::array({plimo::testing::chatRow(kChat, 1700000100), plimo::testing::chatRow(kChat + 1, 1700000200)});
    c["messages"] = Json{{std::to_string(kChat), Json::array({message(9), message(4), message(6)})},
                         {std::to_string(kChat + 1), Json::array({message(1, kChat + 1)})}};
    c["homes"] = Json{{std::to_string(kChat + 1), kOther}};
    c["hasOlder"] = Json{{std::to_string(kChat), true}};
    return c;
  }
  std::string path() const { return (home.root() / "7.json").string(); }
  void write(const std::string& text) {
    // Binary mode keeps the byte count exact for the size bound test, and the stream closes on
    // return, so the import reads a complete file.
    std::ofstream out(path(), std::ios::binary);
    out << text;
  }
  bool import() { return importLegacyJson(db, path(), kOrigin, kUser); }

  plimo::testing::TempHome home;
  SqliteDb db;
};

TEST_F(LegacyImportTest, WithoutAFileTheStoreIsUntouched) {
  EXPECT_TRUE(import());
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM meta WHERE key = 'imported_json'"), 0);
}

TEST_F(LegacyImportTest, ImportsChatsMessagesMarksAndRangesOnceAndDeletesTheFile) {
  write(kit::dumpJson(cache()));
  std::ofstream(path() + ".tmp") << "half";
  EXPECT_TRUE(import());
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(fs::exists(path() + ".tmp"));
  EXPECT_EQ(db.queryText("SELECT value FROM meta WHERE key = 'imported_json'"), "1");
  EXPECT_EQ(db.queryText("SELECT value FROM meta WHERE key = 'homes'"), R"({"43":"https://other.example"})");
  EXPECT_EQ(storedIds(db, kChat), (std::vector<int64_t>{4, 6, 9}));
  EXPECT_EQ(segments(db, kChat), (std::vector<Segment>{{4, kHead}}));  // older history may exist
  EXPECT_EQ(db.queryInt("SELECT head_live FROM chats WHERE chat = ?", kChat), 1);
  // Row dates are in seconds and the store keeps milliseconds: 1700000100 becomes 1700000100000,
  // here and in used_at.
  EXPECT_EQ(db.queryInt("SELECT sort_date FROM chats WHERE chat = ?", kChat), 1700000100000);
  EXPECT_EQ(db.queryInt("SELECT used_at FROM chats WHERE chat = ?", kChat), 1700000100000);
  EXPECT_EQ(db.queryText("SELECT epoch FROM marks WHERE home = 0"), "e1");
  EXPECT_EQ(plimo::testing::ftsMatches(db, "message").size(), 3u);
  // The chat of a server without a mark: its row only.
  EXPECT_EQ(db.queryInt("SELECT home FROM chats WHERE chat = ?", kChat + 1), 1);
  EXPECT_TRUE(storedIds(db, kChat + 1, 1).empty());
  EXPECT_TRUE(segments(db, kChat + 1, 1).empty());
  EXPECT_EQ(db.queryInt("SELECT head_live FROM chats WHERE chat = ?", kChat + 1), 0);

  // A file found later is deleted and brings nothing.
  Json again = cache();
  // Chat 99 is new in this file; the chats already stored could not tell a skipped import from a
  // repeated one.
  again["chats"].push_back(plimo::testing::chatRow(99, 5));
  write(kit::dumpJson(again));
  EXPECT_TRUE(import());
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats WHERE chat = 99"), 0);
}

TEST_F(LegacyImportTest, WithoutOlderHistoryTheRangeStartsAtTheFirstMessage) {
  Json c = cache();
  // Without older history nothing can exist below the lowest message, 4, so the range starts at 0
  // instead of 4.
  c["hasOlder"][std::to_string(kChat)] = false;
  write(kit::dumpJson(c));
  EXPECT_TRUE(import());
  EXPECT_EQ(segments(db, kChat), (std::vector<Segment>{{0, kHead}}));
}

TEST_F(LegacyImportTest, AStoredChatKeepsItsRowAndGetsNoMessages) {
  // The existing row blocks both parts of the import for this chat: sort_date stays 5, and
  // messages 4, 6 and 9 are not added.
  db.run("INSERT INTO chats (chat, home, sort_date) VALUES (?, 0, 5)", kChat);
  write(kit::dumpJson(cache()));
  EXPECT_TRUE(import());
  EXPECT_EQ(db.queryInt("SELECT sort_date FROM chats WHERE chat = ?", kChat), 5);
  EXPECT_TRUE(storedIds(db, kChat).empty());
}

TEST_F(LegacyImportTest, RepliesAndRepeatedMessages) {
  Json c = cache();
  Json reply = message(10);
  // The reply object carries a string id; the stored reply column takes its 4 from reply_to.
  reply["reply"] = Json{{"id", "x"}};
  reply["reply_to"] = 4;
  // Message 4 twice gives one row and one search entry, so two matches are expected, not three.
  c["messages"][std::to_string(kChat)] = Json::array({message(4), message(4), reply});
  write(kit::dumpJson(c));
  EXPECT_TRUE(import());
  EXPECT_EQ(storedIds(db, kChat), (std::vector<int64_t>{4, 10}));
  EXPECT_EQ(plimo::testing::ftsMatches(db, "message").size(), 2u);
  EXPECT_EQ(db.queryInt("SELECT reply FROM msg WHERE id = 10"), 4);
}

TEST_F(LegacyImportTest, ABadFileFailsTheWholeImportAndIsDeleted) {
  struct Case {
    const char* name;
    std::function<std::string()> text;
  };
  const std::vector<Case> cases = {
      {"not JSON", [] { return std::string("{\"v\": 1,"); }},
      {"another user", [&] { Json c = cache(); c["user"] = 8; return kit::dumpJson(c); }},
      {"another server", [&] { Json c = cache(); c["origin"] = kOther; return kit::dumpJson(c); }},
      {"another version", [&] { Json c = cache(); c["v"] = 2; return kit::dumpJson(c); }},
      {"a message of the wrong type",
       [&] {
         Json c = cache();
         // Index 1 is message 4, with good messages on both sides, so the zero counts below also
         // show that no part of the file is kept.
         c["messages"][std::to_string(kChat)][1]["text"] = 5;
         return kit::dumpJson(c);
       }},
      {"a key that is not a number",
       [&] {
         Json c = cache();
         c["homes"]["abc"] = "";
         return kit::dumpJson(c);
       }},
      {"a mark without pts",
       [&] {
         Json c = cache();
         c["marks"][""].erase("pts");
         return kit::dumpJson(c);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text());
    EXPECT_FALSE(import());
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 0);
    EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM msg"), 0);
    EXPECT_FALSE(db.inTransaction());
  }
}

TEST_F(LegacyImportTest, TheSizeBoundIsEightMebibytes) {
  std::string text = kit::dumpJson(cache());
  // Trailing spaces are valid JSON whitespace, so the text grows to exactly the bound with the
  // same content; one more space makes it too large.
  text.resize(static_cast<size_t>(kLegacyJsonMaxBytes), ' ');
  write(text);
  EXPECT_TRUE(import());
  EXPECT_EQ(storedIds(db, kChat).size(), 3u);

  // The first store has had its import and would answer true for a later file, so the refusal
  // needs a store without one.
  SqliteDb fresh = openStoreDatabase(kMemoryPath, kOrigin, kUser, plimo::testing::kWallMs);
  text.push_back(' ');
  write(text);
  EXPECT_FALSE(importLegacyJson(fresh, path(), kOrigin, kUser));
  EXPECT_FALSE(fs::exists(path()));
}

}  // namespace
}  // namespace plimo::store
