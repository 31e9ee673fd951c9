// Chat rows and read state: read marks only rise while the unread count follows the server, group
// read marks follow the account's feature and privacy choice, rows restored from the device store are
// not written back, the change clock orders edits and removals, the chat map keeps the person set,
// and the saved-messages chat is the account's own id.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/chat_id.h"
#include "app/records/privacy.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/sections/home_sections.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/app_state_send_fixture.h"
#include "tests/app/state/recording_store_recorder.h"

namespace plimo::testing {
namespace {

constexpr int64_t kBot = 501;
// Group chats have negative ids below the base: group 7 is -(kGroupChatBase + 7). The sign is what
// sets it apart from the bot's 501.
constexpr int64_t kGroup = -kGroupChatBase - 7;

BotInfo personProfile(int64_t id, const std::string& name) {
  return BotInfo::fromPerson(Json{{"id", id}, {"username", name}, {"name", name}});
}

// The date follows the id, so a higher id is also a later message: id 20 is dated ten seconds
// after id 10. A pending message counts as the user's own, which is why fromBot is its opposite.
ChatMessage messageIn(int64_t chat, int64_t id, bool pending = false) {
  return ChatMessage{.id = id, .botId = chat, .fromBot = !pending, .text = "m" + std::to_string(id), .pending = pending,
                     .date = Instant(std::chrono::seconds(1'700'000'000 + id))};
}

// Carries no person record, so the state treats the chat as a bot and not as a person.
BotInfo botProfile(int64_t id) {
  BotInfo p;
  p.id = id;
  p.username = "bot" + std::to_string(id);
  return p;
}

class AppStateChatsTest : public StateTest {
 protected:
  std::vector<int64_t> rowIds() const {
    std::vector<int64_t> ids;
    for (const ChatSummary& row : state->chatsState().chats()) ids.push_back(row.info.id);
    return ids;
  }
};

// One account setup and the frames fed to it. The feature and the privacy choice matter to the
// group's bot-read mark; the person's own read mark and the unread count ignore them.
struct ReadsCase {
  const char* name;
  bool groupFiles;
  bool receiptsOn;
  int64_t chat;
  std::vector<ReadState> frames;
  ReadState expected;  // readIds, botReadIds, unread after the frames
};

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
    run(state->accountPrefs().putPrivacy(Json{{"read_receipts", c.receiptsOn}}))->get();
    for (const ReadState& frame : c.frames) state->chatsState()._sawReads(c.chat, frame);
    EXPECT_EQ(state->chatsState().readIds().at(c.chat), c.expected.readId);
    EXPECT_EQ(state->chatsState().botReadIds().at(c.chat), c.expected.botReadId);
    EXPECT_EQ(state->chatsState().unreadCounts().at(c.chat), c.expected.unread);
    runStep(state->signOut());
    EXPECT_TRUE(state->chatsState().readIds().empty());
  }
}

TEST_F(AppStateChatsTest, TheUnreadTotalCountsEveryChatAndIsShownAfterEachChange) {
  signIn();
  std::vector<int64_t> shown;
  sigc::connection listening = state->chatsState().unreadShown().connect([&](int64_t total) { shown.push_back(total); });
  state->chatsState()._sawReads(kBot, {1, 0, 3});
  state->chatsState()._sawReads(kGroup, {1, 0, 4});
  state->chatsState()._sawReads(kBot, {2, 0, 0});
  EXPECT_EQ(state->chatsState().totalUnread(), 4);
  EXPECT_EQ(shown, (std::vector<int64_t>{3, 7, 4}));
  listening.disconnect();
}

TEST_F(AppStateChatsTest, RowsRestoredFromTheStoreAreNotMarkedForWritingBack) {
  signIn();
  state->copies().storeRecorder().setLoading(true);
  state->chatsState()._sawReads(kBot, {5, 0, 1});
  state->chatsState()._chatEdited(kGroup);
  EXPECT_TRUE(state->chatsState().changedRows().empty());
  state->copies().storeRecorder().setLoading(false);
  state->chatsState()._sawReads(kBot, {6, 0, 0});
  EXPECT_EQ(state->chatsState().changedRows(), (std::set<int64_t>{kBot}));
  // The hand-over empties the set, with or without a store to take the rows.
  state->chatsState()._recordSummaries();
  EXPECT_TRUE(state->chatsState().changedRows().empty());
}

TEST_F(AppStateChatsTest, ASummaryChangeDropsTheMemoisedValues) {
  int computed = 0;
  auto value = [&] { return state->memo<int>({"badge", int64_t(1)}, [&] { return ++computed; }); };
  EXPECT_EQ(value(), 1);
  state->chatsState()._summaryChanged(kBot);
  EXPECT_EQ(value(), 2);
  state->chatsState()._chatRemoved(kBot);
  EXPECT_EQ(value(), 3);
  state->chatsState().setChats({});
  EXPECT_EQ(value(), 4);
}

TEST_F(AppStateChatsTest, EditsAndRemovalsTakeTheNextTickOfOneSharedClockAndReplaceEachOther) {
  state->chatsState()._chatEdited(kBot);
  state->chatsState()._chatRemoved(kGroup);
  EXPECT_EQ(state->chatsState().editedAt(kBot), 1);
  EXPECT_EQ(state->chatsState().removedAt(kGroup), 2);
  state->chatsState()._chatRemoved(kBot);
  EXPECT_EQ(state->chatsState().editedAt(kBot), std::nullopt);
  EXPECT_EQ(state->chatsState().removedAt(kBot), 3);
  state->chatsState()._chatEdited(kGroup);
  EXPECT_EQ(state->chatsState().removedAt(kGroup), std::nullopt);
  EXPECT_EQ(state->chatsState().editedAt(kGroup), 4);
}

TEST_F(AppStateChatsTest, TheChatMapAddsPersonsToThePersonSetAndKeepsThemThereOnRemoval) {
  signIn();
  state->chatsState().bots().set(personProfile(77, "bob"));
  BotInfo bot;
  bot.id = kBot;
  state->chatsState().bots().set(bot);
  EXPECT_TRUE(state->api().isPerson(77));
  EXPECT_FALSE(state->api().isPerson(kBot));
  EXPECT_EQ(state->chatsState().bots().keys(), (std::vector<int64_t>{77, kBot}));
  state->chatsState().bots().remove(77);
  EXPECT_FALSE(state->chatsState().bots().containsKey(77));
  EXPECT_TRUE(state->api().isPerson(77));
  EXPECT_EQ(state->api().chatPath(77), "/api/v1/people/77");
  runStep(state->signOut());
  EXPECT_EQ(state->chatsState().bots().size(), 0u);
  EXPECT_FALSE(state->api().isPerson(77));
}

TEST_F(AppStateChatsTest, TheSavedChatIsTheAccountsOwnIdWithAKeptOrFreshProfile) {
  EXPECT_EQ(state->chatsState().savedChat(), std::nullopt);
  EXPECT_FALSE(state->isSaved(anna.id));
  signIn();
  EXPECT_TRUE(state->isSaved(anna.id));
  EXPECT_FALSE(state->isSaved(kBot));
  std::optional<BotInfo> fresh = state->chatsState().savedChat();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->isSavedChat);
  EXPECT_EQ(fresh->id, anna.id);
  EXPECT_EQ(fresh->name(), "Tin nhắn lưu trữ");
  BotInfo kept = BotInfo::saved(anna.id);
  kept.avatar = "notebook";
  state->chatsState().bots().set(kept);
  EXPECT_EQ(state->chatsState().savedChat()->avatar, "notebook");
}

TEST_F(AppStateChatsTest, AMessageMovesItsRowUnlessItIsOlderThanTheRowsLastMessage) {
  constexpr int64_t kOther = 502;
  constexpr int64_t kNewChat = 503;
  struct Case {
    const char* name;
    ChatMessage message;
    bool isNew;
    std::vector<int64_t> order;
    int64_t lastOfBot;  // the id of kBot's last message afterwards
  };
  const std::vector<Case> cases = {
      {"a newer message moves the row to the top", messageIn(kBot, 20), true, {kBot, kOther}, 20},
      {"an edit of the last message keeps the place", messageIn(kBot, 10), false, {kOther, kBot}, 10},
      {"an older message leaves the row alone", messageIn(kBot, 5), true, {kOther, kBot}, 10},
      {"a staged copy always shows", messageIn(kBot, -1, true), true, {kBot, kOther}, -1},
      {"a known chat without a row gets one on top", messageIn(kNewChat, 1), true, {kNewChat, kOther, kBot}, 10},
      {"an unknown chat gets no row", messageIn(404, 1), true, {kOther, kBot}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->chatsState().setChats({ChatSummary{.info = botProfile(kOther), .lastMessage = messageIn(kOther, 30)},
                     ChatSummary{.info = botProfile(kBot), .lastMessage = messageIn(kBot, 10)}});
    state->chatsState().bots().set(botProfile(kNewChat));
    int heard = 0;
    sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
    state->chatsState()._summarise(c.message, c.isNew);
    listening.disconnect();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(rowIds(), c.order);
    for (const ChatSummary& row : state->chatsState().chats()) {
      if (row.info.id == kBot) EXPECT_EQ(row.lastMessage->id, c.lastOfBot);
      if (row.info.id == kNewChat) EXPECT_EQ(row.read, ReadState{});
    }
    // The chat counts as edited here, so a chat-list refresh begun before keeps this row.
    EXPECT_TRUE(state->chatsState().editedAt(c.message.botId).has_value());
  }
}

TEST_F(AppStateChatsTest, ABurstOfMessagesLeavesTheRowsInTheOrderOfTheirNewestMessage) {
  struct Case {
    const char* name;
    std::vector<int64_t> burst;  // chats whose next message arrives, in order
    std::vector<int64_t> order;
  };
  const std::vector<Case> cases = {
      {"each chat once", {3, 1, 4}, {4, 1, 3, 2}},
      {"a chat again goes by its latest message", {3, 1, 3, 4}, {4, 3, 1, 2}},
      {"the top chat again stays on top", {1, 1}, {1, 2, 3, 4}},
      {"every chat, the first one last", {2, 3, 4, 1}, {1, 4, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChatSummary> rows;
    for (int64_t id : {1, 2, 3, 4}) rows.push_back(ChatSummary{.info = botProfile(id), .lastMessage = messageIn(id, id)});
    state->chatsState().setChats(std::move(rows));
    int64_t next = 100;
    std::map<int64_t, int64_t> newest;
    for (int64_t chat : c.burst) {
      state->chatsState()._summarise(messageIn(chat, ++next), true);
      newest[chat] = next;
    }
    EXPECT_EQ(rowIds(), c.order);
    for (const ChatSummary& row : state->chatsState().chats()) {
      if (newest.contains(row.info.id)) EXPECT_EQ(row.lastMessage->id, newest[row.info.id]);
    }
  }
}

// A raise may still be waiting when the list is changed by position. The change has to see the
// raised order, as if the list already read 3, 1, 2; otherwise begin() would point at chat 1.
TEST(ChatRowsTest, RaisedRowsTakeTheirPlaceBeforeAnyChangeByPosition) {
  const auto rowsOf = [](std::vector<int64_t> ids) {
    std::vector<ChatSummary> rows;
    for (int64_t id : ids) rows.push_back(ChatSummary{.info = botProfile(id)});
    return ChatRows(std::move(rows));
  };
  const auto idsOf = [](const ChatRows& rows) {
    std::vector<int64_t> ids;
    for (const ChatSummary& row : rows) ids.push_back(row.info.id);
    return ids;
  };
  struct Case {
    const char* name;
    std::function<void(ChatRows&)> change;
    std::vector<int64_t> ids;
  };
  // Erasing the first row shows it most clearly: with the raise applied chat 3 goes and 1, 2
  // remain, while without it chat 1 would go. Assigning a new list is the opposite case, where the
  // old raise must not carry over.
  const std::vector<Case> cases = {
      {"a row put on top goes above the raised ones",
       [](ChatRows& rows) { rows.insert(rows.begin(), ChatSummary{.info = botProfile(9)}); }, {9, 3, 1, 2}},
      {"a row appended goes below every row",
       [](ChatRows& rows) { rows.push_back(ChatSummary{.info = botProfile(9)}); }, {3, 1, 2, 9}},
      {"the first row removed is the raised one", [](ChatRows& rows) { rows.erase(rows.begin()); }, {1, 2}},
      {"a removal by value keeps the raised order",
       [](ChatRows& rows) { std::erase_if(rows.list(), [](const ChatSummary& r) { return r.info.id == 1; }); }, {3, 2}},
      {"a new list drops the raises", [&](ChatRows& rows) { rows = std::vector<ChatSummary>(rowsOf({5, 6}).list()); },
       {5, 6}},
      {"a raise of a chat without a row changes nothing", [](ChatRows& rows) { rows.raise(42); }, {3, 1, 2}},
  };
  for (const Case& c : cases) {
    ChatRows rows = rowsOf({1, 2, 3});
    rows.raise(3);
    // Looking up a row other than the raised one has to work while the raise is still outstanding,
    // before the change is made.
    EXPECT_NE(rows.find(2), nullptr) << c.name;
    c.change(rows);
    EXPECT_EQ(idsOf(rows), c.ids) << c.name;
  }
}

TEST(UnreadCountsTest, TheTotalFollowsEveryChangeOfACount) {
  struct Step {
    const char* name;
    std::function<void(UnreadCounts&)> change;
    int64_t total;
  };
  // One object runs through all the steps, so each total builds on the one before: 3, 3 + 4 = 7, 1
  // + 4 = 5, 1 + 10 = 11, then 1 once the group is forgotten.
  UnreadCounts counts;
  const std::vector<Step> steps = {
      {"a first count", [](UnreadCounts& c) { c.set(kBot, 3); }, 3},
      {"another chat", [](UnreadCounts& c) { c.set(kGroup, 4); }, 7},
      {"a count going down", [](UnreadCounts& c) { c.set(kBot, 1); }, 5},
      {"a count assigned through its slot", [](UnreadCounts& c) { c[kGroup] = 10; }, 11},
      {"a chat forgotten", [](UnreadCounts& c) { c.erase(kGroup); }, 1},
      {"an unknown chat forgotten", [](UnreadCounts& c) { c.erase(404); }, 1},
      {"all forgotten", [](UnreadCounts& c) { c.clear(); }, 0},
  };
  for (const Step& step : steps) {
    step.change(counts);
    // Added up afresh from the entries, so a kept total that drifts from the counts is caught even
    // if it happens to match the expected number.
    int64_t sum = 0;
    for (const auto& [chat, count] : counts) sum += count;
    EXPECT_EQ(counts.total(), step.total) << step.name;
    EXPECT_EQ(sum, step.total) << step.name;
  }
}

TEST_F(AppStateChatsTest, SavedMessagesAreCountedOnlyAboveWhatTheLoadedSummaryCounts) {
  signIn();
  const int64_t own = anna.id;
  service.call("POST", "/api/v1/chats/" + std::to_string(own) + "/messages", Json{{"text", "note"}},
               {{"Authorization", "Bearer " + state->api().session().token}});
  runStep(state->people().loadSaved());
  ASSERT_TRUE(state->chatsState().savedInfo());
  const int64_t loadedId = state->chatsState().savedInfo()->lastMessage->id;
  ASSERT_EQ(state->chatsState().savedInfo()->count, 1);
  struct Case {
    const char* name;
    ChatMessage message;
    bool isNew;
    int64_t count, bytes, lastId;
  };
  ChatMessage withFile = messageIn(own, loadedId + 2);
  withFile.file = ChatFile{.id = "f1", .size = 700};
  const std::vector<Case> cases = {
      {"already counted by the summary", messageIn(own, loadedId), true, 1, 0, loadedId},
      {"a new one above it", messageIn(own, loadedId + 1), true, 2, 0, loadedId + 1},
      {"a replacement is not counted", messageIn(own, loadedId + 1), false, 2, 0, loadedId + 1},
      {"a staged copy shows without counting", messageIn(own, -5, true), true, 2, 0, -5},
      {"a stored one replaces a staged last message", messageIn(own, loadedId + 1), false, 2, 0, loadedId + 1},
      {"a file adds its size", withFile, true, 3, 700, loadedId + 2},
      {"an older one keeps the last message", messageIn(own, loadedId + 1), false, 3, 700, loadedId + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->chatsState()._summarise(c.message, c.isNew);
    EXPECT_EQ(state->chatsState().savedInfo()->count, c.count);
    EXPECT_EQ(state->chatsState().savedInfo()->bytes, c.bytes);
    EXPECT_EQ(state->chatsState().savedInfo()->lastMessage->id, c.lastId);
  }
  EXPECT_EQ(state->chatsState().chats().size(), 0u);
}

TEST_F(AppStateChatsTest, ChangedRowsReachTheStoreWithStorableLastMessagesAndTheMapsReadMarks) {
  RecordingStoreRecorder& store = watchStore(*state);
  signIn();
  constexpr int64_t kStaged = 502;
  constexpr int64_t kCleared = 503;
  constexpr int64_t kDeleted = 504;
  const Instant cleared = Instant(std::chrono::milliseconds(1'700'000'000'500));
  state->chatsState().setChats({ChatSummary{.info = botProfile(kBot), .lastMessage = messageIn(kBot, 9), .read = {1, 1, 1}},
                   ChatSummary{.info = botProfile(kStaged), .lastMessage = messageIn(kStaged, -1, true)},
                   ChatSummary{.info = botProfile(kCleared), .clearedAt = cleared},
                   ChatSummary{.info = botProfile(kDeleted), .lastMessage = messageIn(kDeleted, 8)}});
  // The deleted chat's window: its newest messages are deleted or staged, an older one may be stored.
  chats_setup::settle(*state, kDeleted,
                        {messageIn(kDeleted, 6), messageIn(kDeleted, 7), messageIn(kDeleted, 8), messageIn(kDeleted, -2, true)},
                        false);
  state->historyState().startVanishing(kDeleted, 8);
  state->historyState().startVanishing(kDeleted, 7);
  state->chatsState()._sawReads(kBot, {8, 7, 2});
  state->chatsState()._summaryChanged(kStaged);
  state->chatsState()._summaryChanged(kCleared);
  state->chatsState()._summaryChanged(kDeleted);
  state->chatsState()._summaryChanged(404);  // no row: skipped
  state->chatsState()._summarise(messageIn(anna.id, 3), true);
  state->chatsState()._recordSummaries();

  ASSERT_EQ(store.rows.size(), 5u);
  std::map<int64_t, RecordingStoreRecorder::Row> rows;
  for (const RecordingStoreRecorder::Row& row : store.rows) {
    EXPECT_EQ(row.home, std::nullopt);
    rows[row.chat] = row;
  }
  const RecordingStoreRecorder::Row& bot = rows.at(kBot);
  EXPECT_EQ(bot.sortDate, epochMs(messageIn(kBot, 9).date));
  EXPECT_EQ(ChatSummary::fromJson(bot.summary).read, (ReadState{8, 7, 2}));
  EXPECT_EQ(ChatSummary::fromJson(bot.summary).lastMessage, messageIn(kBot, 9));
  // A staged last message never reaches the store; without a window there is none to store.
  EXPECT_EQ(rows.at(kStaged).sortDate, 0);
  EXPECT_EQ(ChatSummary::fromJson(rows.at(kStaged).summary).lastMessage, std::nullopt);
  EXPECT_EQ(rows.at(kCleared).sortDate, epochMs(cleared));
  EXPECT_EQ(ChatSummary::fromJson(rows.at(kDeleted).summary).lastMessage, messageIn(kDeleted, 6));
  EXPECT_EQ(rows.at(kDeleted).sortDate, epochMs(messageIn(kDeleted, 6).date));
  const ChatSummary saved = ChatSummary::fromJson(rows.at(anna.id).summary);
  EXPECT_EQ(saved.info.id, anna.id);
  EXPECT_EQ(saved.lastMessage->id, 3);
  EXPECT_EQ(saved.read, ReadState{});

  store.rows.clear();
  state->chatsState()._recordSummaries();
  EXPECT_TRUE(store.rows.empty());
}

TEST_F(AppStateChatsTest, SignOutForgetsRowsMarksSectionsBlocksAndTheSavedSummaryButKeepsCounting) {
  signIn();
  service.call("PUT", "/api/v1/blocks/" + std::to_string(service.createAccount("bob").id), nullptr,
               {{"Authorization", "Bearer " + state->api().session().token}});
  runStep(state->people().loadBlocks());
  runStep(state->people().loadSaved());
  runStep(state->people().addContact(service.createAccount("carol").id))->get();
  state->chatsState().setChats({ChatSummary{.info = botProfile(kBot), .lastMessage = messageIn(kBot, 4)}});
  state->chatsState()._sawReads(kBot, {4, 4, 3});
  state->sections().selectTab(HomeTab::people);
  state->sections().requestOpen(kBot, 4, HomeTab::bot);
  ASSERT_FALSE(state->people().blocked().empty());
  ASSERT_TRUE(state->chatsState().savedInfo());
  const int64_t contacts = state->people().contactsRevision();
  std::vector<int64_t> shown;
  sigc::connection listening = state->chatsState().unreadShown().connect([&](int64_t total) { shown.push_back(total); });

  runStep(state->signOut());
  EXPECT_TRUE(state->chatsState().chats().empty());
  EXPECT_TRUE(state->chatsState().unreadCounts().empty());
  EXPECT_TRUE(state->chatsState().readIds().empty());
  EXPECT_TRUE(state->people().blocked().empty());
  EXPECT_EQ(state->chatsState().savedInfo(), std::nullopt);
  EXPECT_EQ(state->sections().tab(), HomeTab::bot);
  EXPECT_EQ(state->sections().takePendingOpen(), std::nullopt);
  EXPECT_EQ(state->sections().takePendingTab(kBot), std::nullopt);
  EXPECT_EQ(state->historyState().takePendingJump(kBot), std::nullopt);
  EXPECT_EQ(state->people().contactsRevision(), contacts);
  EXPECT_EQ(shown, (std::vector<int64_t>{0}));
  listening.disconnect();
}

// ---- A first message from someone the list does not show ----------------------------------------

// The chat list is read again and the chat comes in from there: at once for a person known only in
// part (with the fuller profile from the list), through the list alone for someone unknown.
class FirstMessageTest : public SendTest {
 protected:
  const ChatSummary* rowOf(int64_t chat) const {
    for (const ChatSummary& row : state->chatsState().chats()) {
      if (row.info.id == chat) return &row;
    }
    return nullptr;
  }
};

TEST_F(FirstMessageTest, AFirstMessageFromSomeoneNotListedBringsTheChatInWithTheNextList) {
  struct Case {
    const char* name;
    const char* username;
    const char* shownName;
    bool partlyKnown;
  };
  for (const Case& c : {Case{"unknown", "minh", "Minh", false}, Case{"known in part", "lan", "Lan", true}}) {
    SCOPED_TRACE(c.name);
    const DevService::Account writer = service.createAccount(c.username, c.shownName);
    if (c.partlyKnown) {
      state->chatsState().bots().set(BotInfo::fromPerson(Json{{"id", writer.id}, {"username", c.username}, {"partial", true}}));
    }
    const size_t listsBefore = service.requestsTo("GET", "/api/v1/chats").size();
    write(writer, anna.id, "xin chào");
    ASSERT_TRUE(clock.runUntil([&] {
      const ChatSummary* row = rowOf(writer.id);
      return row && row->lastMessage && row->lastMessage->text == "xin chào" && row->info.person &&
             !row->info.person->partial;
    })) << "no row from the list";
    EXPECT_GT(service.requestsTo("GET", "/api/v1/chats").size(), listsBefore);
    EXPECT_EQ(state->chatsState().unreadCounts().at(writer.id), 1);
    EXPECT_EQ(rowOf(writer.id)->info.name(), c.shownName);
    ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
  }
}

}  // namespace
}  // namespace plimo::testing
