/*
 * Runs the store worker directly on an in-memory database and checks what batches, pages and reads
 * leave behind. The fixture's apply wraps operations in one batch and hands it to the worker; the
 * tests then look at the rows through SQL and helpers, and at the two ledgers the worker keeps in
 * memory, touches and gone files. Known id ranges, the rows of seg, tie the parts together: puts
 * and pages extend them, deletes keep them, and reads answer only from inside them. A batch
 * committed without a low-water number empties both ledgers, so tests that look for an entry pass
 * one.
 */
#include "app/store/device_store_worker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/store/store_database.h"
#include "tests/app/store/store_test_support.h"

namespace plimo::store {
namespace {

using plimo::testing::batchOf;
using plimo::testing::kChat;
using plimo::testing::message;
using plimo::testing::segments;
using plimo::testing::storedBody;
using plimo::testing::storedIds;
using Segs = std::vector<Segment>;
using Ids = std::vector<int64_t>;

constexpr const char* kOther = "https://other.example";

class DeviceStoreWorkerTest : public ::testing::Test {
 protected:
  DeviceStoreWorkerTest() : db(openStoreDatabase(kMemoryPath, plimo::testing::kOrigin, plimo::testing::kUser, plimo::testing::kWallMs)), worker(db) {}

  // Leaving out lowWater empties both ledgers at commit. To see an operation's entry afterwards,
  // pass a number no greater than the operation's own: with 15, an entry of operation 10 goes and
  // one of operation 20 stays.
  void apply(std::vector<StoreOp> ops, std::optional<int64_t> lowWater = std::nullopt) {
    StoreBatch batch = batchOf(std::move(ops));
    batch.lowWater = lowWater;
    worker.apply(batch);
  }
  // A stored chat on the home server with messages `ids` in one known range 0..HEAD.
  void seedChat(const Ids& ids, int64_t chat = kChat, const std::string& home = "") {
    PageOp page = plimo::testing::page(PageKind::newest, ids, chat);
    page.home = home;
    // A newest page that reports no older messages covers ids down to 0, and being live carries it
    // up to kHead. Without this flag the range would stop at the last message of the page.
    page.live = true;
    // The row goes first, so the page meets a chat that already has its home and the sort date
    // 1000.
    apply({ChatRowOp{1, chat, home, std::nullopt, 1000}, page});
  }
  // Running operation number for the tests that apply batches in a loop.
  int64_t seq = 100;
  // Members are built in declaration order and destroyed in reverse, so db has to stay above the
  // worker that is constructed from it.
  SqliteDb db;
  DeviceStoreWorker worker;
};

// ---- Batches ------------------------------------------------------------------------------------

TEST_F(DeviceStoreWorkerTest, ABatchWhoseThirdOperationFailsLeavesRowsAndLedgersAsBefore) {
  seedChat({1, 2, 3});
  // The low-water number 5 lies below operation 10, so the touch of this reaction survives the
  // commit and the later comparison has something to compare.
  apply({ReactionOp{10, kChat, 1, "", "❤"}}, /*lowWater=*/5);
  const auto touchesBefore = worker.touches();
  const int64_t rowsBefore = plimo::testing::count(db, "SELECT count(*) FROM msg");
  const Json bodyBefore = storedBody(db, kChat, 2);
  const Segs segsBefore = segments(db, kChat);
  // Joins the message count, the byte total and the sort date into one text, so that a single
  // comparison covers the counters kept on the chat row.
  const auto chatRow = [&] {
    return db.queryText("SELECT n || '/' || bytes || '/' || sort_date FROM chats WHERE chat = ?", kChat).value_or("");
  };
  const std::string chatBefore = chatRow();
  ASSERT_FALSE(touchesBefore.empty());

  // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open. The
  // earlier writes of the batch therefore vanish only if the worker rolls back the whole
  // transaction itself. A TEMP trigger belongs to this connection and is not part of the stored
  // schema.
  db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON msg WHEN NEW.id = 666 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Two operations that succeed stand before the refused put and one stands after it. A missing
  // rollback would show as message 4 stored or as a reaction in the body of message 2.
  StoreBatch batch = batchOf({PutOp{20, kChat, "", message(4)}, ReactionOp{21, kChat, 2, "", "👍"},
                              PutOp{22, kChat, "", message(666)}, DeleteOp{23, kChat, 1, ""}});
  // Marks travel with the batch, so a failed operation has to take this one down as well; the
  // count of 0 below checks it.
  batch.marks["" ] = StoreMark{"e", 9};
  batch.lowWater = 5;
  EXPECT_THROW(worker.apply(batch), SqliteError);
  // SQLite refuses a BEGIN inside an open transaction, so one left behind by the exception would
  // get in the way of later batches.
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM msg"), rowsBefore);
  EXPECT_EQ(storedBody(db, kChat, 2), bodyBefore);
  EXPECT_EQ(storedIds(db, kChat), (Ids{1, 2, 3}));
  EXPECT_EQ(segments(db, kChat), segsBefore);
  EXPECT_EQ(chatRow(), chatBefore);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM marks"), 0);
  // Operations 20 and 21 ran before the failure, yet neither may appear here: the ledger has to
  // match what was committed.
  EXPECT_EQ(worker.touches(), touchesBefore);
  EXPECT_TRUE(worker.goneFiles().empty());
}

TEST_F(DeviceStoreWorkerTest, ABatchOfAnotherGenerationChangesNothingNotEvenMarks) {
  worker.setGeneration(3);
  // The second argument is the generation of the batch, here 2 against the worker's 3. Such a
  // batch is passed over without an exception.
  StoreBatch batch = batchOf({ChatRowOp{1, kChat, "", std::nullopt, 5}}, 2);
  batch.marks[""] = StoreMark{"e", 9};
  worker.apply(batch);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 0);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM marks"), 0);
  // Only the generation differs from the first attempt, so the rows that appear now show that
  // nothing else held the batch back.
  batch.generation = 3;
  worker.apply(batch);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 1);
  // The marks table refers to servers by number, so the address has to come from homes; the empty
  // address is the home server.
  EXPECT_EQ(db.queryText("SELECT epoch FROM marks m JOIN homes h ON h.home = m.home WHERE h.url = ''"), "e");
}

