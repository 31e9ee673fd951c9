// Chat rows and read state: read marks only rise while the unread count follows the server, group
// read marks follow the account's feature and privacy choice, rows restored from the device store are
// not written back, the change clock orders edits and removals, the chat map keeps the person set,
// and the saved-messages chat is the account's own id.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/chat_id.h"
#include "tests/app/app_state_fixture.h"

namespace plimo::testing {
namespace {

constexpr int64_t kBot = 501;
// A negative id beyond kGroupChatBase is what makes the state apply the group rules for read
// marks, which kBot does not get.
constexpr int64_t kGroup = -kGroupChatBase - 7;

BotInfo personProfile(int64_t id, const std::string& name) {
  return BotInfo::fromPerson(Json{{"id", id}, {"username", name}, {"name", name}});
}

class AppStateChatsTest : public StateTest {};

struct ReadsCase {
  const char* name;
  bool groupFiles;
  bool receiptsOn;
  int64_t chat;
  std::vector<ReadState> frames;
  ReadState expected;  // readIds, botReadIds, unread after the frames
};

// The read id and the bot-read id keep their maximum, while unread is overwritten. Frames {40, 30,
// 5} then {35, 20, 2} thus give {40, 30, 2}. For a group, bot-read rises only with both group
// files and receipts on; otherwise it stays 0.
TEST_F(AppStateChatsTest, ReadMarksOnlyRiseWhileTheUnreadCountFollowsTheLatestFrame) {
  const std::vector<ReadsCase> cases = {
      {"lower read id is ignored, lower unread taken", false, true, kBot, {{40, 30, 5}, {35, 20, 2}}, {40, 30, 2}},
      {"higher marks raise both", false, true, kBot, {{40, 30, 5}, {45, 31, 7}}, {45, 31, 7}},
      {"group without group files keeps bot-read at 0", false, true, kGroup, {{40, 30, 5}}, {40, 0, 5}},
      {"group with receipts off keeps bot-read at 0", true, false, kGroup, {{40, 30, 5}, {41, 33, 1}}, {41, 0, 1}},
      {"group with files and receipts raises bot-read", true, true, kGroup, {{40, 30, 5}, {41, 25, 1}}, {41, 30, 1}},
  };
  int n = 0;
  for (const ReadsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = "reader" + std::to_string(++n);
    service.createAccount(user, user, Json{{"features", {{"group_files", c.groupFiles}}}});
    signIn(user);
    state->setReadReceiptsOn(c.receiptsOn);
    for (const ReadState& frame : c.frames) state->_sawReads(c.chat, frame);
    EXPECT_EQ(state->readIds().at(c.chat), c.expected.readId);
    EXPECT_EQ(state->botReadIds().at(c.chat), c.expected.botReadId);
    EXPECT_EQ(state->unreadCounts().at(c.chat), c.expected.unread);
    // Marks left over would raise the floor for the next case, so the sign-out has to clear them.
    runStep(state->signOut());
    EXPECT_TRUE(state->readIds().empty());
  }
}

TEST_F(AppStateChatsTest, TheUnreadTotalCountsEveryChatAndIsShownAfterEachChange) {
  signIn();
  std::vector<int64_t> shown;
  sigc::connection listening = state->unreadShown().connect([&](int64_t total) { shown.push_back(total); });
  // The totals run 3, then 3 + 4 = 7, then 0 + 4 = 4: a frame replaces its own chat's share of the
  // sum and leaves the other's.
  state->_sawReads(kBot, {1, 0, 3});
  state->_sawReads(kGroup, {1, 0, 4});
  state->_sawReads(kBot, {2, 0, 0});
  EXPECT_EQ(state->totalUnread(), 4);
  EXPECT_EQ(shown, (std::vector<int64_t>{3, 7, 4}));
  // The slot writes to the local vector by reference and the state outlives this body, so it must
  // be disconnected before the vector goes.
  listening.disconnect();
}

TEST_F(AppStateChatsTest, RowsRestoredFromTheStoreAreNotMarkedForWritingBack) {
  signIn();
  state->storeRecorder().setLoading(true);
  state->_sawReads(kBot, {5, 0, 1});
  state->_chatEdited(kGroup);
  EXPECT_TRUE(state->changedRows().empty());
  state->storeRecorder().setLoading(false);
  // Only kBot is expected now: kGroup was touched solely while loading, and ending the load does
  // not mark it afterwards.
  state->_sawReads(kBot, {6, 0, 0});
  EXPECT_EQ(state->changedRows(), (std::set<int64_t>{kBot}));
  // The hand-over empties the set, with or without a store to take the rows.
  state->_recordSummaries();
  EXPECT_TRUE(state->changedRows().empty());
}

TEST_F(AppStateChatsTest, ASummaryChangeDropsTheMemoisedValues) {
  int computed = 0;
  // The counter is the memoised value, so a rise shows that the function ran again. One change
  // lies between any two calls, and each kind of change must drop the value.
  auto value = [&] { return state->memo<int>({"badge", int64_t(1)}, [&] { return ++computed; }); };
  EXPECT_EQ(value(), 1);
  state->_summaryChanged(kBot);
  EXPECT_EQ(value(), 2);
  state->_chatRemoved(kBot);
  EXPECT_EQ(value(), 3);
  state->setChats({});
  EXPECT_EQ(value(), 4);
}

// Ticks go edit kBot 1, remove kGroup 2, remove kBot 3, edit kGroup 4. A chat holds either an edit
// or a removal time, so the later event clears the earlier one, whichever came first.
TEST_F(AppStateChatsTest, EditsAndRemovalsTakeTheNextTickOfOneSharedClockAndReplaceEachOther) {
  state->_chatEdited(kBot);
  state->_chatRemoved(kGroup);
  EXPECT_EQ(state->editedAt(kBot), 1);
  EXPECT_EQ(state->removedAt(kGroup), 2);
  state->_chatRemoved(kBot);
  EXPECT_EQ(state->editedAt(kBot), std::nullopt);
  EXPECT_EQ(state->removedAt(kBot), 3);
  state->_chatEdited(kGroup);
  EXPECT_EQ(state->removedAt(kGroup), std::nullopt);
  EXPECT_EQ(state->editedAt(kGroup), 4);
}

TEST_F(AppStateChatsTest, TheChatMapAddsPersonsToThePersonSetAndKeepsThemThereOnRemoval) {
  signIn();
  state->bots().set(personProfile(77, "bob"));
  BotInfo bot;
  bot.id = kBot;
  state->bots().set(bot);
  EXPECT_TRUE(state->api().isPerson(77));
  EXPECT_FALSE(state->api().isPerson(kBot));
  EXPECT_EQ(state->bots().keys(), (std::vector<int64_t>{77, kBot}));
  state->bots().remove(77);
  EXPECT_FALSE(state->bots().containsKey(77));
  // The request path depends on the person set, not on the chat map, so a removed person is still
  // addressed under people until sign-out clears the set.
  EXPECT_TRUE(state->api().isPerson(77));
  EXPECT_EQ(state->api().chatPath(77), "/api/v1/people/77");
  runStep(state->signOut());
  EXPECT_EQ(state->bots().size(), 0u);
  EXPECT_FALSE(state->api().isPerson(77));
}

TEST_F(AppStateChatsTest, TheSavedChatIsTheAccountsOwnIdWithAKeptOrFreshProfile) {
  EXPECT_EQ(state->savedChat(), std::nullopt);
  EXPECT_FALSE(state->isSaved(anna.id));
  signIn();
  EXPECT_TRUE(state->isSaved(anna.id));
  EXPECT_FALSE(state->isSaved(kBot));
  std::optional<BotInfo> fresh = state->savedChat();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->isSavedChat);
  EXPECT_EQ(fresh->id, anna.id);
  EXPECT_EQ(fresh->name(), "Tin nhắn lưu trữ");
  BotInfo kept = BotInfo::saved(anna.id);
  // The changed avatar tells a profile taken from the map apart from a newly made one.
  kept.avatar = "notebook";
  state->bots().set(kept);
  EXPECT_EQ(state->savedChat()->avatar, "notebook");
}

}  // namespace
}  // namespace plimo::testing
