/*
 * Opens stores on disk and in memory and checks what openStoreDatabase leaves there: settings,
 * owner rows, triggers, and whether an existing file is kept, replaced or refused. Several tests
 * close a first connection by leaving its scope, then open the same path again and look at chat 5
 * or the meta rows to tell an old store from a new one. The others cover the integrity check, the
 * search text, which C++ and SQL must compute alike, and the rollback in withTransaction.
 */
#include "app/store/store_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "plimo/version.h"
#include "tests/app/store/store_test_support.h"
#include "tests/support/temp_home.h"

namespace plimo::store {
namespace {

using plimo::testing::kOrigin;
using plimo::testing::kUser;
namespace fs = std::filesystem;

class StoreDatabaseTest : public ::testing::Test {
 protected:
  std::string path() const { return (_home.root() / "store.db").string(); }
  plimo::testing::TempHome _home;
};

std::string metaValue(SqliteDb& db, const char* key) {
  return db.queryText("SELECT value FROM meta WHERE key = ?", key).value_or("<none>");
}

TEST_F(StoreDatabaseTest, NewFileIsVersionOneWalIncrementalWithOwnerRows) {
  SqliteDb db = openStoreDatabase(path(), kOrigin, kUser, plimo::testing::kWallMs);
  EXPECT_EQ(db.queryInt("PRAGMA user_version"), 1);
  EXPECT_EQ(db.queryText("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.queryInt("PRAGMA auto_vacuum"), 2);  // incremental
  EXPECT_EQ(db.queryInt("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.queryText("SELECT url FROM homes WHERE home = 0"), "");
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM homes"), 1);
  EXPECT_EQ(metaValue(db, "user"), "7");
  EXPECT_EQ(metaValue(db, "origin"), kOrigin);
  EXPECT_EQ(metaValue(db, "writer"), kVersion);
  // The created value is in milliseconds: a time in seconds has ten digits and would fall far
  // below this bound.
  EXPECT_GT(std::stoll(metaValue(db, "created")), 1600000000000LL);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 0);
}

TEST_F(StoreDatabaseTest, ReopeningKeepsDataAndRewritesOnlyTheWriter) {
  std::string created;
  {
    SqliteDb db = openStoreDatabase(path(), kOrigin, kUser, plimo::testing::kWallMs);
    db.run("INSERT INTO chats (chat, home) VALUES (5, 0)");
    // Both opens run with the same kVersion, so without another value here a rewritten writer row
    // would look the same as an untouched one.
    db.run("UPDATE meta SET value = 'old' WHERE key = 'writer'");
    created = metaValue(db, "created");
  }
  SqliteDb db = openStoreDatabase(path(), kOrigin, kUser, plimo::testing::kWallMs);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 1);
  EXPECT_EQ(metaValue(db, "writer"), kVersion);
  EXPECT_EQ(metaValue(db, "created"), created);
}

struct ReplaceCase {
  const char* name;
  std::function<void(const std::string& path)> spoil;
  // User and origin apply to the open after spoil; the stores that spoil builds belong to kUser
  // and kOrigin.
  int64_t user = kUser;
  std::string origin = kOrigin;
};

TEST_F(StoreDatabaseTest, AFileThatIsNotThisOwnersVersionOneIsReplacedByAnEmptyStore) {
  // The connection closes when the lambda returns, so the next open works on a finished file. Chat
  // 5 is the evidence: a count of 0 afterwards means the old contents are gone.
  auto withChat = [](const std::string& p, const char* extraSql) {
    SqliteDb db = openStoreDatabase(p, kOrigin, kUser, plimo::testing::kWallMs);
    db.run("INSERT INTO chats (chat, home) VALUES (5, 0)");
    if (extraSql != nullptr) db.exec(extraSql);
  };
  // SQLite reports user_version 0 for a brand-new file, so the case with version 0 and tables
  // shows that the number alone does not make a file pass as new.
  const std::vector<ReplaceCase> cases = {
      {"another user", [&](const std::string& p) { withChat(p, nullptr); }, 8, kOrigin},
      {"another origin", [&](const std::string& p) { withChat(p, nullptr); }, kUser, "https://other.example"},
      {"version 2", [&](const std::string& p) { withChat(p, "PRAGMA user_version = 2"); }},
      {"version 0 with tables", [&](const std::string& p) { withChat(p, "PRAGMA user_version = 0"); }},
      {"negative version", [&](const std::string& p) { withChat(p, "PRAGMA user_version = -1"); }},
      {"random bytes",
       [](const std::string& p) {
         std::mt19937 rng(3);
         std::ofstream out(p, std::ios::binary);
         for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(rng()));
       }},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    deleteStoreFiles(path());
    c.spoil(path());
    // A companion left behind by the old file must go with it.
    std::ofstream(path() + "-journal") << "stale";
    SqliteDb db = openStoreDatabase(path(), c.origin, c.user, plimo::testing::kWallMs);
    EXPECT_EQ(db.queryInt("PRAGMA user_version"), 1);
    EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 0);
    EXPECT_EQ(metaValue(db, "user"), std::to_string(c.user));
    EXPECT_EQ(metaValue(db, "origin"), c.origin);
    EXPECT_FALSE(fs::exists(path() + "-journal"));
    EXPECT_TRUE(fs::exists(path()));
  }
}

TEST_F(StoreDatabaseTest, OtherSqliteFailuresLeaveTheFileAlone) {
  // SQLite fails to open a directory, which says nothing about the contents of a store, so the
  // error reaches the caller and nothing is replaced.
  fs::create_directory(path());  // a folder where the file should be: cannot open
  EXPECT_THROW(openStoreDatabase(path(), kOrigin, kUser, plimo::testing::kWallMs), SqliteError);
  EXPECT_TRUE(fs::is_directory(path()));
}

TEST_F(StoreDatabaseTest, APlantedLinkIsNotFollowed) {
  const std::string target = (_home.root() / "elsewhere").string();
  std::ofstream(target) << "precious";
  fs::create_symlink(target, path());
  EXPECT_ANY_THROW(openStoreDatabase(path(), kOrigin, kUser, plimo::testing::kWallMs));
  std::ifstream in(target);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

TEST_F(StoreDatabaseTest, TriggersKeepTheChatCountersEqualToItsRows) {
  SqliteDb db = openStoreDatabase(kMemoryPath, kOrigin, kUser, plimo::testing::kWallMs);
  db.run("INSERT INTO chats (chat, home) VALUES (5, 0)");
  db.run("INSERT INTO msg (chat, home, id, bytes, body) VALUES (5, 0, 1, 100, '{}')");
  EXPECT_EQ(db.queryInt("SELECT n FROM chats WHERE chat = 5"), 1);
  EXPECT_EQ(db.queryInt("SELECT bytes FROM chats WHERE chat = 5"), 100);
  // The chat's total must change by the difference, 130 - 100 = 30; adding the new size would give
  // 230.
  db.run("UPDATE msg SET bytes = 130 WHERE id = 1");
  EXPECT_EQ(db.queryInt("SELECT bytes FROM chats WHERE chat = 5"), 130);
  db.run("DELETE FROM msg WHERE id = 1");
  EXPECT_EQ(db.queryInt("SELECT n FROM chats WHERE chat = 5"), 0);
  EXPECT_EQ(db.queryInt("SELECT bytes FROM chats WHERE chat = 5"), 0);
  // A message of a chat without a row changes nothing.
  db.run("INSERT INTO msg (chat, home, id, bytes, body) VALUES (6, 0, 1, 100, '{}')");
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 1);
}

TEST_F(StoreDatabaseTest, TheFullCheckFindsAUniqueIndexThatLostARowWhereTheQuickCheckDoesNot) {
  {
    SqliteDb db = openStoreDatabase(path(), kOrigin, kUser, plimo::testing::kWallMs);
    EXPECT_EQ(integrityProblem(db), std::nullopt);
    for (int64_t chat : {1, 2}) {
      db.run("INSERT INTO chats (chat, home) VALUES (?, 0)", chat);
      for (int64_t id = 1; id <= 5; ++id) {
        db.run("INSERT INTO msg (chat, home, id, bytes, body) VALUES (?, 0, ?, 0, '{}')", chat, id);
      }
    }
    // Moves the contents of the write-ahead log into the main file, which is edited after this
    // connection has closed.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // Rows get rid 1 to 5 for chat 1 and 6 to 10 for chat 2. The index entry for chat 1, id 3 now
  // leads to chat 2, id 3, which is rid 5 + 3 = 8.
  plimo::testing::misdirectUniqueIndex(path(), 1, 3, 2, 3);
  SqliteDb db = openStoreDatabase(path(), kOrigin, kUser, plimo::testing::kWallMs);
  // The quick check does not compare index entries with table rows, so it passes; integrityProblem
  // has to look further.
  EXPECT_EQ(db.queryText("PRAGMA quick_check"), "ok");
  // A lookup through the index finds the other chat's row.
  EXPECT_EQ(db.queryInt("SELECT rid FROM msg WHERE chat = 1 AND home = 0 AND id = 3"), 8);
  const std::optional<std::string> problem = integrityProblem(db);
  ASSERT_TRUE(problem);
  // SQLite gives this name to the index it creates for a UNIQUE constraint, so the report must
  // point at the index of msg.
  EXPECT_NE(problem->find("sqlite_autoindex_msg_1"), std::string::npos) << *problem;
}

TEST(FtsText, TextThenFileNameWithTheTwoLettersDFolded) {
  struct Case {
    Json message;
    std::string expected;
  };
  // Đ and đ change but ơ keeps its mark; text and file name are joined by a space, which gives
  // "xem di Dơn.pdf".
  Json withFile = plimo::testing::fileMessage(1, "f1", "Đơn.pdf");
  withFile["text"] = "xem đi";
  Json numericFileId = plimo::testing::fileMessage(2, "f2", "a.txt");
  // With a numeric file id the name a.txt is left out and just the text remains.
  numericFileId["file"]["id"] = 5;
  Json noText = Json::object();
  noText["id"] = 3;
  const std::vector<Case> cases = {
      {plimo::testing::message(1, 1, "Đường đi đâu"), "Dường di dâu"},
      {withFile, "xem di Dơn.pdf"},
      {numericFileId, "message 2"},
      {noText, ""},
  };
  SqliteDb db = openStoreDatabase(kMemoryPath, kOrigin, kUser, plimo::testing::kWallMs);
  for (const Case& c : cases) {
    EXPECT_EQ(ftsText(c.message), c.expected);
    EXPECT_EQ(ftsTextOfBody(kit::dumpJson(c.message)), c.expected);
    // The statements compute the same text in SQL.
    EXPECT_EQ(db.queryText("SELECT " + ftsTextSql("?1"), kit::dumpJson(c.message)), c.expected);
  }
  EXPECT_EQ(ftsTextOfBody("not json"), "");
}

TEST(StoreMemory, OpeningDeletingAndRebuildingInMemoryTouchesNoFile) {
  const fs::path before = fs::current_path();
  plimo::testing::TempHome home;
  // Had :memory: been taken for a relative path, files of that name would appear in the working
  // directory, so the test moves into its own. The prefix check below also catches companions such
  // as :memory:-wal.
  fs::current_path(home.root());
  {
    SqliteDb db = openStoreDatabase(kMemoryPath, kOrigin, kUser, plimo::testing::kWallMs);
    deleteStoreFiles(kMemoryPath);
    SqliteDb again = openStoreDatabase(kMemoryPath, kOrigin, kUser, plimo::testing::kWallMs);
    EXPECT_EQ(again.queryInt("PRAGMA user_version"), 1);
  }
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(home.root())) {
    if (entry.path().filename().string().starts_with(":memory:")) ++entries;
  }
  EXPECT_EQ(entries, 0u);
  // The working directory belongs to the whole process and would carry over to later tests.
  fs::current_path(before);
}

TEST(StoreTransaction, AFailureRollsBackAndGoesOn) {
  SqliteDb db = openStoreDatabase(kMemoryPath, kOrigin, kUser, plimo::testing::kWallMs);
  // The exception passes through withTransaction after the rollback; the homeId calls below show
  // that the connection still works.
  EXPECT_THROW(withTransaction(db,
                               [&] {
                                 db.run("INSERT INTO chats (chat, home) VALUES (5, 0)");
                                 throw std::runtime_error("boom");
                               }),
               std::runtime_error);
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 0);
  EXPECT_EQ(homeId(db, ""), 0);
  // An unknown URL gets the next number, and asking again gives the same one back.
  EXPECT_EQ(homeId(db, "https://b.example"), 1);
  EXPECT_EQ(homeId(db, "https://b.example"), 1);
}

}  // namespace
}  // namespace plimo::store