TEST_F(DeviceStoreWorkerTest, ADeletedMessageLeavesDeletedQuotesAndNoFullTextEntry) {
  seedChat({5, 6});
  apply({PutOp{10, kChat, "", message(7, kChat, "uniqueword here")},
         PutOp{11, kChat, "", plimo::testing::replyMessage(8, 7, "answer")}});
  // Checked first, so that the empty result after the delete can only come from the delete.
  ASSERT_EQ(plimo::testing::ftsMatches(db, "uniqueword").size(), 1u);

  apply({DeleteOp{12, kChat, 7, ""}});
  // The whole quote is compared, not single fields: id and the deleted flag are all that may
  // remain, and a leftover text or sender would fail the test.
  Json expectedQuote = Json::object();
  expectedQuote["id"] = 7;
  expectedQuote["deleted"] = true;
  EXPECT_EQ(storedBody(db, kChat, 8)["reply"], expectedQuote);
  EXPECT_TRUE(storedBody(db, kChat, 7).is_null());
  EXPECT_TRUE(plimo::testing::ftsMatches(db, "uniqueword").empty());
  EXPECT_EQ(plimo::testing::ftsMatches(db, "answer").size(), 1u);
  // The id still counts as known (deleted), inside the range.
  EXPECT_EQ(segments(db, kChat), (Segs{{0, kHead}}));

  // Writing the message again does not bring the quote back.
  apply({PutOp{13, kChat, "", message(7, kChat, "back again", 5)}});
  EXPECT_EQ(storedBody(db, kChat, 8)["reply"], expectedQuote);
}

TEST_F(DeviceStoreWorkerTest, PutFollowsTheEditDate) {
  // A bare chat row brings no known range. The puts of 7 and 8 below have to create one, and as
  // neighbours they end up in the single range 7..8.
  apply({ChatRowOp{1, kChat, "", std::nullopt, 1}});
  apply({PutOp{10, kChat, "", message(7, kChat, "first", 100)},
         PutOp{11, kChat, "", plimo::testing::replyMessage(8, 7, "answer")}});
  // Older edit: nothing changes, but the row is touched.
  apply({PutOp{12, kChat, "", message(7, kChat, "older", 50)}}, 0);
  // The stored edit date is 100 and the put carries 50, so the older body loses even though its
  // operation number is higher.
  EXPECT_EQ(storedBody(db, kChat, 7)["text"], "first");
  // The key is chat, home number and message id. The value holds the number of the latest
  // operation on that message and the kind of touch.
  EXPECT_EQ(worker.touches().at({kChat, 0, 7}), (DeviceStoreWorker::Touch{12, TouchKind::row}));
  // Same edit, another body: row, full-text entry and quotes change.
  apply({PutOp{13, kChat, "", message(7, kChat, "second", 100)}});
  EXPECT_EQ(storedBody(db, kChat, 7)["text"], "second");
  EXPECT_TRUE(plimo::testing::ftsMatches(db, "first").empty());
  EXPECT_EQ(plimo::testing::ftsMatches(db, "second").size(), 1u);
  EXPECT_EQ(storedBody(db, kChat, 8)["reply"]["text"], "second");
  // The single message is a range of its own.
  EXPECT_EQ(segments(db, kChat), (Segs{{7, 8}}));
  // Counters follow the rewritten bodies.
  EXPECT_EQ(db.queryInt("SELECT bytes FROM chats WHERE chat = ?", kChat),
            db.queryInt("SELECT sum(bytes) FROM msg WHERE chat = ?", kChat));
  // A message is charged the bytes of its body plus a fixed 48. The cast to BLOB matters, because
  // length() on text counts characters and would come out too small for a body with non-ASCII
  // letters.
  EXPECT_EQ(db.queryInt("SELECT sum(bytes) FROM msg"),
            db.queryInt("SELECT sum(length(CAST(body AS BLOB)) + 48) FROM msg"));
}

TEST_F(DeviceStoreWorkerTest, OperationsOnAChatOfAnotherServerAreSkipped) {
  // The chat lives on kOther while the operations below name the empty home, so none of them may
  // reach message 1, even though chat and message ids match.
  seedChat({1}, kChat, kOther);
  apply({PutOp{10, kChat, "", message(2)}, DeleteOp{11, kChat, 1, ""}, ReactionOp{12, kChat, 1, "", "x"}});
  // Homes are numbered as they are first met: 0 is the home server and 1 is kOther. The second
  // check shows that no copy of the chat was started under 0.
  EXPECT_EQ(storedIds(db, kChat, 1), (Ids{1}));
  EXPECT_TRUE(storedIds(db, kChat, 0).empty());
}

