/*
 * Fills a store through DeviceStoreWorker, evicts with StoreEvictor and checks which messages
 * remain. evict(limit) returns a run whose next() deletes up to 500 rows at a time and yields
 * nothing once there is no more to do; runAll drains it, while tests that need the state after one
 * step call next() once. The 200 chats with the latest sort dates keep their newest 60 messages,
 * so protectOthers takes those places when a test chat must be fully removable. Later tests cover
 * rebuilding without messages, size statistics and wiping a single chat.
 */
#include "app/store/store_evictor.h"

#include <gtest/gtest.h>

#include <numeric>

#include "app/store/device_store_worker.h"
#include "app/store/store_database.h"
#include "tests/app/store/store_test_support.h"
#include "tests/support/temp_home.h"

namespace plimo::store {
namespace {

using plimo::testing::kChat;
using plimo::testing::segments;
using plimo::testing::storedIds;
using Segs = std::vector<Segment>;

// Fills `chat` with messages `from`..`to` (bodies of about `pad` bytes) in one known range.
void fillChat(DeviceStoreWorker& worker, int64_t chat, int64_t from, int64_t to, int64_t sortDate, size_t pad = 0,
              int64_t usedAt = 0) {
  StoreBatch batch;
  ChatRowOp row{1, chat, std::string(), std::nullopt, sortDate};
  batch.ops.push_back(row);
  for (int64_t id = from; id <= to; ++id) {
    Json m = plimo::testing::message(id, chat);
    // Padding replaces the default text, so padded messages no longer match msg_fts queries for
    // the word "message".
    if (pad > 0) m["text"] = std::string(pad, 'x') + " w" + std::to_string(id);
    batch.ops.push_back(PutOp{id, chat, "", m});
  }
  batch.ops.push_back(UsedAtOp{2, chat, usedAt});
  worker.apply(batch);
}

std::vector<EvictStep> runAll(StoreEvictor& evictor, int64_t limit) {
  std::vector<EvictStep> steps;
  StoreEvictor::Run run = evictor.evict(limit);
  while (auto step = run.next()) steps.push_back(*step);
  return steps;
}

class StoreEvictorTest : public ::testing::Test {
 protected:
  StoreEvictorTest()
      : db(openStoreDatabase(kMemoryPath, plimo::testing::kOrigin, plimo::testing::kUser, plimo::testing::kWallMs)),
        worker(db),
        evictor(db, kMemoryPath) {}
  // 200 chats with later sort dates than every test chat, one message each.
  void protectOthers() {
    StoreBatch batch;
    // The dates run from 1001000 to 1001199, far above those of the test chats. Just rows are
    // written, no messages, so these chats take the protected places and offer nothing to evict.
    for (int64_t chat = 1000; chat < 1200; ++chat) {
      batch.ops.push_back(ChatRowOp{1, chat, std::string(), std::nullopt, 1000000 + chat});
    }
    worker.apply(batch);
  }
  SqliteDb db;
  DeviceStoreWorker worker;
  StoreEvictor evictor;
};

TEST_F(StoreEvictorTest, NothingToDoUnderTheLimitOrWithoutMessages) {
  EXPECT_TRUE(runAll(evictor, 1).empty());  // no messages at all
  fillChat(worker, kChat, 1, 10, 5);
  // A limit equal to the used size counts as met.
  EXPECT_TRUE(runAll(evictor, evictor.usedBytes()).empty());
  EXPECT_EQ(storedIds(db, kChat).size(), 10u);
}

TEST_F(StoreEvictorTest, ProtectedChatsKeepTheirNewest60) {
  fillChat(worker, 1, 1, 70, 10);
  fillChat(worker, 2, 1, 60, 20);
  // A limit of 1 byte cannot be met. Chat 1 loses 70 - 60 = 10 messages, ids 1 to 10, chat 2 has
  // exactly 60 and loses none, and the run then ends although the store is still over the limit.
  const auto steps = runAll(evictor, 1);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].done, 10);
  EXPECT_EQ(storedIds(db, 1).front(), 11);
  EXPECT_EQ(storedIds(db, 1).size(), 60u);
  EXPECT_EQ(storedIds(db, 2).size(), 60u);
}

TEST_F(StoreEvictorTest, AnUnprotectedChatCanLoseEverythingOverSeveralSteps) {
  protectOthers();
  fillChat(worker, kChat, 1, 1200, 5);
  db.run("UPDATE chats SET head_live = 1 WHERE chat = ?", kChat);
  const auto steps = runAll(evictor, 1);
  ASSERT_EQ(steps.size(), 3u);  // 500, 500, 200
  EXPECT_EQ(steps[0].done, 500);
  EXPECT_TRUE(steps[0].emptied.empty());
  // The done value counts over the whole run: 500, 1000, 1200. The chat is listed in emptied by
  // the step that deletes its last row.
  EXPECT_EQ(steps[2].done, 1200);
  EXPECT_EQ(steps[2].emptied, (std::vector<int64_t>{kChat}));
  EXPECT_TRUE(storedIds(db, kChat).empty());
  EXPECT_TRUE(segments(db, kChat).empty());
  EXPECT_EQ(db.queryInt("SELECT head_live FROM chats WHERE chat = ?", kChat), 0);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'message'"), 0);
  for (const EvictStep& step : steps) EXPECT_GE(step.total, step.done);
}

