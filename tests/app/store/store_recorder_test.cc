/*
 * Drives StoreRecorder with no database behind it: a test calls the recording methods, drains the
 * queue with take() and looks at the operations, marks and low-water number of the batch. The
 * fixture gives the recorder two callbacks, one handing out the `marks` map and one counting
 * change notices, so a test sets an origin's mark by editing the map. Fences are tested by keeping
 * a number from ask() across some event and passing it to mayWrite() afterwards. Since take()
 * empties the queue, a second call shows only what was recorded after the first.
 */
#include "app/store/store_recorder.h"

#include <gtest/gtest.h>

#include "tests/app/store/store_test_support.h"

namespace plimo {
namespace {

using plimo::testing::message;

constexpr const char* kOther = "https://other.example";

class StoreRecorderTest : public ::testing::Test {
 protected:
  StoreRecorderTest()
      : recorder([this] { return marks; }, [this] { ++changes; }) {}

  // No batch and an empty list look the same here. Tests that care about the difference, or need
  // the marks, call recorder.take() themselves.
  std::vector<StoreOp> take() {
    auto batch = recorder.take(1);
    return batch ? batch->ops : std::vector<StoreOp>{};
  }
  template <class Op>
  static const Op& as(const StoreOp& op) {
    // std::get throws when the operation is of another type, which fails the test. The reference
    // points into `op`, so callers keep the list in a local.
    return std::get<Op>(op);
  }