TEST_F(DeviceStoreWorkerTest, AMalformedMessageIsSkippedAndTheRestOfTheBatchApplies) {
  seedChat({1});
  Json noId = message(2);
  // An id given as text does not count as an id, and the array in the next put is no message at
  // all. Both are passed over without an exception, unlike an SQL error, which takes the whole
  // batch with it.
  noId["id"] = "2";
  apply({PutOp{10, kChat, "", noId}, PutOp{11, kChat, "", Json::array()}, PutOp{12, kChat, "", message(3)}});
  EXPECT_EQ(storedIds(db, kChat), (Ids{1, 3}));
}

TEST_F(DeviceStoreWorkerTest, LedgersFollowTheLowWaterNumber) {
  seedChat({1});
  // At 15 the entry of operation 10 is dropped while 20 and 30 stay. Message 99 is not stored, so
  // its touch is a blind one.
  apply({ReactionOp{10, kChat, 1, "", "a"}, ReactionOp{20, kChat, 99, "", "b"}, FilesGoneOp{30, {"f1"}}}, 15);
  EXPECT_EQ(worker.touches().size(), 1u);  // seq 10 went below 15
  EXPECT_EQ(worker.touches().at({kChat, 0, 99}), (DeviceStoreWorker::Touch{20, TouchKind::blind}));
  EXPECT_EQ(worker.goneFiles().at("f1"), 30);
  // No low-water number is given here, so the commit clears everything, including entries with
  // higher numbers than before.
  apply({UsedAtOp{31, kChat, 5}});
  EXPECT_TRUE(worker.touches().empty());
  EXPECT_TRUE(worker.goneFiles().empty());

  // An entry is as old as the low-water number keeps it: a read asked at that number is still out.
  apply({ReactionOp{40, kChat, 1, "", "c"}, FilesGoneOp{40, {"f2"}}}, 40);
  EXPECT_EQ(worker.touches().size(), 1u);
  EXPECT_EQ(worker.goneFiles().size(), 1u);
  // A batch without operations is enough to move the low-water number. Entries numbered 40
  // outlived 40 and go at 41, so only entries strictly below the number are dropped.
  apply({}, 41);
  EXPECT_TRUE(worker.touches().empty());
  EXPECT_TRUE(worker.goneFiles().empty());
}

TEST_F(DeviceStoreWorkerTest, TheLedgersMoveOnlyWhenABatchCommits) {
  struct Case {
    const char* name;
    StoreBatch batch;  // without a low-water number: a commit would empty both ledgers
  };
  std::vector<Case> cases;
  cases.push_back({"a batch of another generation", batchOf({UsedAtOp{50, kChat, 5}}, 9)});
  // Operation 50 succeeds before 51 is refused, so the batch fails midway and not at its start.
  cases.push_back({"a batch that fails", batchOf({UsedAtOp{50, kChat, 5}, PutOp{51, kChat, "", message(666)}})});
  seedChat({1});
  db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON msg WHEN NEW.id = 666 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  apply({ReactionOp{10, kChat, 1, "", "a"}, FilesGoneOp{11, {"f1"}}}, 0);
  const auto touches = worker.touches();
  const auto goneFiles = worker.goneFiles();
  ASSERT_EQ(touches.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Just one of the two cases throws; the other is skipped silently. Swallowing the error lets
    // both go through the same two checks.
    try {
      worker.apply(c.batch);
    } catch (const SqliteError&) {
    }
    EXPECT_EQ(worker.touches(), touches);
    EXPECT_EQ(worker.goneFiles(), goneFiles);
  }
}

// A quote is a copy inside the reply's own body, so an edit has to rewrite the replies too.
// Flagged quotes must keep what they hold.
TEST_F(DeviceStoreWorkerTest, AnEditRefreshesTheQuotesOfItsRepliesCutTo200CodePoints) {
  struct Case {
    const char* name;
    const char* flag;  // set true in the stored quote; null for none
    bool refreshed;
  };
  const std::vector<Case> cases = {
      {"a plain quote", nullptr, true},
      {"a quote of a deleted message", "deleted", false},
      {"a hidden quote", "hidden", false},
  };
  // The letter takes two bytes in UTF-8, which tells the units apart: 200 code points are 400
  // bytes, while a cut at 200 bytes would leave 100 letters.
  std::string longText;
  for (int i = 0; i < 250; ++i) longText += "é";
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "é";
  int64_t id = 0;
  seedChat({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Adds 10 and keeps the result, giving 10, 20 and 30. The reply takes the next id, so the
    // cases never share a message.
    const int64_t quoted = id += 10;
    Json reply = plimo::testing::replyMessage(quoted + 1, quoted, "answer");
    if (c.flag != nullptr) reply["reply"][c.flag] = true;
    apply({PutOp{seq++, kChat, "", message(quoted, kChat, "first", 1)}, PutOp{seq++, kChat, "", reply}});
    // Edit date 2 beats the stored 1, so the body is replaced and the quotes come up for
    // refreshing.
    apply({PutOp{seq++, kChat, "", message(quoted, kChat, longText, 2)}});
    // "old quote" is the text the helper puts into the reply, so finding it here means the stored
    // quote was left alone.
    EXPECT_EQ(storedBody(db, kChat, quoted + 1)["reply"]["text"], c.refreshed ? cut : "old quote");
  }
}

TEST_F(DeviceStoreWorkerTest, ChatRowsKeepHomeAndUseTimeOfAnExistingRow) {
  Json row = plimo::testing::chatRow(kChat, 10);
  apply({ChatRowOp{1, kChat, std::nullopt, row, 7}});  // no home, no row: stays missing
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 0);
  // With a home the row can be created. A new row has no use time yet and takes it from the sort
  // date, here 7.
  apply({ChatRowOp{2, kChat, "", row, 7}});
  EXPECT_EQ(db.queryInt("SELECT used_at FROM chats"), 7);
  // The row now exists, so the second operation may change just the sort date, from 7 to 9. The
  // home it names is ignored, its missing summary does not erase the stored one, and the use time
  // 50 set just before stays.
  apply({UsedAtOp{3, kChat, 50}, ChatRowOp{4, kChat, kOther, std::nullopt, 9}});
  EXPECT_EQ(db.queryInt("SELECT used_at FROM chats"), 50);
  EXPECT_EQ(db.queryInt("SELECT sort_date FROM chats"), 9);
  EXPECT_EQ(db.queryInt("SELECT home FROM chats"), 0);
  EXPECT_EQ(db.queryText("SELECT summary FROM chats"), kit::dumpJson(row));
}

