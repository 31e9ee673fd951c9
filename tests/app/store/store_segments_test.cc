/*
 * Runs the functions that keep the seg table against an in-memory store and compares the rows they
 * leave. A row is a range of message ids with both ends included, kept per chat and home, and
 * kHead as its upper end makes it run on to the newest message. Most tests are tables of cases:
 * each case empties the tables, seeds ranges, calls one function and reads the ranges back in
 * ascending order.
 */
#include "app/store/store_segments.h"

#include <gtest/gtest.h>

#include "app/store/store_database.h"
#include "tests/app/store/store_test_support.h"

namespace plimo::store {
namespace {

using plimo::testing::kChat;
using plimo::testing::segments;
using Segs = std::vector<Segment>;

class StoreSegmentsTest : public ::testing::Test {
 protected:
  StoreSegmentsTest() : db(openStoreDatabase(kMemoryPath, plimo::testing::kOrigin, plimo::testing::kUser, plimo::testing::kWallMs)) {
    // The flag starts at 1 so that tests can see clamp() and dropSegments() set it to 0.
    db.run("INSERT INTO chats (chat, home, head_live) VALUES (?, 0, 1)", kChat);
  }
  void seed(const Segs& segs) {
    // Written directly and not through cover(), so a case starts from exactly the ranges it lists.
    for (const Segment& s : segs) db.run("INSERT INTO seg (chat, home, lo, hi) VALUES (?, 0, ?, ?)", kChat, s.lo, s.hi);
  }
  void store(int64_t id, std::optional<int64_t> replyTo = std::nullopt) {
    const Json m = replyTo ? plimo::testing::replyMessage(id, *replyTo) : plimo::testing::message(id);
    const std::string body = kit::dumpJson(m);
    db.run("INSERT INTO msg (chat, home, id, reply, bytes, body) VALUES (?, 0, ?, ?, 10, ?)", kChat, id, replyTo, body);
    // Must directly follow the insert into msg: the row id just given ties the full-text entry to
    // its message.
    ftsInsert(db, db.lastInsertRowid(), body);
  }
  SqliteDb db;
};

TEST_F(StoreSegmentsTest, CoverMergesWhatItOverlapsOrTouches) {
  struct Case {
    const char* name;
    Segs before;
    std::vector<Segment> covers;
    Segs after;
  };
  // Ranges join when they overlap or when no id lies between them. 5..10 joins 1..4 and 11..20
  // into 1..20, but stays apart from 12..20 until 11 is covered too.
  const std::vector<Case> cases = {
      {"fills the gap between two", {{1, 4}, {11, 20}}, {{5, 10}}, {{1, 20}}},
      {"one missing id keeps them apart", {{12, 20}}, {{5, 10}}, {{5, 10}, {12, 20}}},
      {"the missing id joins them", {{12, 20}}, {{5, 10}, {11, 11}}, {{5, 20}}},
      {"head over everything", {{3, 4}, {8, 9}, {20, kHead}}, {{0, kHead}}, {{0, kHead}}},
      {"inverted does nothing", {{1, 4}}, {{9, 8}}, {{1, 4}}},
      {"inside an existing range", {{1, 40}}, {{5, 10}}, {{1, 40}}},
      {"touching below", {{10, 20}}, {{0, 9}}, {{0, 20}}},
      {"overlapping the head range keeps the head", {{30, kHead}}, {{10, 35}}, {{10, kHead}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.run("DELETE FROM seg");
    seed(c.before);
    // Covers are applied one after another, so a later one can join what an earlier one left
    // apart.
    for (const Segment& s : c.covers) cover(db, kChat, 0, s.lo, s.hi);
    EXPECT_EQ(segments(db, kChat), c.after);
  }
}

TEST_F(StoreSegmentsTest, SegmentOfFindsOnlyTheRangeHoldingTheId) {
  seed({{5, 10}, {20, kHead}});
  EXPECT_EQ(segmentOf(db, kChat, 0, 5), (Segment{5, 10}));
  EXPECT_EQ(segmentOf(db, kChat, 0, 10), (Segment{5, 10}));
  EXPECT_EQ(segmentOf(db, kChat, 0, 11), std::nullopt);
  EXPECT_EQ(segmentOf(db, kChat, 0, 4), std::nullopt);
  // A head range has no real upper end, so any id from 20 up falls in it.
  EXPECT_EQ(segmentOf(db, kChat, 0, 1000), (Segment{20, kHead}));
  EXPECT_EQ(segmentOf(db, kChat, 1, 1000), std::nullopt);  // another server
}

TEST_F(StoreSegmentsTest, HoleSplitsItsRangeAndForgetsTheMessage) {
  struct Case {
    const char* name;
    Segs before;
    int64_t id;
    Segs after;
  };
  // Taking out 7 from 5..kHead leaves 5..6 and 8..kHead. At an end the range only shrinks, and a
  // range of one id is deleted rather than left inverted.
  const std::vector<Case> cases = {
      {"at the lower end", {{5, 10}}, 5, {{6, 10}}},
      {"inside a head range", {{5, kHead}}, 7, {{5, 6}, {8, kHead}}},
      {"at the upper end", {{5, 10}}, 10, {{5, 9}}},
      {"a one-id range goes", {{5, 5}}, 5, {}},
      {"outside every range", {{5, 10}}, 30, {{5, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.run("DELETE FROM seg");
    db.run("DELETE FROM msg");
    // This insert is the FTS5 command that empties the index, so the match below sees only this
    // case's message.
    db.run("INSERT INTO msg_fts (msg_fts) VALUES ('delete-all')");
    seed(c.before);
    store(c.id);
    hole(db, kChat, 0, c.id);
    EXPECT_EQ(segments(db, kChat), c.after);
    // Holds for the last case too: the message is forgotten even when no range contains its id.
    EXPECT_TRUE(plimo::testing::storedIds(db, kChat).empty());
    EXPECT_TRUE(plimo::testing::ftsMatches(db, "message").empty());
  }
}

TEST_F(StoreSegmentsTest, CutOpensAGapAtTheMessageAndAtEveryReplyToIt) {
  seed({{0, kHead}});
  store(10);
  store(11, 10);
  store(12);
  store(15, 10);
  cut(db, kChat, 0, 10);
  EXPECT_EQ(plimo::testing::storedIds(db, kChat), (std::vector<int64_t>{12}));
  // Messages 10, 11 and 15 go. The first two are neighbours and make one gap, so what is left is
  // 0..9, 12..14 and everything from 16.
  EXPECT_EQ(segments(db, kChat), (Segs{{0, 9}, {12, 14}, {16, kHead}}));
  EXPECT_EQ(plimo::testing::ftsMatches(db, "message").size(), 1u);
}

TEST_F(StoreSegmentsTest, ClampWithdrawsTheHeadClaim) {
  struct Case {
    const char* name;
    Segs before;
    std::vector<int64_t> stored;
    Segs after;
  };
  // With 120 and 150 stored, 100..kHead becomes 100..150. In the second case the only stored id,
  // 20, lies below 100, so the head range has nothing to end at and is removed.
  const std::vector<Case> cases = {
      {"ends at the highest stored id", {{100, kHead}}, {120, 150}, {{100, 150}}},
      {"nothing stored from its start: the range goes", {{0, 50}, {100, kHead}}, {20}, {{0, 50}}},
      {"no head range", {{0, 50}}, {20}, {{0, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.run("DELETE FROM seg");
    db.run("DELETE FROM msg");
    // The case before left the flag at 0, so without this the check at the end would prove
    // nothing.
    db.run("UPDATE chats SET head_live = 1");
    seed(c.before);
    for (int64_t id : c.stored) store(id);
    clamp(db, kChat, 0);
    EXPECT_EQ(segments(db, kChat), c.after);
    EXPECT_EQ(db.queryInt("SELECT head_live FROM chats WHERE chat = ?", kChat), 0);
  }
}

TEST_F(StoreSegmentsTest, DropSegmentsForgetsEveryServersRanges) {
  seed({{0, 5}, {9, kHead}});
  db.run("INSERT INTO seg (chat, home, lo, hi) VALUES (?, 1, 0, 3)", kChat);
  // A neighbouring chat, whose range must be the one row left after the drop.
  db.run("INSERT INTO seg (chat, home, lo, hi) VALUES (?, 0, 0, 3)", kChat + 1);
  dropSegments(db, kChat);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM seg WHERE chat = 42"), 0);
  EXPECT_EQ(plimo::testing::count(db, "SELECT count(*) FROM seg"), 1);
  EXPECT_EQ(db.queryInt("SELECT head_live FROM chats WHERE chat = ?", kChat), 0);
}

}  // namespace
}  // namespace plimo::store
