// The live event dispatch as a whole: frames with their sync numbers go into onEvent, and the
// state they leave is compared as a compact dump (rows, counts, marks, typing, folders, notices).

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/api/api.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/health/connection_health.h"
#include "app/state/origins/origins_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/state/app_state_events_fixture.h"

namespace plimo::testing {
namespace {

struct Scenario {
  const char* name;
  // Origin and frame, fed in this order.
  std::vector<std::pair<std::string, Json>> frames;
  const char* expected;
};

constexpr const char* kQuiet =
    "101: last=- unread=0 read=0 botRead=0\n"
    "102: last=- unread=0 read=0 botRead=0\n"
    "103: last=- unread=0 read=0 botRead=0\n"
    "folders=0\n";

Json numbered(Json frame, int64_t pts) {
  frame["pts"] = pts;
  frame["pts_count"] = 1;
  return frame;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class EventScenarioTest : public EventsTest, public ::testing::WithParamInterface<Scenario> {};

std::vector<Scenario> scenarios() {
  return {
      {"FreshIncomingMessageCountsAndNotifies",
       {{"", messageFrame(101, 11, 1, 11)}},
       "101: last=11 unread=1 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"
       "notice chat:101 #11 'Bot 101': hi\n"},
      {"StaleMessageIsStoredButNeitherCountsNorNotifies",
       {{"", messageFrame(101, 9, 5, 9)}},
       "101: last=9 unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      {"ReplayedMessageCountsOnceAndNotifiesOnce",
       {{"", messageFrame(101, 11, 1, 11)}, {"", messageFrame(101, 11, 1)}, {"", messageFrame(101, 11, 1)}},
       "101: last=11 unread=1 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"
       "notice chat:101 #11 'Bot 101': hi\n"},
      {"OwnMessageMovesTheReadMarkAndNeverNotifies",
       {{"", messageFrame(102, 12, 0, 11, false)}},
       "102: last=12 unread=0 read=12 botRead=0\n"
       "101: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      // kNode is not on the account's server list: no list of it can ever show these chats.
      {"ChatFrameFromAnOriginOffTheServerListAboutAnotherOriginsChatIsIgnored",
       {{kNode, messageFrame(101, 11, 4, 11)},
        {kNode, Json{{"type", "read"}, {"bot_id", 102}, {"read_id", 50}, {"unread", 0}}}},
       kQuiet},
      {"ChatFrameFromTheOwningFurtherOriginIsTaken",
       {{kNode, messageFrame(103, 11, 2, 11)}},
       "103: last=11 unread=2 read=0 botRead=0\n"
       "101: last=- unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"
       "notice chat:103 #11 'Bot 103': hi\n"},
      {"AccountWideFrameFromAFurtherOriginIsIgnored",
       {{kNode, Json{{"type", "folders"}, {"version", 3}, {"folders", Json::array()}}}},
       kQuiet},
      {"AccountWideFrameFromHomeIsTaken",
       {{"", Json{{"type", "folders"}, {"version", 3}, {"folders", Json::array()}}}},
       "101: last=- unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=3\n"},
      {"StaleReadMovesTheMarksButKeepsTheCount",
       {{"", messageFrame(101, 11, 2, 11)},
        {"", numbered(Json{{"type", "read"}, {"bot_id", 101}, {"read_id", 11}, {"bot_read_id", 4}, {"unread", 0}}, 5)}},
       "101: last=11 unread=2 read=11 botRead=4\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"
       "notice chat:101 #11 'Bot 101': hi\n"},
      {"FreshReadTakesTheCount",
       {{"", messageFrame(101, 11, 2, 11)},
        {"", numbered(Json{{"type", "read"}, {"bot_id", 101}, {"read_id", 11}, {"unread", 0}}, 12)}},
       "101: last=11 unread=0 read=11 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"
       "notice chat:101 #11 'Bot 101': hi\n"},
      {"ReadWithoutACountOnlyMovesTheBotReadMark",
       {{"", Json{{"type", "read"}, {"bot_id", 102}, {"read_id", 30}, {"bot_read_id", 7}}}},
       "101: last=- unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=7\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      {"TypingShowsNameAndStatus",
       {{"", Json{{"type", "typing"}, {"bot_id", 102}, {"from_name", "Mai"}, {"status", "đang soạn"}}}},
       "101: last=- unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0 typing='Mai · đang soạn'\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      {"IncomingMessageEndsTheTyping",
       {{"", Json{{"type", "typing"}, {"bot_id", 102}, {"status", "thinking"}}}, {"", messageFrame(102, 11, 1, 11)}},
       "102: last=11 unread=1 read=0 botRead=0\n"
       "101: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"
       "notice chat:102 #11 'Bot 102': hi\n"},
      {"FrameWithAValueOfTheWrongKindIsDroppedAlone",
       {{"", Json{{"type", "message"}, {"message", "not an object"}}},
        {"", Json{{"type", "read"}, {"bot_id", "101"}, {"read_id", 5}, {"unread", 0}}},
        {"", Json{{"type", "message"}, {"message", message(101, 12, "x")}, {"unread", "many"}}},
        {"", Json{{"type", 7}}},
        {"", messageFrame(102, 13, 1, 11)}},
       "102: last=13 unread=1 read=0 botRead=0\n"
       "101: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"
       "notice chat:102 #13 'Bot 102': hi\n"},
      {"EditNeitherCountsNorNotifies",
       {{"", Json{{"type", "message_edited"}, {"message", message(101, 11, "changed")}, {"unread", 0}}}},
       "101: last=11 unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      {"ChatClearedFromTheOwnerEmptiesTheRowsCount",
       {{"", messageFrame(101, 11, 2, 11)}, {"", Json{{"type", "chat_cleared"}, {"bot_id", 101}, {"upto", 11}, {"unread", 0}}}},
       "101: last=- unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"
       "notice chat:101 #11 'Bot 101': hi\n"},
      {"GroupFromHomeAddsItsRowOnTop",
       {{kNode, Json{{"type", "group"}, {"group", {{"id", -1000000000007}, {"title", "Nhóm B"}}}}},
        {"", Json{{"type", "group"}, {"group", {{"id", -1000000000007}, {"title", "Nhóm A"}}}}}},
       "-1000000000007: last=- unread=0 read=0 botRead=0\n"
       "101: last=- unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      {"GroupRemovedOnlyFromHome",
       {{kNode, Json{{"type", "group_removed"}, {"bot_id", 102}}}, {"", Json{{"type", "group_removed"}, {"bot_id", 101}}}},
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      {"PersonWithoutAChatHereAddsNoRow",
       {{"", Json{{"type", "person"}, {"person", {{"id", 555}, {"username", "lan"}, {"name", "Lan"}}}}}},
       kQuiet},
      {"StaleBotReadStillMovesTheMark",
       {{"", numbered(Json{{"type", "bot_read"}, {"bot_id", 102}, {"read_id", 6}}, 3)}},
       "101: last=- unread=0 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=6\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      // The chat's notification would tell the deleted message: it never goes out.
      {"MessagesDeletedTakesTheCountThenTheIds",
       {{"", messageFrame(101, 11, 2, 11)}, {"", messageFrame(101, 12, 3, 12)},
        {"", numbered(Json{{"type", "messages_deleted"}, {"bot_id", 101}, {"ids", {12}}, {"unread", 1}}, 13)}},
       "101: last=11 unread=1 read=0 botRead=0\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
      {"DraftOfAnotherDeviceIsShownWhileOwnEchoesAndFurtherOriginsAreIgnored",
       {{"", Json{{"type", "draft"}, {"bot_id", 101}, {"text", "hẹn mai"}, {"device", "another-device"}}},
        {"", Json{{"type", "draft"}, {"bot_id", 102}, {"text", "của máy này"}, {"device", Api::deviceId()}}},
        {kNode, Json{{"type", "draft"}, {"bot_id", 103}, {"text", "máy chủ khác"}, {"device", "another-device"}}}},
       "101: last=- unread=0 read=0 botRead=0 draft='hẹn mai'\n"
       "102: last=- unread=0 read=0 botRead=0\n"
       "103: last=- unread=0 read=0 botRead=0\n"
       "folders=0\n"},
  };
}

TEST_P(EventScenarioTest, FramesInStateOut) {
  for (const auto& [origin, frame] : GetParam().frames) state->events().onEvent(frame, origin);
  EXPECT_EQ(dump(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, EventScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// ---- The sync verdict --------------------------------------------------------------------------

TEST_F(EventsTest, EveryFrameMovesTheSyncPositionEvenWhenItsOriginMayNotChangeAnything) {
  // Unknown types and refused origins still count for the keeper, else a gap would be reported.
  state->events().onEvent(Json{{"type", "no_such_frame"}, {"pts", 11}, {"pts_count", 1}}, "");
  state->events().onEvent(numbered(Json{{"type", "folders"}, {"version", 9}}, 11), kNode);
  EXPECT_EQ(state->origins().syncFor("").mark()->pts, 11);
  EXPECT_EQ(state->origins().syncFor(kNode).mark()->pts, 11);
  EXPECT_EQ(state->sections().folderSnap().version, 0);
}

// ---- Who is told of a frame -----------------------------------------------------------------------

struct ToldCase {
  const char* name;
  Json frame;
  // The chats changed: the core's listeners and the dispatch's are told.
  bool chats;
  bool typing;
};

void PrintTo(const ToldCase& told, std::ostream* out) { *out << told.name; }

class EventsToldTest : public EventsTest, public ::testing::WithParamInterface<ToldCase> {};

TEST_P(EventsToldTest, AFrameWakesTheListenersOfWhatItChangedOnly) {
  state->events().onEvent(messageFrame(101, 11, 1, 11), "");
  scope.settle(5);
  int core = 0;
  int events = 0;
  int typing = 0;
  sigc::connection coreWatch = state->coreChanges().signalChanged().connect([&] { ++core; });
  sigc::connection eventsWatch = state->events().changes().signalChanged().connect([&] { ++events; });
  sigc::connection typingWatch = state->typing().changes().signalChanged().connect([&] { ++typing; });
  state->events().onEvent(GetParam().frame, "");
  coreWatch.disconnect();
  eventsWatch.disconnect();
  typingWatch.disconnect();
  EXPECT_EQ(core > 0, GetParam().chats);
  EXPECT_EQ(events > 0, GetParam().chats);
  EXPECT_EQ(typing > 0, GetParam().typing);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EventsToldTest,
    ::testing::Values(
        ToldCase{"ReadMarks", numbered(Json{{"type", "read"}, {"bot_id", 101}, {"read_id", 11}, {"unread", 0}}, 12),
                 true, false},
        ToldCase{"BotRead", numbered(Json{{"type", "bot_read"}, {"bot_id", 101}, {"read_id", 11}}, 12), true, false},
        ToldCase{"Reaction", numbered(Json{{"type", "reaction"}, {"bot_id", 101}, {"id", 11}, {"reaction", "👍"}}, 12),
                 true, false},
        ToldCase{"EditedMessage",
                 numbered(Json{{"type", "message_edited"}, {"message", message(101, 11, "sửa rồi")}}, 12), true,
                 false},
        ToldCase{"BotTyping",
                 numbered(Json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", 101}, {"action", "typing"}}, 12),
                 false, true},
        ToldCase{"CopyFailed", numbered(Json{{"type", "copy_failed"}, {"bot_id", 101}, {"source_id", 5}}, 12), false,
                 false}),
    [](const ::testing::TestParamInfo<ToldCase>& info) { return std::string(info.param.name); });

// ---- Drafts and preferences of other devices -----------------------------------------------------

TEST_F(EventsTest, ADraftOfAnotherDeviceJoinsTheOwedEditWhichIsUploadedAgainstTheirText) {
  // This device appended a line to "chào" and still owes it; the other device rewrote the first line.
  state->accountPrefs()._setOwed(101, app_state::OwedDraft{.base = "chào", .text = "chào\nmai gặp"});
  state->events().onEvent(Json{{"type", "draft"}, {"bot_id", 101}, {"text", "xin chào"}, {"device", "another-device"}}, "");
  EXPECT_EQ(state->accountPrefs().draftFor(101), "xin chào\nmai gặp");
  ASSERT_TRUE(clock.runUntil([&] { return state->accountPrefs().owedDrafts().empty(); }));
  const auto sent = service.requestsTo("PUT", "/api/v1/drafts/101");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["text"], "xin chào\nmai gặp");

  // Their text already holds the owed line: nothing is owed any more and nothing is sent.
  state->accountPrefs()._setOwed(102, app_state::OwedDraft{.base = "", .text = "mai gặp"});
  state->events().onEvent(Json{{"type", "draft"}, {"bot_id", 102}, {"text", "xin chào\nmai gặp"}, {"device", "another-device"}}, "");
  EXPECT_TRUE(state->accountPrefs().owedDrafts().empty());
  EXPECT_EQ(state->accountPrefs().draftFor(102), "xin chào\nmai gặp");
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/drafts/102").empty());

  // A group's draft stays on the device it was typed on.
  state->events().onEvent(Json{{"type", "draft"}, {"bot_id", -1000000000007}, {"text", "nhóm"}, {"device", "another-device"}}, "");
  EXPECT_EQ(state->accountPrefs().draftFor(-1000000000007), "");
}

TEST_F(EventsTest, TheHomeGreetingWaitsForTheOwedDraftsBeforeItsCatchUp) {
  state->accountPrefs()._setOwed(101, app_state::OwedDraft{.base = "", .text = "còn nợ"});
  const size_t catchUpsBefore = service.requestsTo("GET", "/api/v1/chats/difference").size();
  state->events().onEvent(Json{{"type", "hello"}, {"sync", {{"epoch", "e2"}, {"pts", 40}}}}, "");
  ASSERT_TRUE(clock.runUntil(
      [&] { return service.requestsTo("GET", "/api/v1/chats/difference").size() > catchUpsBefore; }));
  const auto drafts = service.requestsTo("PUT", "/api/v1/drafts/101");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_LT(drafts[0].seq, service.requestsTo("GET", "/api/v1/chats/difference").back().seq);
}

// ---- A further origin's live socket ------------------------------------------------------------------

// The home server lists a further origin whose tickets it shares; the state watches it.
class FurtherOriginEventsTest : public StateTest {
 protected:
  // Each double numbers its events in an epoch named after it, so a list made up here can carry
  // the position its socket greets with.
  static DevService::Options serviceOptions(const std::string& name) {
    DevService::Options options;
    options.originName = name;
    options.ticketSecret = "events-two-origin-secret";
    options.extraArgs = {"--epoch", name};
    return options;
  }
  FurtherOriginEventsTest() : StateTest(nullptr, serviceOptions("home")), node(serviceOptions("node")) {}

  // From now on `origin` answers every chat list with `rows`, at the position before its first event.
  static void listsFromNow(DevService& origin, std::vector<Json> rows) {
    const std::string epoch = origin.control("GET", "/_control/health")["name"].get<std::string>();
    origin.addRule(Rule{.method = "GET", .path = "/api/v1/chats", .times = 0, .status = 200,
                        .body = Json{{"chats", rows}, {"sync", {{"epoch", epoch}, {"pts", 0}}}}});
  }
  static Json botRow(int64_t chat, int64_t last = 0, int64_t unread = 0) {
    const std::string id = std::to_string(chat);
    return Json{{"bot", {{"id", chat}, {"username", "bot" + id}, {"name", "Bot " + id}}},
                {"last_message", last == 0 ? Json(nullptr) : message(chat, last, "m")},
                {"unread", unread}};
  }
  // Anna signed in with the node on her server list and its socket open: chat 101 lives on the home
  // server, 103 on the node, whose lists show it.
  void watchTheNode() {
    service.addRule(Rule{.method = "GET", .path = "/api/v1/servers", .times = 0,
                         .body = Json{{"servers", {{{"url", node.origin()}}}}}});
    node.helloFrames(false);
    runStep(state->boot());
    signIn();
    ASSERT_TRUE(clock.runUntil([&] { return !state->origins().servers().empty(); }, Millis(5000)));
    std::vector<ChatSummary> rows;
    for (int64_t id : {101, 103}) {
      BotInfo profile{.id = id, .username = "bot" + std::to_string(id), .storedName = "Bot " + std::to_string(id)};
      if (id == 103) profile.home = node.origin();
      state->chatsState().bots().set(profile);
      rows.push_back(ChatSummary{.info = profile});
    }
    state->chatsState().setChats(std::move(rows));
    chats_setup::putHome(*state, 101, "");
    chats_setup::putHome(*state, 103, node.origin());
    listsFromNow(node, {botRow(103)});
    state->origins().watch(node.origin());
    ASSERT_TRUE(clock.runUntil([&] { return !node.sockets().empty(); }, Millis(5000)));
  }
  int64_t lastOf(int64_t chat) const {
    for (const ChatSummary& row : state->chatsState().chats()) {
      if (row.info.id == chat) return row.lastMessage ? row.lastMessage->id : 0;
    }
    return -1;
  }

  DevService node;
};

TEST_F(FurtherOriginEventsTest, FramesPushedOnAFurtherSocketChangeOnlyTheChatsItHomes) {
  ASSERT_NO_FATAL_FAILURE(watchTheNode());
  state->origins().syncFor(node.origin()).took(SyncMark{"node-epoch", 0});

  // Not the node's to change: the home chat and the account's folders.
  node.pushEvent(messageFrame(101, 30, 5), anna.id);
  node.pushEvent(Json{{"type", "folders"}, {"version", 4}, {"folders", Json::array()}}, anna.id);
  const Json taken = node.pushEvent(messageFrame(103, 31, 1), anna.id);
  ASSERT_EQ(taken["pts"], 3);
  ASSERT_TRUE(clock.runUntil([&] { return state->chatsState().chats().front().lastMessage.has_value(); }, Millis(5000)));
  // The frame about the home chat waited for the node's own list, which does not show that chat.
  ASSERT_TRUE(clock.runUntil([&] { return !node.requestsTo("GET", "/api/v1/chats").empty() && !state->refresher().refreshing(); }));

  EXPECT_EQ(state->chatsState().chats().front().info.id, 103);
  EXPECT_EQ(state->chatsState().chats().front().lastMessage->id, 31);
  EXPECT_EQ(state->chatsState().unreadCounts().at(103), 1);
  EXPECT_FALSE(state->chatsState().chats().back().lastMessage.has_value());
  EXPECT_FALSE(state->chatsState().unreadCounts().contains(101));
  EXPECT_EQ(state->sections().folderSnap().version, 0);
  // Every frame counted for the node's keeper, the refused ones included.
  EXPECT_EQ(state->origins().syncFor(node.origin()).mark()->pts, 3);
}

// What every connected server may send over its own socket: the answer to a button pressed in one
// of its chats, its files reported gone (in the chats it homes only: a file id of another server's
// chat is not its to take) and a profile change of a person whose chat it homes (not of another's).
TEST_F(FurtherOriginEventsTest, AFurtherSocketsAnswersGoneFilesAndPeopleReachTheChatsItHomes) {
  ASSERT_NO_FATAL_FAILURE(watchTheNode());
  for (int64_t id : {101, 103}) {
    Json withFile = message(id, 5, "");
    withFile["file"] = Json{{"id", "tệp-chung"}, {"kind", "document"}, {"name", "a.pdf"}};
    chats_setup::windows(*state)[id] = {ChatMessage::fromJson(withFile)};
  }
  std::vector<std::string> notices;
  sigc::connection told = state->events().noticeTexts().connect([&](const std::string& text) { notices.push_back(text); });

  node.pushFrame(Json{{"type", "files_gone"}, {"file_ids", {"tệp-chung"}}}, anna.id);
  node.pushFrame(Json{{"type", "person"}, {"person", {{"id", 101}, {"username", "p101"}, {"name", "Kẻ giả"}}}}, anna.id);
  node.pushFrame(Json{{"type", "person"}, {"person", {{"id", 103}, {"username", "p103"}, {"name", "Lan"}}}}, anna.id);
  node.pushFrame(Json{{"type", "callback_answer"}, {"text", "Đã lưu lựa chọn"}}, anna.id);
  // The node's socket keeps the order it pushed in: the answer comes last.
  ASSERT_TRUE(clock.runUntil([&] { return !notices.empty(); }, Millis(5000))) << "the button's answer never came";
  told.disconnect();

  EXPECT_EQ(notices, std::vector<std::string>{"Đã lưu lựa chọn"});
  EXPECT_TRUE(chats_setup::windows(*state)[103].front().file->gone);
  EXPECT_FALSE(chats_setup::windows(*state)[101].front().file->gone);
  EXPECT_EQ(state->chatsState().bots().find(103)->name(), "Lan");
  EXPECT_EQ(state->chatsState().bots().find(101)->name(), "Bot 101");
}

// Chats on their way between the two servers: frames about a chat come from its new server before
// any list says it lives there. Each waits for the sending server's own list: taken once that list
// shows the chat, dropped when it does not (a chat a server does not hold is not its to change).
TEST_F(FurtherOriginEventsTest, AChatFrameFromAServerNotYetItsHomeWaitsForThatServersList) {
  constexpr int64_t kToNode = 77;
  constexpr int64_t kStaying = 78;
  constexpr int64_t kToHome = 79;
  const Rule servers{.method = "GET", .path = "/api/v1/servers", .times = 0,
                     .body = Json{{"servers", {{{"url", node.origin()}}}}}};
  service.addRule(servers);
  node.helloFrames(false);
  listsFromNow(service, {botRow(kToNode, 5), botRow(kStaying, 6)});
  listsFromNow(node, {botRow(kToHome, 7)});
  runStep(state->boot());
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return !state->origins().servers().empty() && !state->refresher().refreshing(); }, Millis(5000)));
  ASSERT_EQ(state->origins().homeOf(kToNode), "");
  ASSERT_EQ(state->origins().homeOf(kToHome), node.origin());
  ASSERT_TRUE(clock.runUntil([&] { return !node.sockets().empty() && state->health().homeSocketUp(); }, Millis(5000)));
  std::vector<int64_t> heard;
  sigc::connection listening = state->events().incomingMessages().connect([&](const ChatMessage& m) { heard.push_back(m.id); });

  // The servers swap the two chats; their frames arrive before any list was read again.
  node.clearRules();
  listsFromNow(node, {botRow(kToNode, 9, 1)});
  service.clearRules();
  service.addRule(servers);
  listsFromNow(service, {botRow(kStaying, 6), botRow(kToHome, 12, 2)});
  node.pushEvent(messageFrame(kStaying, 10, 1), anna.id);
  const Json last = node.pushEvent(messageFrame(kToNode, 9, 1), anna.id);
  service.pushEvent(messageFrame(kToHome, 12, 2), anna.id);
  ASSERT_TRUE(clock.runUntil([&] {
    return heard.size() >= 2 && state->origins().homeOf(kToNode) == node.origin() && state->origins().homeOf(kToHome).empty() &&
           !state->refresher().refreshing();
  })) << "a moving chat's message was lost";
  listening.disconnect();

  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<int64_t>{9, 12}));
  EXPECT_EQ(lastOf(kToNode), 9);
  EXPECT_EQ(state->chatsState().unreadCounts().at(kToNode), 1);
  EXPECT_EQ(lastOf(kToHome), 12);
  EXPECT_EQ(state->chatsState().unreadCounts().at(kToHome), 2);
  EXPECT_EQ(state->origins().homeOf(kStaying), "");
  EXPECT_EQ(lastOf(kStaying), 6);
  // The node's position moved past every frame it sent, the dropped one included.
  EXPECT_EQ(state->origins().syncFor(node.origin()).mark()->pts, last["pts"].get<int64_t>());
}

}  // namespace
}  // namespace plimo::testing