TEST_F(DeviceStoreWorkerTest, BlockRemovesGroupMessagesOfTheSendersOnly) {
  // The negative id is a group. The same four messages also go into kChat, where they have to
  // outlive the block.
  const int64_t group = -1000000000005;
  seedChat({}, group);
  seedChat({}, kChat);
  std::vector<StoreOp> puts;
  for (int64_t id = 1; id <= 4; ++id) {
    Json m = message(id, group);
    // Even ids come from sender 1100 and odd ids from 77, so blocking 1100 must remove 2 and 4 and
    // leave 1 and 3.
    m["from"] = Json{{"id", id % 2 == 0 ? 1100 : 77}, {"username", "u"}, {"name", "n"}, {"is_bot", false}, {"avatar", ""}};
    puts.push_back(PutOp{id, group, "", m});
    Json p = m;
    p["bot_id"] = kChat;
    puts.push_back(PutOp{id, kChat, "", p});
  }
  apply(puts);
  std::vector<int64_t> senders;
  // Fills the list with 1200 ids that wrote nothing. It splits into 500, 500 and 200, and the one
  // sender that matters sits at index 1150, so a loop that ended early would remove nothing.
  for (int64_t i = 0; i < 1200; ++i) senders.push_back(10000 + i);
  senders[1150] = 1100;  // in the third slice of 500
  apply({BlockOp{50, senders}}, 0);
  EXPECT_EQ(storedIds(db, group), (Ids{1, 3}));
  EXPECT_EQ(storedIds(db, kChat), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(worker.touches().at({group, 0, 2}).kind, TouchKind::gone);
  // Eight messages were indexed, four in each chat, and two left the group, so six entries must
  // remain. A removed message may not stay searchable.
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'message'"), 6);
}

// An SQL text whose parameter list follows the length of its input is a new statement for each
// length. Kept in the cache, such statements would pile up, so none may remain after use.
TEST_F(DeviceStoreWorkerTest, ListsOfEveryLengthLeaveNoStatementBehind) {
  const int64_t group = -1000000000005;
  seedChat({}, group);
  auto fromSender = [&](int64_t id, int64_t sender) {
    Json m = plimo::testing::fileMessage(id, "f" + std::to_string(id), "n", group);
    m["from"] = Json{{"id", sender}, {"username", "u"}, {"name", "n"}, {"is_bot", false}, {"avatar", ""}};
    return PutOp{id, group, "", m};
  };
  auto lists = [&](size_t length) {
    // Each length finds one message, so every step of the operations runs.
    std::vector<int64_t> senders(length, 5000);
    std::vector<std::string> files(length, "none");
    // Only the last entry of each list finds something. For length 3, message 3 from sender 3 is
    // blocked and removed, while message 103 from sender 9999 stays and has its file f103 marked
    // gone.
    senders.back() = static_cast<int64_t>(length);
    files.back() = "f" + std::to_string(100 + length);
    apply({fromSender(static_cast<int64_t>(length), static_cast<int64_t>(length)),
           fromSender(static_cast<int64_t>(100 + length), 9999), BlockOp{seq++, senders}, FilesGoneOp{seq++, files}},
          0);
  };
  // The statements the connection still holds (the cache) that were built for one list length.
  auto listStatements = [&] {
    // sqlite3_next_stmt walks the statements of the connection that are prepared and not yet
    // finalized, so it sees cached ones as well as forgotten ones.
    std::vector<std::string> held;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db.handle(), nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db.handle(), stmt)) {
      // A parameter directly inside "IN (" is what tells these statements from those with a fixed
      // text.
      if (std::string sql = sqlite3_sql(stmt); sql.find("IN (?") != std::string::npos) held.push_back(sql);
    }
    return held;
  };
  for (size_t length = 1; length <= 12; ++length) lists(length);
  EXPECT_EQ(listStatements(), std::vector<std::string>{});
  // Messages 1 to 12 fell to the blocks and 101 to 112 remain, which shows that both operations
  // really ran at each length.
  EXPECT_EQ(storedIds(db, group), (Ids{101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112}));
  for (int64_t id = 101; id <= 112; ++id) EXPECT_EQ(storedBody(db, group, id)["file"]["gone"], true) << id;
}