TEST_F(StoreEvictorTest, TheFirstStepEstimatesTheRowsToRemoveFromTheShareOverNineTenthsOfTheLimit) {
  protectOthers();
  for (int64_t chat = 1; chat <= 6; ++chat) fillChat(worker, chat, 1, 601, chat, 200);
  const int64_t used = evictor.usedBytes();
  const int64_t rows = db.queryInt("SELECT count(*) FROM msg").value();
  const int64_t limit = used / 2;
  // Half the used size times nine tenths is 45%, so 55% of the 6 * 601 = 3606 rows are over the
  // target: 1983.3, rounded up to 1984.
  const int64_t target = limit * 9 / 10;
  // The rows in the share of the used size above the target, rounded up.
  const int64_t expected = (rows * (used - target) + used - 1) / used;
  StoreEvictor::Run run = evictor.evict(limit);
  const std::optional<EvictStep> first = run.next();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->done, 500);
  EXPECT_EQ(first->total, expected) << rows << " " << used << " " << target;
}

TEST_F(StoreEvictorTest, AStepRaisesTheLowerEndOfTheRangesItCrosses) {
  protectOthers();
  fillChat(worker, kChat, 10, 30, 5);
  fillChat(worker, kChat, 40, 1000, 5);
  // Two ranges with a gap replace what the fills recorded. The step takes 21 messages from the
  // lower one, whose range disappears, and 479 from the upper one, which then starts at 40 + 479 =
  // 519.
  db.run("DELETE FROM seg");
  db.run("INSERT INTO seg VALUES (?, 0, 10, 30), (?, 0, 40, ?)", kChat, kChat, kHead);
  StoreEvictor::Run run = evictor.evict(1);
  ASSERT_TRUE(run.next());
  // The oldest 500 stored ids are 10..30 and 40..518.
  EXPECT_EQ(segments(db, kChat), (Segs{{519, kHead}}));
  EXPECT_EQ(storedIds(db, kChat).front(), 519);
}

TEST_F(StoreEvictorTest, LeastRecentlyUsedChatsGoFirst) {
  protectOthers();
  fillChat(worker, 1, 1, 10, 5, 0, /*usedAt=*/900);
  // Chat 2 has the later sort date but the earlier use, so used_at sets the order. The step stops
  // after its 10 rows, far below 500, and leaves chat 1 alone.
  fillChat(worker, 2, 1, 10, 6, 0, /*usedAt=*/100);
  StoreEvictor::Run run = evictor.evict(1);
  auto step = run.next();
  ASSERT_TRUE(step);
  EXPECT_EQ(step->emptied, (std::vector<int64_t>{2}));
  EXPECT_EQ(storedIds(db, 1).size(), 10u);
}