  std::map<std::string, std::optional<StoreMark>> marks;
  int changes = 0;
  // Declared after `marks` and `changes`, which its callbacks use, so it is destroyed before them.
  StoreRecorder recorder;
};

TEST_F(StoreRecorderTest, TakeWithNothingQueuedAnswersNoneEvenWhenAMarkChanged) {
  marks[""] = StoreMark{"e", 5};
  EXPECT_FALSE(recorder.take(1));
  // A changed mark alone makes no batch. It waits and travels with the next operation, here this
  // one.
  recorder.filesGone({"f"});
  auto batch = recorder.take(3);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->generation, 3);
  EXPECT_EQ(batch->marks.at(""), (StoreMark{"e", 5}));
  // Empty because no read was ever asked for.
  EXPECT_FALSE(batch->lowWater);
  EXPECT_EQ(recorder.queued(), 0u);
  EXPECT_FALSE(recorder.take(3));
}

TEST_F(StoreRecorderTest, APageAskedBeforeAWipeMayNotBeWritten) {
  recorder.chatRow(1, 10, std::nullopt, "");
  const int64_t old = recorder.ask();
  recorder.wipeChat(1);
  EXPECT_FALSE(recorder.mayWrite(1, old));
  const int64_t fresh = recorder.ask();
  EXPECT_TRUE(recorder.mayWrite(1, fresh));
  // Settling the reads prunes the fence once a later operation comes.
  recorder.settle(old);
  recorder.settle(fresh);
  // This is the later operation that prunes. With the fence gone even the old number passes, so
  // mayWrite() tells something only about reads not yet settled.
  recorder.usedAt(1, 5);
  EXPECT_TRUE(recorder.mayWrite(1, old));
}

TEST_F(StoreRecorderTest, AnOperationOnAChatOfAnotherServerRecordsOnlyATouch) {
  recorder.chatRow(1, 10, std::nullopt, kOther);
  take();
  // The chat is stored under kOther while both calls name home "", so neither the message nor its
  // deletion is recorded in full, only the id that was touched.
  recorder.put(1, "", message(5, 1), 0);
  recorder.deleteMessage(1, "", 6);
  const auto ops = take();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(as<TouchOp>(ops[0]).kind, TouchKind::blind);
  EXPECT_EQ(as<TouchOp>(ops[0]).id, 5);
  EXPECT_EQ(as<TouchOp>(ops[1]).kind, TouchKind::gone);
}

TEST_F(StoreRecorderTest, APutForAnUnknownChatRecordsItsRowFirst) {
  recorder.put(1, "", message(5, 1), 777);
  const auto ops = take();
  ASSERT_EQ(ops.size(), 2u);
  const auto& row = as<ChatRowOp>(ops[0]);
  EXPECT_EQ(row.home, "");
  EXPECT_FALSE(row.summary);
  EXPECT_EQ(row.sortDate, 777);
  // The row takes the number just before the put, so whoever applies the batch in order finds the
  // chat before its message.
  EXPECT_EQ(as<PutOp>(ops[1]).seq, row.seq + 1);
  EXPECT_EQ(recorder.storeHome(1), "");
}

TEST_F(StoreRecorderTest, MalformedMessagesAreRefusedWhereTheyEnter) {
  Json textId = message(5, 1);
  textId["id"] = "5";
  recorder.put(1, "", textId, 0);
  recorder.put(1, "", Json::array(), 0);
  // One bad message refuses the whole page, although message 1 is well formed. The refusal leaves
  // no trace: no live head and no chat row.
  StorePage page{.chat = 1, .kind = PageKind::newest, .messages = {message(1, 1), textId}, .live = true};
  recorder.page(page);
  EXPECT_EQ(recorder.queued(), 0u);
  EXPECT_FALSE(recorder.headLive(1));
  EXPECT_FALSE(recorder.storeHome(1));
}

TEST_F(StoreRecorderTest, ChatRowsNeedAHomeAndAreIgnoredWhileLoading) {
  recorder.setLoading(true);
  recorder.chatRow(1, 10, std::nullopt, "");
  recorder.setLoading(false);
  recorder.chatRow(2, 10, std::nullopt);  // no mirrored home, none given
  recorder.usedAt(2, 5);                  // not stored
  EXPECT_EQ(recorder.queued(), 0u);
  recorder.chatRow(2, 10, std::nullopt, kOther);
  recorder.chatRow(2, 11, std::nullopt, "");  // another home: ignored
  recorder.chatRow(2, 12, std::nullopt);      // keeps the stored home
  const auto ops = take();
  // Of the six calls above only two are recorded: the one that first gives a home and the one that
  // gives none for a stored chat. The latter carries no home in its operation.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(as<ChatRowOp>(ops[1]).sortDate, 12);
  EXPECT_FALSE(as<ChatRowOp>(ops[1]).home);
}

TEST_F(StoreRecorderTest, HomesAreRecordedOnlyWhenTheyChange) {
  recorder.homes({{1, ""}});
  recorder.homes({{1, ""}});
  recorder.homes({{1, kOther}});
  // Three calls make two operations, as the second repeats the map already recorded.
  EXPECT_EQ(take().size(), 2u);
}

TEST_F(StoreRecorderTest, TooLongOfAChatUnknownToTheServerWipesIt) {
  // The flag decides: with false the whole chat goes and the list of ids does not matter, with
  // true the operation carries the list.
  recorder.tooLong(1, "", false, {3});
  auto ops = take();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<WipeChatOp>(ops[0]));
  recorder.tooLong(1, "", true, {3});
  ops = take();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(as<TooLongOp>(ops[0]).stale, (std::vector<int64_t>{3}));
}

TEST_F(StoreRecorderTest, DropHomeKeepsTheMirrorAndDropChatForgetsIt) {
  // Chats 1 and 2 share the home that is dropped below. Chat 3 is the control under another home,
  // and keeps its live head and its earlier read.
  recorder.load({{1, kOther, std::nullopt, true}, {2, kOther, std::nullopt, true}, {3, "", std::nullopt, true}});
  const int64_t before = recorder.ask();
  recorder.dropHome(kOther, StoreMark{"x", 4});
  EXPECT_EQ(recorder.storeHome(1), kOther);
  EXPECT_FALSE(recorder.headLive(1));
  EXPECT_TRUE(recorder.headLive(3));
  EXPECT_FALSE(recorder.mayWrite(1, before));
  EXPECT_TRUE(recorder.mayWrite(3, before));
  // The mark given to dropHome() stays readable as the fence of that origin.
  EXPECT_EQ(recorder.fencedMark(kOther), (StoreMark{"x", 4}));
  recorder.dropChat(3);
  EXPECT_FALSE(recorder.storeHome(3));
  EXPECT_FALSE(recorder.mayWrite(3, before));
}