TEST_F(DeviceStoreWorkerTest, ReactionOnAMessageNotStoredRecordsABlindTouch) {
  seedChat({1});
  // One reaction finds no row and the other does, which decides between a blind touch and a row
  // touch. The second carries no value and leaves the reaction null.
  apply({ReactionOp{10, kChat, 50, "", "x"}, ReactionOp{11, kChat, 1, "", std::nullopt}}, 0);
  EXPECT_EQ(worker.touches().at({kChat, 0, 50}), (DeviceStoreWorker::Touch{10, TouchKind::blind}));
  EXPECT_EQ(worker.touches().at({kChat, 0, 1}), (DeviceStoreWorker::Touch{11, TouchKind::row}));
  EXPECT_TRUE(storedBody(db, kChat, 1)["reaction"].is_null());
}

TEST_F(DeviceStoreWorkerTest, FilesGoneAndVoiceListenedPatchBodiesButNotTheFullText) {
  seedChat({});
  Json voice = plimo::testing::fileMessage(2, "v1", "clip.ogg");
  voice["file"]["voice"] = Json{{"duration", 1000}};
  apply({PutOp{1, kChat, "", plimo::testing::fileMessage(1, "f1", "report.pdf")}, PutOp{2, kChat, "", voice}});
  // No message has the file "nothing", yet it must be remembered, since a page that arrives later
  // may still bring it. The second listened operation aims at a message without a voice part.
  apply({FilesGoneOp{10, {"f1", "nothing"}}, VoiceListenedOp{11, kChat, 2, ""}, VoiceListenedOp{12, kChat, 1, ""}}, 0);
  EXPECT_EQ(storedBody(db, kChat, 1)["file"]["gone"], true);
  EXPECT_EQ(storedBody(db, kChat, 2)["file"]["voice"]["listened"], true);
  // The patch changes an existing voice part and never adds one to a plain file.
  EXPECT_FALSE(storedBody(db, kChat, 1)["file"].contains("voice"));
  EXPECT_EQ(worker.touches().at({kChat, 0, 1}).kind, TouchKind::blind);  // the listened patch found no voice
  EXPECT_EQ(worker.goneFiles().at("nothing"), 10);
  // File names are searchable, and marking the file as gone must not remove its entry.
  EXPECT_EQ(plimo::testing::ftsMatches(db, "report").size(), 1u);
  // The patched rows can still leave the full-text table cleanly.
  apply({WipeChatOp{13, kChat, false}});
  EXPECT_TRUE(plimo::testing::ftsMatches(db, "report OR clip").empty());
  EXPECT_EQ(db.queryText("SELECT * FROM msg_fts WHERE msg_fts MATCH 'report' LIMIT 1"), std::nullopt);
}

TEST_F(DeviceStoreWorkerTest, DropRehomeAndWipeForgetHistoryAsTheirKindsSay) {
  seedChat({1, 2}, kChat);
  seedChat({1}, kChat + 1, kOther);
  StoreBatch marks = batchOf({UsedAtOp{1, kChat, 1}});
  marks.marks[kOther] = StoreMark{"o", 1};
  worker.apply(marks);

  // Dropping a home forgets its messages and marks but keeps the chat rows, hence two chats below.
  // An address the store has never met is accepted and does nothing.
  apply({DropHomeOp{10, kOther}, DropHomeOp{11, "https://never.example"}});
  EXPECT_TRUE(storedIds(db, kChat + 1, 1).empty());
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM marks"), 0);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 2);

  // The messages and ranges came from the old server and mean nothing on the new one, so both go.
  // The row stays and points to home 1.
  apply({RehomeOp{12, kChat, kOther}});
  EXPECT_TRUE(storedIds(db, kChat).empty());
  EXPECT_TRUE(segments(db, kChat).empty());
  EXPECT_EQ(db.queryInt("SELECT home FROM chats WHERE chat = ?", kChat), 1);

  // This is the one operation here that removes the chat row itself; the remaining row is kChat +
  // 1.
  apply({DropChatOp{13, kChat}});
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 1);
}

TEST_F(DeviceStoreWorkerTest, SecureWipeRestoresTheSecureDeleteSetting) {
  seedChat({1, 2});
  // Trying both values tells a real restore from code that simply sets a fixed value afterwards.
  for (int64_t setting : {0, 1}) {
    db.exec("PRAGMA secure_delete = " + std::to_string(setting));
    apply({WipeChatOp{10, kChat, true}});
    EXPECT_EQ(db.queryInt("PRAGMA secure_delete"), setting);
  }
  EXPECT_TRUE(storedIds(db, kChat).empty());
  // A wipe empties the chat but keeps its row.
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM chats"), 1);
}

TEST_F(DeviceStoreWorkerTest, TooLongClampsAndCutsTheStaleMessagesAndTheirReplies) {
  seedChat({1, 2, 3});
  // Message 4 quotes 2, which makes it stale together with 2 although the operation below names
  // only 2.
  apply({PutOp{5, kChat, "", plimo::testing::replyMessage(4, 2)}});
  apply({TooLongOp{10, kChat, "", {2}}}, 0);
  EXPECT_EQ(storedIds(db, kChat), (Ids{1, 3}));
  // The range began as 0..kHead. It loses its open end, and ids 2 and 4 are cut out because their
  // contents are no longer known, which leaves 0..1 and 3..3.
  EXPECT_EQ(segments(db, kChat), (Segs{{0, 1}, {3, 3}}));
  EXPECT_EQ(db.queryInt("SELECT head_live FROM chats WHERE chat = ?", kChat), 0);
  // Blind and not gone: the messages may still exist on the server. A page asked before operation
  // 10 must skip them, and a later one may bring them back.
  EXPECT_EQ(worker.touches().at({kChat, 0, 2}).kind, TouchKind::blind);
  EXPECT_EQ(worker.touches().at({kChat, 0, 4}).kind, TouchKind::blind);
}

