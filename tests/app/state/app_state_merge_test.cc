// Message merging: what _upsert keeps, replaces, holds back or refuses, and what _drop and
// markFilesGone leave in the windows and rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/records/plan_rules.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "tests/app/state/app_state_events_fixture.h"

namespace plimo::testing {
namespace {

// Feeds hand-built messages into _upsert and _drop and reads the result back from two places, the
// window of the chat and the last message of its row, which can differ when a window is detached.
// The messages built here get a date that grows with the id, so order by id and order by date
// agree, and an edit date also sets the edited flag. Deletions and detaching are set through the
// history state before the message they affect arrives. Gone files come in as a frame, and the
// plan revisions at the end are checked without any state.
ChatMessage msg(int64_t chat, int64_t id, std::string text = "m", std::optional<int64_t> editDate = std::nullopt) {
  ChatMessage m{.id = id, .botId = chat, .fromBot = true, .text = std::move(text),
                .date = *instantFromSeconds(1700000000 + id)};
  m.editDate = editDate;
  m.edited = editDate.has_value();
  return m;
}

class MergeTest : public EventsTest {
 protected:
  std::vector<int64_t> ids(int64_t chat) {
    std::vector<int64_t> out;
    for (const ChatMessage& m : chats_setup::windows(*state)[chat]) out.push_back(m.id);
    return out;
  }
  // Gives none both for a chat without a row and for a row without a last message, so a test that
  // expects none does not tell these two apart.
  std::optional<int64_t> lastOf(int64_t chat) {
    for (const ChatSummary& row : state->chatsState().chats()) {
      if (row.info.id == chat) return row.lastMessage ? std::optional(row.lastMessage->id) : std::nullopt;
    }
    return std::nullopt;
  }
};

TEST_F(MergeTest, MessagesLandInWindowOrderAndTheNewestMovesTheRowUp) {
  state->chatsState()._upsert(msg(102, 5));
  state->chatsState()._upsert(msg(102, 3));
  ChatMessage staged = msg(102, -1);
  staged.pending = true;
  state->chatsState()._upsert(staged);
  state->chatsState()._upsert(msg(102, 4));
  // Arrival was 5, 3, -1, 4. The late 4 goes between 3 and 5, and the staged -1 stays behind the
  // sent ones although its id is the lowest.
  EXPECT_EQ(ids(102), (std::vector<int64_t>{3, 4, 5, -1}));
  EXPECT_EQ(state->chatsState().chats().front().info.id, 102);
}

TEST_F(MergeTest, ADeletedMessageNeverComesBack) {
  // The deletion is known before the message is. Both ways in are then tried, the direct merge and
  // a live frame, as a late page or a replay could bring the message back.
  state->historyState().markDeleted(101, 7);
  state->chatsState()._upsert(msg(101, 7));
  state->events().onEvent(messageFrame(101, 7, 1), "");
  EXPECT_TRUE(ids(101).empty());
  EXPECT_EQ(lastOf(101), std::nullopt);
}

TEST_F(MergeTest, AReplyToADeletedMessageQuotesItAsDeleted) {
  state->historyState().markDeleted(101, 2);
  ChatMessage reply = msg(101, 8);
  reply.reply = ReplyRef{.id = 2, .text = "old words"};
  state->chatsState()._upsert(reply);
  ASSERT_TRUE(chats_setup::windows(*state)[101].front().reply);
  // The whole quote is compared, so the old words must be gone and not just flagged.
  EXPECT_EQ(*chats_setup::windows(*state)[101].front().reply, ReplyRef::deletedRef(2));
}

// held and incoming are edit dates, none meaning never edited; shown is the text that must be left
// in the window.
struct EditCase {
  const char* name;
  std::optional<int64_t> held;
  std::optional<int64_t> incoming;
  const char* shown;
};

class MergeEditTest : public MergeTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(MergeEditTest, AnOlderEditNeverReplacesANewerOne) {
  state->chatsState()._upsert(msg(101, 9, "held", GetParam().held));
  // The same id comes a second time, now merged as an edit; the size check below makes sure it
  // replaces the held message and is not added beside it.
  state->chatsState()._upsert(msg(101, 9, "incoming", GetParam().incoming), true);
  ASSERT_EQ(chats_setup::windows(*state)[101].size(), 1u);
  EXPECT_EQ(chats_setup::windows(*state)[101].front().text, GetParam().shown);
}

// A tie goes to the incoming message: 200 over 200 is replaced. No edit date counts as older than
// any edit, so 100 replaces an unedited message, while an unedited copy does not undo the edit of
// 200.
INSTANTIATE_TEST_SUITE_P(Edits, MergeEditTest,
                         ::testing::Values(EditCase{"Older", 200, 100, "held"}, EditCase{"Equal", 200, 200, "incoming"},
                                           EditCase{"Newer", 200, 300, "incoming"},
                                           EditCase{"FirstEdit", std::nullopt, 100, "incoming"},
                                           EditCase{"UneditedOverEdited", 200, std::nullopt, "held"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeTest, AnEditRewritesTheQuotesOfItsReplies) {
  state->chatsState()._upsert(msg(101, 1, "before"));
  ChatMessage reply = msg(101, 2);
  reply.reply = ReplyRef::fromMessage(msg(101, 1, "before"), "Bot");
  state->chatsState()._upsert(reply);
  state->chatsState()._upsert(msg(101, 1, "after", 500), true);
  // Index 1 is the reply, since the window is ordered by id and the quoted message 1 comes first.
  EXPECT_EQ(chats_setup::windows(*state)[101][1].reply->text, "after");
  // The edited message has no sender name: the quote keeps the one it carried.
  EXPECT_EQ(chats_setup::windows(*state)[101][1].reply->name, "Bot");
}

TEST_F(MergeTest, ADetachedWindowKeepsNewMessagesOutButTheRowShowsThem) {
  state->chatsState()._upsert(msg(102, 3));
  state->historyState().detach(102);
  state->chatsState()._upsert(msg(102, 20));
  EXPECT_EQ(ids(102), (std::vector<int64_t>{3}));
  EXPECT_EQ(lastOf(102), 20);
  EXPECT_EQ(state->chatsState().chats().front().info.id, 102);
  ASSERT_TRUE(state->historyState().keptOut().contains(102));
  // The id left out of the window is remembered for the chat, so the gap between 3 and 20 is on
  // record while the row already shows 20.
  EXPECT_TRUE(state->historyState().keptOut().at(102).contains(20));
}

TEST_F(MergeTest, DroppingTheLastMessageShowsThePreviousOneAndThenNone) {
  state->chatsState()._upsert(msg(101, 1));
  state->chatsState()._upsert(msg(101, 2));
  state->chatsState()._drop(msg(101, 2));
  // With 1 and 2 held, dropping 2 makes the row fall back to 1; dropping 1 as well leaves it
  // without a last message.
  EXPECT_EQ(lastOf(101), 1);
  state->chatsState()._drop(msg(101, 1));
  EXPECT_EQ(lastOf(101), std::nullopt);
  EXPECT_TRUE(ids(101).empty());
}

TEST_F(MergeTest, TheSavedCountNeverGoesBelowZero) {
  const int64_t saved = state->user()->id;
  state->chatsState()._upsert(msg(saved, 4));
  // The count starts at 0 although a message is held, so a plain subtraction on the drop would
  // give -1.
  chats_setup::setSavedInfo(*state, SavedInfo{.count = 0, .bytes = 0, .lastMessage = msg(saved, 4)});
  state->chatsState()._drop(msg(saved, 4));
  ASSERT_TRUE(state->chatsState().savedInfo());
  EXPECT_EQ(state->chatsState().savedInfo()->count, 0);
  EXPECT_EQ(state->chatsState().savedInfo()->lastMessage, std::nullopt);
}

TEST_F(MergeTest, AGoneFileShowsAsGoneInEveryWindowThatHoldsIt) {
  ChatMessage a = msg(101, 1);
  a.file = ChatFile{.id = "f1", .kind = "photo"};
  ChatMessage b = msg(102, 2);
  b.file = ChatFile{.id = "f1", .kind = "photo"};
  ChatMessage other = msg(102, 3);
  other.file = ChatFile{.id = "f2", .kind = "photo"};
  for (const ChatMessage& m : {a, b, other}) state->chatsState()._upsert(m);
  // The frame names files and no chats, so each window has to be searched: f1 is held by chat 101
  // and chat 102. f2 sits beside it in 102 to show that the neighbour is left alone.
  state->events().onEvent(Json{{"type", "files_gone"}, {"file_ids", {"f1"}}}, "");
  EXPECT_TRUE(chats_setup::windows(*state)[101][0].file->gone);
  EXPECT_TRUE(chats_setup::windows(*state)[102][0].file->gone);
  EXPECT_FALSE(chats_setup::windows(*state)[102][1].file->gone);
  // Files are the account's: a further server cannot mark them gone.
  state->events().onEvent(Json{{"type", "files_gone"}, {"file_ids", {"f2"}}}, kNode);
  EXPECT_FALSE(chats_setup::windows(*state)[102][1].file->gone);
}

TEST(PlanRevisionTest, OnlyAnOlderRevisionOfTheSamePlanIsOlder) {
  ChatPlan a{.planId = "aaaaaaaa", .revision = 1};
  ChatPlan b{.planId = "aaaaaaaa", .revision = 2};
  ChatPlan other{.planId = "bbbbbbbb", .revision = 5};
  // Revision 1 is older than 2 of the same plan. Equal revisions are not older, 1 against 5 does
  // not count because the plans differ, and without a plan there is nothing to compare.
  EXPECT_TRUE(olderRevisionOfSame(a, b));
  EXPECT_FALSE(olderRevisionOfSame(b, a));
  EXPECT_FALSE(olderRevisionOfSame(a, a));
  EXPECT_FALSE(olderRevisionOfSame(a, other));
  EXPECT_FALSE(olderRevisionOfSame(std::nullopt, b));
}

}  // namespace
}  // namespace plimo::testing