TEST_F(StoreRecorderTest, HeldOriginsStayOutOfTheMarks) {
  marks[""] = StoreMark{"a", 1};
  marks[kOther] = StoreMark{"b", 2};
  // An origin without a mark is never put in a batch, so the count at the end is 2 and not 3.
  marks["https://none.example"] = std::nullopt;
  // Only the addresses matter: each names one holder, so one can let go while the other still
  // holds.
  int holderA = 0, holderB = 0;
  recorder.hold(kOther, &holderA);
  recorder.hold(kOther, &holderB);
  recorder.block({9});
  auto batch = recorder.take(1);
  EXPECT_EQ(batch->marks.size(), 1u);
  recorder.release(kOther, &holderA);
  // Something must be queued before each take(), which otherwise answers none and leaves no marks
  // to count.
  recorder.block({9});
  EXPECT_EQ(recorder.take(1)->marks.size(), 1u);
  // Answers who still held the origin and ends their hold, so the next batch carries both marks.
  EXPECT_EQ(recorder.tookMark(kOther), (std::vector<StoreRecorder::Holder>{&holderB}));
  recorder.block({9});
  EXPECT_EQ(recorder.take(1)->marks.size(), 2u);
}

TEST_F(StoreRecorderTest, LiveHeadsFollowPagesAndClamps) {
  const int64_t asked = recorder.ask();
  recorder.page({.chat = 1, .kind = PageKind::newest, .askedAt = asked, .messages = {message(1, 1)}, .live = true});
  EXPECT_TRUE(recorder.headLive(1));
  // The page says it is live but has newer messages after it, so it does not reach the head and
  // makes no claim.
  recorder.page({.chat = 2, .kind = PageKind::newer, .askedAt = asked, .hasNewer = true, .live = true});
  EXPECT_FALSE(recorder.headLive(2));
  recorder.page({.chat = 2, .kind = PageKind::around, .askedAt = asked, .live = true});
  EXPECT_TRUE(recorder.headLive(2));
  recorder.clampHome("", {});
  EXPECT_FALSE(recorder.headLive(1));
  EXPECT_FALSE(recorder.headLive(2));
  EXPECT_TRUE(recorder.clampedSince(1, asked));
  // A page asked before the clamp is not live any more.
  recorder.page({.chat = 1, .kind = PageKind::newest, .askedAt = asked, .live = true});
  EXPECT_FALSE(recorder.headLive(1));
  // The late page is still recorded, only with its live flag cleared.
  EXPECT_FALSE(std::get<PageOp>(take().back()).live);
}

TEST_F(StoreRecorderTest, UnblockingWipesEveryStoredGroupOnly) {
  recorder.load({{-1000000000001, "", std::nullopt, false}, {5, "", std::nullopt, false},
                 {-1000000000002, kOther, std::nullopt, false}});
  recorder.unblockAllGroups();
  const auto ops = take();
  ASSERT_EQ(ops.size(), 2u);
  // Wipes come in ascending id order, not in the order loaded, and cover both homes. Chat 5 has a
  // positive id and stays.
  EXPECT_EQ(as<WipeChatOp>(ops[0]).chat, -1000000000002);
  EXPECT_EQ(as<WipeChatOp>(ops[1]).chat, -1000000000001);
}

TEST_F(StoreRecorderTest, ConfirmHomeMovesTheChatOnce) {
  recorder.chatRow(1, 1, std::nullopt, "");
  EXPECT_FALSE(recorder.confirmHome(1, ""));
  const int64_t asked = recorder.ask();
  EXPECT_TRUE(recorder.confirmHome(1, kOther));
  EXPECT_EQ(recorder.storeHome(1), kOther);
  // The read was asked while the chat had its old home, so its answer must not be written under
  // the new one.
  EXPECT_FALSE(recorder.mayWrite(1, asked));
  EXPECT_TRUE(std::holds_alternative<RehomeOp>(take().back()));
}