TEST_F(DeviceStoreWorkerTest, HomesAndTouchesOfANewOrigin) {
  // The two operations treat servers differently. The homes map is stored as one JSON text and
  // gives kOther no number, so the server named by the touch is the first new one and becomes home
  // 1.
  apply({HomesOp{1, {{5, ""}, {-1000000000003, kOther}}}, TouchOp{2, 9, 4, "https://third.example", TouchKind::gone}}, 0);
  EXPECT_EQ(db.queryText("SELECT value FROM meta WHERE key = 'homes'"),
            R"({"-1000000000003":"https://other.example","5":""})");
  EXPECT_EQ(db.queryInt("SELECT home FROM homes WHERE url = 'https://third.example'"), 1);
  EXPECT_EQ(worker.touches().at({9, 1, 4}).kind, TouchKind::gone);
}

// ---- Pages ----------------------------------------------------------------------------------------

TEST_F(DeviceStoreWorkerTest, ALiveNewestPageOfANewChat) {
  std::vector<int64_t> ids;
  for (int64_t id = 101; id <= 130; ++id) ids.push_back(id);
  // No chat row is written first; the page has to create it. Messages 101 to 130 prove the whole
  // span 0..kHead, because the page reports nothing older and is live.
  PageOp page = plimo::testing::page(PageKind::newest, ids);
  page.live = true;
  page.sortDate = 500;
  page.summary = plimo::testing::chatRow(kChat);
  apply({page});
  EXPECT_EQ(storedIds(db, kChat).size(), 30u);
  EXPECT_EQ(segments(db, kChat), (Segs{{0, kHead}}));
  EXPECT_EQ(db.queryInt("SELECT head_live FROM chats"), 1);
  // A new row takes its use time from the page's sort date unless the page is marked as used now.
  EXPECT_EQ(db.queryInt("SELECT used_at FROM chats"), 500);
  EXPECT_EQ(db.queryInt("SELECT n FROM chats"), 30);
}

TEST_F(DeviceStoreWorkerTest, PageCoverRules) {
  auto ids = [](int64_t from, int64_t to) {
    Ids out;
    for (int64_t id = from; id <= to; ++id) out.push_back(id);
    return out;
  };
  struct Case {
    const char* name;
    Segs before;
    std::function<PageOp()> make;
    Segs after;
    // Left empty where the case makes no claim about the flag; the loop then skips that check.
    std::optional<int64_t> headLive;
  };
  const std::vector<Case> cases = {
      {"a full newest page, not live, clamps the head and records its span",
       {{0, 20}, {40, kHead}},
       [&] {
         // Older messages exist, so the span starts at 201 and not at 0, and without the live flag
         // it ends at 250. The earlier range 40..kHead holds no stored message, so nothing of it
         // is left once its open end is withdrawn.
         PageOp p = plimo::testing::page(PageKind::newest, ids(201, 250));
         p.hasOlder = true;
         return p;
       },
       {{0, 20}, {201, 250}},
       0},
      {"a short newest page reaches the oldest message",
       {},
       [&] { return plimo::testing::page(PageKind::newest, ids(5, 9)); },
       {{0, 9}},
       std::nullopt},
      {"an empty before page records everything below its anchor",
       {{120, 200}},
       [&] {
         PageOp p = plimo::testing::page(PageKind::before, {});
         // The anchor itself is not covered by the page: it proves 0..119, which touches 120..200
         // and merges with it into 0..200.
         p.before = 120;
         p.hasNewer = true;
         return p;
       },
       {{0, 200}},
       std::nullopt},
      {"a full before page starts at its first message",
       {},
       [&] {
         PageOp p = plimo::testing::page(PageKind::before, ids(51, 100));
         // The upper end comes from the anchor and not from the last message. Nothing lies between
         // 100 and 120, so the page proves 51..119.
         p.before = 120;
         p.hasOlder = true;
         return p;
       },
       {{51, 119}},
       std::nullopt},
      {"an empty live newer page after 300 reaches the head",
       {},
       [&] {
         PageOp p = plimo::testing::page(PageKind::newer, {});
         // An empty live page says that nothing follows 300, so the range starts at 301.
         p.after = 300;
         p.hasOlder = true;
         p.live = true;
         return p;
       },
       {{301, kHead}},
       1},
      {"the same page not live records nothing and withdraws the head",
       {{250, kHead}},
       [&] {
         PageOp p = plimo::testing::page(PageKind::newer, {});
         p.after = 300;
         p.hasOlder = true;
         return p;
       },
       {},
       0},
      {"an around page with newer messages",
       {},
       [&] {
         PageOp p = plimo::testing::page(PageKind::around, ids(40, 60));
         // With messages on both sides, the page proves just the span from its first to its last
         // message.
         p.hasOlder = true;
         p.hasNewer = true;
         return p;
       },
       {{40, 60}},
       std::nullopt},
      {"an empty around page records nothing",
       {{5, 6}},
       [&] {
         // Without a message there is no span to record, and the existing range is left as it was.
         PageOp p = plimo::testing::page(PageKind::around, {});
         p.hasOlder = true;
         return p;
       },
       {{5, 6}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty tables. The rows are removed by plain SQL and not by the worker,
    // so the full-text index is emptied as well, with its special 'delete-all' insert.
    db.run("DELETE FROM seg");
    db.run("DELETE FROM chats");
    db.run("DELETE FROM msg");
    db.run("INSERT INTO msg_fts (msg_fts) VALUES ('delete-all')");
    apply({ChatRowOp{1, kChat, "", std::nullopt, 1}});
    // Starts with a live head, so that the value 0 in a case can only come from its page.
    db.run("UPDATE chats SET head_live = 1");
    for (const Segment& s : c.before) db.run("INSERT INTO seg VALUES (?, 0, ?, ?)", kChat, s.lo, s.hi);
    apply({c.make()});
    EXPECT_EQ(segments(db, kChat), c.after);
    if (c.headLive) {
      EXPECT_EQ(db.queryInt("SELECT head_live FROM chats"), *c.headLive);
    }
  }
}

TEST_F(DeviceStoreWorkerTest, APageAskedBeforeALocalChangeDoesNotUndoIt) {
  seedChat({1, 2, 3});
  // Leaves three ledger entries for the page to meet: message 2 gone at 40, file f9 gone at 50 and
  // a blind touch of message 70 at 60.
  apply({DeleteOp{40, kChat, 2, ""}, FilesGoneOp{50, {"f9"}}, ReactionOp{60, kChat, 70, "", "x"}}, 1);
  PageOp stale = plimo::testing::page(PageKind::around, {1, 2, 3});
  stale.messages.push_back(plimo::testing::fileMessage(9, "f9", "doc.txt"));
  stale.messages.push_back(message(70));
  stale.hasNewer = true;
  // Asked at 35, before all three changes, so the page must lose against each: 2 is not restored,
  // 9 is stored with its file marked gone, and 70 is left out.
  stale.askedAt = 35;
  apply({stale}, 1);
  EXPECT_EQ(storedIds(db, kChat), (Ids{1, 3, 9}));
  EXPECT_EQ(storedBody(db, kChat, 9)["file"]["gone"], true);
  // The blindly touched message is skipped and a gap is cut where it would be.
  EXPECT_EQ(segments(db, kChat), (Segs{{0, 69}, {71, kHead}}));

  PageOp fresh = stale;
  // At 61 the question is younger than the last change at 60, so the ledgers no longer apply and
  // the page wins throughout.
  fresh.askedAt = 61;
  fresh.messages[3] = plimo::testing::fileMessage(9, "f9", "doc2.txt");
  apply({fresh}, 1);
  EXPECT_EQ(storedIds(db, kChat), (Ids{1, 2, 3, 9, 70}));
  EXPECT_EQ(storedBody(db, kChat, 9)["file"]["gone"], false);
}

TEST_F(DeviceStoreWorkerTest, UsedNowSetsTheUseTimeOfANewRow) {
  PageOp page = plimo::testing::page(PageKind::newest, {1});
  page.usedNow = true;
  page.sortDate = 5;
  StoreBatch batch = batchOf({page});
  // The wall time of the batch has to win over the sort date 5.
  batch.wallMs = 1234567;
  worker.apply(batch);
  EXPECT_EQ(db.queryInt("SELECT used_at FROM chats"), 1234567);
}

TEST_F(DeviceStoreWorkerTest, APageWithAMalformedMessageStoresTheRestButProvesNoRange) {
  PageOp page = plimo::testing::page(PageKind::newest, {1, 2, 3});
  // A fraction is no valid id, so this message is dropped. The page would otherwise prove
  // 0..kHead, and message 2 would then count as known to be deleted.
  page.messages[1]["id"] = 2.5;
  page.live = true;
  apply({page});
  EXPECT_EQ(storedIds(db, kChat), (Ids{1, 3}));
  EXPECT_TRUE(segments(db, kChat).empty());
}

// ---- Reads ----------------------------------------------------------------------------------------

class DeviceStoreReadsTest : public DeviceStoreWorkerTest {
 protected:
  // Stores the messages through the worker, then replaces the ranges it derived with the given
  // ones. Tests can so claim ranges that do not match the rows.
  void fill(int64_t from, int64_t to, Segs segs) {
    apply({ChatRowOp{1, kChat, "", std::nullopt, 1}});
    std::vector<StoreOp> puts;
    for (int64_t id = from; id <= to; ++id) puts.push_back(PutOp{id, kChat, "", message(id)});
    apply(puts);
    db.run("DELETE FROM seg");
    for (const Segment& s : segs) db.run("INSERT INTO seg VALUES (?, 0, ?, ?)", kChat, s.lo, s.hi);
  }
  static Ids idsOf(const StoreWindow& w) {
    Ids out;
    for (const Json& m : w.messages) out.push_back(m["id"].get<int64_t>());
    return out;
  }
};

TEST_F(DeviceStoreReadsTest, WindowsAndTheirReachFlags) {
  fill(1, 100, {{0, kHead}});
  // The last 60 of 100 messages are 41 to 100.
  auto newest = worker.readNewest(kChat, "", 60);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->messages.size(), 60u);
  EXPECT_EQ(idsOf(*newest).front(), 41);
  EXPECT_FALSE(newest->reachesOldest);
  EXPECT_TRUE(newest->reachesHead);

  // Only 1 to 40 lie below the anchor, fewer than the 50 asked for, and the range goes down to 0,
  // so the window reaches the oldest message.
  auto before = worker.readBefore(kChat, "", 41, 50);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->messages.size(), 40u);
  EXPECT_TRUE(before->reachesOldest);
  EXPECT_FALSE(before->reachesHead);

  // Nothing follows 100, but the range runs on to kHead. The answer is an empty window, which says
  // something different from no answer at all.
  auto after = worker.readAfter(kChat, "", 100, 100);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->messages.empty());
  EXPECT_TRUE(after->reachesHead);

  auto around = worker.readAround(kChat, "", 50, 25);
  ASSERT_TRUE(around);
  EXPECT_EQ(idsOf(*around).front(), 25);
  EXPECT_EQ(idsOf(*around).back(), 74);  // 25 older, the anchor, 24 newer
  EXPECT_EQ(around->messages.size(), 50u);
  EXPECT_FALSE(around->reachesOldest);
  EXPECT_FALSE(around->reachesHead);
}