TEST_F(StoreEvictorTest, RecreateKeepsChatsServersMarksAndMetaButNoMessages) {
  fillChat(worker, kChat, 1, 20, 5);
  StoreBatch marks;
  marks.ops.push_back(ChatRowOp{1, kChat + 1, std::string("https://other.example"), plimo::testing::chatRow(1), 9});
  marks.marks["https://other.example"] = StoreMark{"ep", 12};
  marks.ops.push_back(HomesOp{1, {{kChat + 1, "https://other.example"}}});
  worker.apply(marks);
  const auto created = db.queryText("SELECT value FROM meta WHERE key = 'created'");
  const auto chatsBefore = db.queryInt("SELECT count(*) FROM chats");

  SqliteDb fresh = evictor.recreate(plimo::testing::kWallMs);
  EXPECT_EQ(fresh.queryText("SELECT value FROM meta WHERE key = 'created'"), created);
  EXPECT_EQ(fresh.queryText("SELECT value FROM meta WHERE key = 'homes'"), R"({"43":"https://other.example"})");
  EXPECT_EQ(fresh.queryInt("SELECT count(*) FROM chats"), chatsBefore);
  // No messages are carried over, so counters or a head_live flag kept from the old rows would
  // claim history that the new store lacks.
  EXPECT_EQ(fresh.queryInt("SELECT count(*) FROM chats WHERE n = 0 AND bytes = 0 AND head_live = 0"), chatsBefore);
  EXPECT_EQ(fresh.queryInt("SELECT used_at FROM chats WHERE chat = ?", kChat), 0);
  EXPECT_EQ(fresh.queryText("SELECT summary FROM chats WHERE chat = ?", kChat + 1), kit::dumpJson(plimo::testing::chatRow(1)));
  EXPECT_EQ(fresh.queryText("SELECT epoch FROM marks m JOIN homes h USING (home) WHERE h.url = 'https://other.example'"),
            "ep");
  EXPECT_EQ(fresh.queryInt("SELECT count(*) FROM msg"), 0);
  EXPECT_EQ(fresh.queryInt("SELECT count(*) FROM seg"), 0);
}

TEST_F(StoreEvictorTest, StatsShareTheFileSizeByChatBytes) {
  db.run("INSERT INTO chats (chat, home, n, bytes) VALUES (1, 0, 3, 300), (2, 0, 1, 100), (3, 0, 0, 0)");
  const int64_t file = evictor.fileBytes();
  const StoreStats stats = evictor.stats();
  EXPECT_EQ(stats.bytes, file);
  ASSERT_EQ(stats.chats.size(), 2u);
  // Chat 1 has 300 of 400 bytes, and adding 2 before dividing by 4 rounds to the nearest byte. A
  // file of 102 bytes would give 77 and 26, so the shares need not add up exactly. Chat 3 has no
  // messages and is left out.
  EXPECT_EQ(stats.chats[0], (StoreChatSize{1, 3, (file * 3 + 2) / 4}));
  EXPECT_EQ(stats.chats[1], (StoreChatSize{2, 1, (file + 2) / 4}));
}

TEST_F(StoreEvictorTest, SecureWipeLeavesNoTraceAndSecureDeleteOff) {
  fillChat(worker, kChat, 1, 20, 5);
  evictor.secureWipeChat(kChat);
  EXPECT_TRUE(storedIds(db, kChat).empty());
  EXPECT_TRUE(segments(db, kChat).empty());
  // This is a setting of the connection, so leaving it on would make later deletes overwrite freed
  // content too.
  EXPECT_EQ(db.queryInt("PRAGMA secure_delete"), 0);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'message'"), 0);
}

// Fills a chat with one live page of `count` messages of about `pad` bytes each.
void fillPage(DeviceStoreWorker& worker, int64_t chat, int64_t count, int64_t sortDate, size_t pad, int64_t usedAt) {
  PageOp page;
  page.chat = chat;
  page.live = true;
  page.sortDate = sortDate;
  for (int64_t id = 1; id <= count; ++id) {
    Json m = plimo::testing::message(id, chat);
    m["text"] = std::string(pad, 'x') + " w" + std::to_string(id);
    page.messages.push_back(std::move(m));
  }
  worker.apply(plimo::testing::batchOf({page, UsedAtOp{2, chat, usedAt}}));
}

// About 30 MiB of history: 20 older chats of 500 messages and the 200 newest chats of 100 messages,
// trimmed to a 20 MiB limit.
TEST(StoreEvictorFile, ALargeStoreIsTrimmedToNineTenthsOfItsLimitAndTheNewestChatsKeepTheirNewest) {
  plimo::testing::TempHome home;
  const std::string path = (home.root() / "big.db").string();
  SqliteDb db = openStoreDatabase(path, plimo::testing::kOrigin, plimo::testing::kUser, plimo::testing::kWallMs);
  DeviceStoreWorker worker(db);
  // The sort date equals the chat number, so 101 to 300 are the 200 protected chats. Their text
  // alone, 20000 * 1000 bytes, exceeds the target of 18874368, so they must lose messages too once
  // these 20 older chats are empty.
  for (int64_t chat = 1; chat <= 20; ++chat) fillPage(worker, chat, 500, chat, 1000, chat);
  for (int64_t chat = 101; chat <= 300; ++chat) fillPage(worker, chat, 100, chat, 1000, chat);
  StoreEvictor evictor(db, path);
  const int64_t used = evictor.usedBytes();
  ASSERT_GT(used, 28 * 1024 * 1024);
  const int64_t limit = 20 * 1024 * 1024;

  const auto steps = runAll(evictor, limit);
  ASSERT_FALSE(steps.empty());
  evictor.shrink();
  EXPECT_LE(evictor.usedBytes(), limit * 9 / 10);
  // The first total is an estimate; by the last step it must agree with the rows really deleted.
  EXPECT_EQ(steps.back().done, steps.back().total);
  for (int64_t chat = 1; chat <= 20; ++chat) EXPECT_TRUE(storedIds(db, chat).empty()) << chat;
  for (int64_t chat = 101; chat <= 300; ++chat) {
    const auto ids = storedIds(db, chat);
    ASSERT_GE(ids.size(), 60u) << chat;
    // Its newest 60, every one of them: 41..100.
    std::vector<int64_t> newest(60);
    std::iota(newest.begin(), newest.end(), 41);
    EXPECT_EQ(std::vector<int64_t>(ids.end() - 60, ids.end()), newest) << chat;
  }
  // The n counters are kept by triggers and must still match the rows after the bulk deletes.
  EXPECT_EQ(db.queryInt("SELECT sum(n) FROM chats"), db.queryInt("SELECT count(*) FROM msg"));
}

}  // namespace
}  // namespace plimo::store