TEST_F(StoreRecorderTest, TheLowWaterNumberIsTheOldestOutstandingRead) {
  recorder.block({1});
  const int64_t first = recorder.ask();
  recorder.block({2});
  // A second read in flight must not raise the number: the older one can still come back.
  recorder.ask();
  EXPECT_EQ(recorder.take(1)->lowWater, first);
}

TEST_F(StoreRecorderTest, ClearAllFencesEveryEarlierRead) {
  recorder.chatRow(1, 1, std::nullopt, "");
  recorder.page({.chat = 1, .kind = PageKind::newest, .live = true});
  const int64_t asked = recorder.ask();
  recorder.clearAll();
  EXPECT_FALSE(recorder.mayWrite(1, asked));
  EXPECT_FALSE(recorder.headLive(1));
  EXPECT_TRUE(recorder.mayWrite(1, recorder.ask()));
}

TEST_F(StoreRecorderTest, AnEmptiedStoreGetsEveryRowAndTheHomesAgainButNoEarlierRead) {
  const int64_t holder = 0;
  recorder.load({{1, "", std::nullopt, true}});
  recorder.homes({{1, ""}});
  recorder.hold("", &holder);
  // Drains the homes recorded above, so the batch checked below holds only what follows emptied().
  take();
  const int64_t asked = recorder.ask();
  recorder.emptied();
  EXPECT_FALSE(recorder.storeHome(1));
  EXPECT_FALSE(recorder.headLive(1));
  EXPECT_FALSE(recorder.mayWrite(1, asked));
  // The same map as before, yet recorded again, because emptied() forgets which homes the store
  // had.
  recorder.homes({{1, ""}});
  recorder.put(1, "", message(5, 1), 0);
  marks[""] = StoreMark{"e", 5};
  const auto batch = recorder.take(1);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->ops.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<HomesOp>(batch->ops[0]));
  EXPECT_EQ(as<ChatRowOp>(batch->ops[1]).home, "");
  EXPECT_TRUE(std::holds_alternative<PutOp>(batch->ops[2]));
  // A hold is the reader's, not the store's: the origin's mark still waits for it.
  EXPECT_TRUE(batch->marks.empty());
}

TEST_F(StoreRecorderTest, ResetForgetsEverythingAndNumbersKeepRising) {
  recorder.chatRow(1, 1, std::nullopt, "");
  recorder.ask();
  const int64_t before = recorder.seq();
  recorder.reset();
  // Strictly greater, so a number from before the reset cannot be mistaken for one given after it.
  EXPECT_GT(recorder.seq(), before);
  EXPECT_EQ(recorder.queued(), 0u);
  EXPECT_FALSE(recorder.storeHome(1));
  EXPECT_FALSE(recorder.take(1));
}

TEST_F(StoreRecorderTest, EveryRecordedOperationSchedulesTheFlush) {
  recorder.block({1});
  recorder.filesGone({});
  recorder.block({});
  // The two empty lists record nothing and so give no change notice: three calls, one notice.
  EXPECT_EQ(changes, 1);
}

TEST(NoStoreRecorder, RecordsNothing) {
  NoStoreRecorder recorder;
  recorder.put(1, "", message(1, 1), 0);
  recorder.page({.chat = 1, .live = true});
  recorder.setLoading(true);
  // The loading flag is kept even by the recorder that stores nothing.
  EXPECT_TRUE(recorder.loading());
  const int64_t asked = recorder.ask();
  recorder.settle(asked);
  EXPECT_FALSE(recorder.take(1));
  EXPECT_FALSE(recorder.headLive(1));
  EXPECT_FALSE(recorder.storeHome(1));
}

}  // namespace
}  // namespace plimo