TEST_F(DeviceStoreReadsTest, ASmallChatIsWholeInOneWindow) {
  fill(1, 30, {{0, kHead}});
  auto newest = worker.readNewest(kChat, "", 60);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->messages.size(), 30u);
  EXPECT_TRUE(newest->reachesOldest);
  EXPECT_TRUE(newest->reachesHead);
}

TEST_F(DeviceStoreReadsTest, AReadNeverLeavesTheRangeOfItsAnchor) {
  fill(1, 100, {{0, 49}, {60, kHead}});
  db.run("DELETE FROM msg WHERE id BETWEEN 50 AND 59");
  // Messages 1 to 49 are stored, but an unknown gap lies between them and the anchor. Returning
  // them would hide that gap, so the window is empty and does not claim to reach the oldest.
  auto before = worker.readBefore(kChat, "", 60, 50);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->messages.empty());
  EXPECT_FALSE(before->reachesOldest);
  EXPECT_FALSE(worker.readBefore(kChat, "", 55, 50));  // the anchor is in no range
  EXPECT_FALSE(worker.readAround(kChat, "", 55, 25));
}

TEST_F(DeviceStoreReadsTest, AroundAnIdThatIsNotStoredAnswersNone) {
  fill(1, 10, {{0, kHead}});
  // Id 5 stays inside the known range, so it counts as deleted. A window around it has no middle
  // and is refused, while 6 still works.
  db.run("DELETE FROM msg WHERE id = 5");
  EXPECT_FALSE(worker.readAround(kChat, "", 5, 25));
  EXPECT_TRUE(worker.readAround(kChat, "", 6, 25));
}

TEST_F(DeviceStoreReadsTest, NewestWithoutAHeadRangeReadsTheRangeOfTheHighestId) {
  // No range reaches kHead, so the one holding the highest id, 15..20, is read. Messages 10 to 14
  // lie in no range, and those up to 9 are out of reach behind them.
  fill(1, 20, {{0, 9}, {15, 20}});
  auto newest = worker.readNewest(kChat, "", 60);
  ASSERT_TRUE(newest);
  EXPECT_EQ(idsOf(*newest), (Ids{15, 16, 17, 18, 19, 20}));
  EXPECT_FALSE(newest->reachesHead);
  EXPECT_FALSE(newest->reachesOldest);
}

TEST_F(DeviceStoreReadsTest, AChatOfAnotherServerOrUnknownAnswersNone) {
  fill(1, 5, {{0, kHead}});
  EXPECT_FALSE(worker.readNewest(kChat, kOther, 60));
  EXPECT_FALSE(worker.readBefore(kChat, kOther, 3, 50));
  EXPECT_FALSE(worker.readAround(kChat, kOther, 3, 25));
  EXPECT_FALSE(worker.readAfter(kChat, kOther, 3, 100));
  EXPECT_FALSE(worker.readNewest(kChat + 1, "", 60));
}

TEST_F(DeviceStoreReadsTest, BootListsEveryChatAndTheNewestWindowsOfTheLatest200) {
  std::vector<StoreOp> ops;
  for (int64_t chat = 1; chat <= 250; ++chat) {
    PageOp page = plimo::testing::page(PageKind::newest, {1, 2}, chat);
    page.live = true;
    // Sort dates rise with the chat id, so the latest 200 of the 250 chats are 51 to 250, and 250
    // comes first.
    page.sortDate = chat * 10;
    page.summary = plimo::testing::chatRow(chat);
    ops.push_back(page);
  }
  ops.push_back(HomesOp{1, {{3, kOther}}});
  StoreBatch batch = batchOf(ops);
  batch.marks[""] = StoreMark{"ep", 4};
  worker.apply(batch);
  const StoreBoot boot = worker.boot();
  ASSERT_EQ(boot.chats.size(), 250u);
  EXPECT_EQ(boot.chats.front().chat, 250);
  EXPECT_TRUE(boot.chats.front().headLive);
  EXPECT_EQ(boot.chats.front().summary, plimo::testing::chatRow(250));
  EXPECT_EQ(boot.newest.size(), 200u);
  EXPECT_TRUE(boot.newest.contains(51));
  EXPECT_FALSE(boot.newest.contains(50));
  EXPECT_TRUE(boot.reachesOldest.at(250));
  EXPECT_EQ(boot.homes.at(3), kOther);
  EXPECT_EQ(boot.marks.at(""), (StoreMark{"ep", 4}));
}

TEST_F(DeviceStoreReadsTest, AStoredBodyThatIsNotJsonFailsTheRead) {
  fill(1, 3, {{0, kHead}});
  // Damage in one row must fail the whole read; leaving the message out would pass for a deletion.
  db.run("UPDATE msg SET body = 'garbage' WHERE id = 2");
  EXPECT_THROW(worker.readNewest(kChat, "", 60), FormatError);
}

}  // namespace
}  // namespace plimo::store
