// Chats, history and messages, and the sync difference: request shapes, the readers' strict and
// tolerant members, and the double's own answers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/api/chats_api.h"
#include "app/api/groups_api.h"
#include "app/api/messages_api.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/chats_with_mark.h"
#include "app/records/clear_reply.h"
#include "app/records/delete_reply.h"
#include "app/records/difference.h"
#include "app/records/forward_reply.h"
#include "app/records/history_window.h"
#include "app/records/prefs.h"
#include "app/records/read_state.h"
#include "app/records/saved_info.h"
#include "app/records/seen_by.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Chat, message and sync calls are checked in three ways. Shape tables compare the request sent
// and the value read from a canned answer; reader tests feed malformed or partial answers to see
// which fail and which fall back; and the last tests hold conversations between two accounts on
// the double. The fixture registers the person id in the session, so person, bot and group chats
// go to different paths. In the conversations, marks and message ids taken early are compared with
// later state, so the order of steps matters.
constexpr int64_t kPerson = 5;
constexpr int64_t kBot = 9;
// Groups appear in paths by their short number: -1000000000042 becomes /groups/42, which is the
// negated id less 1000000000000.
constexpr int64_t kGroup42 = -1000000000042;
// %2C is an encoded comma, so this is a single caps parameter with three values. The expected
// query is written in its encoded form.
constexpr const char* kCaps = "caps=people%2Ccallsmic%2Cgroupcall";

// The member is called bot_id for any kind of chat, and the sender "bot" stands for the other side
// even when that is a person.
Json message(int64_t id, int64_t chat = kPerson) {
  return Json{{"id", id}, {"bot_id", chat}, {"sender", "bot"}, {"text", "chào"}, {"date", 1700000000}};
}

// Keeps the list order, so comparing with an expected array checks the order of messages as well
// as their ids.
Json messageIds(const std::vector<ChatMessage>& list) {
  Json out = Json::array();
  for (const ChatMessage& m : list) out.push_back(m.id);
  return out;
}

Json readJson(const ReadState& r) { return r.toJson(); }

class ChatEndpointTest : public EndpointTest {
 protected:
  // The base SetUp has to run first because it provides api. Ids 5 and 9 look alike, so the
  // session's people set is what sends 5 to /people/5 while 9, not listed there, goes to /chats/9.
  void SetUp() override {
    EndpointTest::SetUp();
    api->session().people.insert(kPerson);
  }
};

TEST_F(ChatEndpointTest, ChatListAndHistoryRequestShapes) {
  // A null last_message is a valid row: the chat is still listed, without a message.
  Json row{{"bot", Json{{"id", kBot}, {"username", "vui_bot"}}}, {"last_message", nullptr}};
  // A row holds a name, the call, the expected method, path, query and body, then the canned
  // answer and the value the call must produce from it. An empty query or body means that none is
  // expected.
  std::vector<Shape> rows = {
      {"chats",
       [](Api& a) -> async::Task<Json> {
         std::vector<ChatSummary> list = co_await ChatsApi::chats(a);
         co_return list.at(0).info.id;
       },
       "GET", "/api/v1/chats", kCaps, "",
       Json{{"chats", Json::array({row})}, {"sync", Json{{"epoch", "e"}, {"pts", 3}}}}, kBot},
      {"chats with mark",
       [](Api& a) -> async::Task<Json> {
         ChatsWithMark list = co_await ChatsApi::chatsWithMark(a);
         co_return Json{list.chats.size(), list.mark->epoch, list.mark->pts};
       },
       "GET", "/api/v1/chats", kCaps, "",
       Json{{"chats", Json::array({row})}, {"sync", Json{{"epoch", "e"}, {"pts", 3}}}}, Json{1, "e", 3}},
      {"chats with a mark whose pts is text",
       [](Api& a) -> async::Task<Json> {
         // With pts sent as the text "3" the whole mark is dropped, rather than kept with a pts of
         // 0. The chat row beside it is still read.
         ChatsWithMark list = co_await ChatsApi::chatsWithMark(a);
         co_return Json{list.chats.size(), list.mark.has_value()};
       },
       "GET", "/api/v1/chats", kCaps, "",
       Json{{"chats", Json::array({row})}, {"sync", Json{{"epoch", "e"}, {"pts", "3"}}}}, Json{1, false}},
      {"newest page of a person chat",
       [](Api& a) -> async::Task<Json> {
         // Called without a cursor, history asks for before=0 with a limit of 50. The answer has
         // no bot_read_id, so the middle value of the expected ReadState is 0.
         HistoryPage page = co_await ChatsApi::history(a, kPerson);
         co_return Json{page.profile.name(), page.profile.isPerson, messageIds(page.messages), readJson(page.read)};
       },
       "GET", "/api/v1/people/5/messages", "before=0&limit=50", "",
       Json{{"person", Json{{"id", kPerson}, {"name", "Lan"}}},
            {"messages", Json::array({message(11)})},
            {"read_id", 3},
            {"unread", 1}},
       Json{"Lan", true, Json::array({11}), ReadState{3, 0, 1}.toJson()}},
      {"older page of a bot chat",
       [](Api& a) -> async::Task<Json> {
         HistoryPage page = co_await ChatsApi::history(a, kBot, 40);
         co_return page.profile.username;
       },
       "GET", "/api/v1/chats/9/messages", "before=40&limit=50", "",
       Json{{"bot", Json{{"id", kBot}, {"username", "vui_bot"}}}, {"messages", Json::array()}}, "vui_bot"},
      {"window around a group message",
       [](Api& a) -> async::Task<Json> {
         // has_newer arrives as "yes", which isn't a boolean and so reads as false, while the true
         // in has_older is taken.
         HistoryWindow w = co_await ChatsApi::historyAround(a, kGroup42, 77, 20);
         co_return Json{w.profile.isGroup, w.hasOlder, w.hasNewer, messageIds(w.messages)};
       },
       "GET", "/api/v1/groups/42/messages", "around=77&limit=20", "",
       Json{{"group", Json{{"id", kGroup42}, {"title", "Nhóm"}}},
            {"messages", Json::array({message(77, kGroup42)})},
            {"has_older", true},
            {"has_newer", "yes"}},
       Json{true, true, false, Json::array({77})}},
      {"saved-messages summary",
       [](Api& a) -> async::Task<Json> {
         // The numbers sit inside "chat". Without a last message in the answer the optional stays
         // empty, and count and bytes are still read.
         SavedInfo info = co_await ChatsApi::savedInfo(a);
         co_return Json{info.count, info.bytes, info.lastMessage.has_value()};
       },
       "GET", "/api/v1/saved", "", "", Json{{"chat", Json{{"count", 2}, {"bytes", 10}}}}, Json{2, 10, false}},
      {"difference",
       [](Api& a) -> async::Task<Json> {
         // Both parts of the mark go into the query ahead of the caps. An answer holding nothing
         // but epoch and pts is complete: reset and more read as false, and the message list is
         // empty.
         SyncMark mark{"e1", 120};
         Difference d = co_await ChatsApi::difference(a, mark);
         co_return Json{d.mark.epoch, d.mark.pts, d.reset, d.more, d.messages.size()};
       },
       "GET", "/api/v1/chats/difference", std::string("epoch=e1&pts=120&") + kCaps, "",
       Json{{"epoch", "e1"}, {"pts", 120}}, Json{"e1", 120, false, false, 0}},
  };
  runShapes(rows);
}

TEST_F(ChatEndpointTest, MessageRequestShapes) {
  // The device id is spliced in at run time because the draft request names the device that wrote
  // it.
  std::string draftBody = R"({"text":"nháp","device":")" + Api::deviceId() + R"("})";
  // One answer serves the send and edit rows, so 11 as their result shows that the message was
  // read out of its "message" wrapper.
  Json reply{{"message", message(11)}};
  std::vector<Shape> rows = {
      {"send with reply and client id",
       [](Api& a) -> async::Task<Json> {
         std::optional<std::string> clientId = "cid";
         ChatMessage m = co_await MessagesApi::sendText(a, kPerson, "xin chào", clientId, 3);
         co_return m.id;
       },
       "POST", "/api/v1/people/5/messages", "", R"({"text":"xin chào","reply_to":3,"client_id":"cid"})", reply, 11},
      {"send a start command",
       [](Api& a) -> async::Task<Json> {
         // The command is recognised despite leading spaces, capitals and the @name suffix, which
         // adds "lang" to the body. The text itself is sent unchanged, spaces included.
         co_return (co_await MessagesApi::sendText(a, kBot, "  /START@vui_bot ngay", std::nullopt, std::nullopt)).id;
       },
       "POST", "/api/v1/chats/9/messages", "", R"({"text":"  /START@vui_bot ngay","lang":"vi"})", reply, 11},
      {"edit", [](Api& a) -> async::Task<Json> { co_return (co_await MessagesApi::edit(a, kPerson, 11, "sửa")).id; },
       "PUT", "/api/v1/people/5/messages/11", "", R"({"text":"sửa"})", reply, 11},
      {"delete for me in a person chat",
       [](Api& a) -> async::Task<Json> {
         std::vector<int64_t> ids{1, 2};
         // The last argument chooses the side: false becomes "for":"me". The two lists of the
         // answer stay apart, with 1 deleted and 2 already gone.
         DeleteReply r = co_await MessagesApi::deleteMessages(a, kPerson, ids, false);
         co_return Json{r.deleted, r.gone};
       },
       "POST", "/api/v1/people/5/messages/delete", "", R"({"ids":[1,2],"for":"me"})",
       Json{{"deleted", Json::array({1})}, {"gone", Json::array({2})}}, Json{Json::array({1}), Json::array({2})}},
      {"delete for both in a group says nothing of sides",
       [](Api& a) -> async::Task<Json> {
         std::vector<int64_t> ids{1};
         // The flag is true here too, but a group request carries no "for" member.
         co_return (co_await MessagesApi::deleteMessages(a, kGroup42, ids, true)).deleted;
       },
       "POST", "/api/v1/groups/42/messages/delete", "", R"({"ids":[1]})",
       Json{{"deleted", Json::array({1})}, {"gone", Json::array()}}, Json::array({1})},
      {"recall in a person chat",
       [](Api& a) -> async::Task<Json> {
         // DELETE sends its choice of side in the query, not in a body.
         co_await MessagesApi::recall(a, kPerson, 11, true);
         co_return nullptr;
       },
       "DELETE", "/api/v1/people/5/messages/11", "for=both", "", Json::object(), nullptr},
      {"recall in a bot chat",
       [](Api& a) -> async::Task<Json> {
         // The same true flag as in the person chat adds nothing to the query for a bot chat.
         co_await MessagesApi::recall(a, kBot, 11, true);
         co_return nullptr;
       },
       "DELETE", "/api/v1/chats/9/messages/11", "", "", Json::object(), nullptr},
      {"clear a person chat for both",
       [](Api& a) -> async::Task<Json> {
         // The answer has no upto, so the 40 in the result is the value that was asked for.
         ClearReply r = co_await MessagesApi::clearChat(a, kPerson, 40, true);
         co_return Json{r.pending, r.upto};
       },
       "POST", "/api/v1/people/5/clear", "", R"({"upto":40,"for":"both"})", Json{{"pending", true}}, Json{true, 40}},
      {"forward to a person",
       [](Api& a) -> async::Task<Json> {
         std::vector<int64_t> ids{1, 2};
         // The first id is the target and decides the path; the second is the source and travels
         // as from_chat.
         ForwardReply r = co_await MessagesApi::forward(a, kPerson, kBot, ids, "cid");
         co_return Json{messageIds(r.messages), r.copying};
       },
       "POST", "/api/v1/people/5/forward", "", R"({"from_chat":9,"ids":[1,2],"client_id":"cid"})",
       Json{{"messages", Json::array({message(11)})}, {"copying", 1}}, Json{Json::array({11}), 1}},
      {"forward to a group",
       [](Api& a) -> async::Task<Json> {
         std::vector<int64_t> ids{1};
         // A copying count sent as the text "2" reads as 0, and the missing messages list is no
         // error.
         co_return (co_await MessagesApi::forwardToGroup(a, kGroup42, kPerson, ids, "cid")).copying;
       },
       "POST", "/api/v1/groups/42/forward", "", R"({"from_chat":5,"ids":[1],"client_id":"cid"})",
       Json{{"copying", "2"}}, 0},
      {"save from a bot chat without client id",
       [](Api& a) -> async::Task<Json> {
         std::vector<int64_t> ids{1};
         // No client id is added when saving from a bot chat. An empty answer object reads as a
         // reply without messages.
         co_return (co_await MessagesApi::saveToSaved(a, kBot, ids, std::nullopt)).messages.size();
       },
       "POST", "/api/v1/saved/save", "", R"({"chat":9,"message_ids":[1]})", Json::object(), 0},
      {"mark read",
       [](Api& a) -> async::Task<Json> { co_return readJson(co_await MessagesApi::markRead(a, kPerson, 11)); }, "POST",
       "/api/v1/people/5/read", "", R"({"up_to":11})", Json{{"read_id", 11}, {"bot_read_id", 4}, {"unread", 0}},
       ReadState{11, 4, 0}.toJson()},
      {"press a button",
       [](Api& a) -> async::Task<Json> {
         co_await MessagesApi::pressButton(a, kBot, 11, "cb:1");
         co_return nullptr;
       },
       "POST", "/api/v1/chats/9/callback", "", R"({"message_id":11,"data":"cb:1"})", Json::object(), nullptr},
      {"seen by, skipping unusable entries",
       [](Api& a) -> async::Task<Json> {
         // Of three entries one survives. The first keeps id 1 with an empty name, since 5 isn't
         // text; the second is dropped for its text id and the third because it is no object. The
         // count of 9 adds no entries.
         SeenBy seen = co_await MessagesApi::seenBy(a, kGroup42, 11);
         Json out = Json::array();
         for (const SeenEntry& e : seen.entries) out.push_back(Json{e.id, e.name, e.username});
         co_return out;
       },
       "GET", "/api/v1/groups/42/messages/11/seen", "", "",
       Json{{"seen", Json::array({Json{{"id", 1}, {"name", 5}, {"username", "an"}}, Json{{"id", "2"}}, 3})},
            {"count", 9}},
       Json::array({Json{1, "", "an"}})},
      {"save draft",
       [](Api& a) -> async::Task<Json> {
         co_await MessagesApi::saveDraft(a, kPerson, "nháp");
         co_return nullptr;
       },
       "PUT", "/api/v1/drafts/5", "", draftBody, Json::object(), nullptr},
  };
  runShapes(rows);
}

// ---- Readers ---------------------------------------------------------------------------------------------

TEST_F(ChatEndpointTest, PersonHistoryWithoutProfileIsBuiltFromTheirMessages) {
  // Messages from "user" are the account's own, so they can't describe the other person. The
  // profile has to come from the "from" member of a message by the other side.
  Json mine = message(10);
  mine["sender"] = "user";
  Json theirs = message(11);
  theirs["from"] = Json{{"id", kPerson}, {"username", "lan"}, {"name", "Lan"}, {"avatar", "a.png"}};
  // Despite its name, failNext with status 200 just supplies the next answer for this method and
  // path. The null "bot" counts as no profile.
  service.failNext("GET", "/api/v1/people/5/messages", 200, {},
                   Json{{"messages", Json::array({mine, theirs})}, {"bot", nullptr}});
  HistoryPage page = finish(ChatsApi::history(*api, kPerson));
  EXPECT_TRUE(page.profile.isPerson);
  ASSERT_TRUE(page.profile.person);
  // A profile pieced together from messages is marked partial, which tells it apart from one the
  // server sent in full.
  EXPECT_TRUE(page.profile.person->partial);
  EXPECT_EQ(page.profile.id, kPerson);
  EXPECT_EQ(page.profile.username, "lan");
  EXPECT_EQ(page.profile.name(), "Lan");
  EXPECT_EQ(page.profile.avatar, "a.png");

  // With nothing but own messages there is no name to find. The profile still takes its id from
  // the requested chat and stays partial, with an empty username.
  service.failNext("GET", "/api/v1/people/5/messages", 200, {}, Json{{"messages", Json::array({mine})}});
  HistoryPage bare = finish(ChatsApi::history(*api, kPerson));
  EXPECT_EQ(bare.profile.id, kPerson);
  EXPECT_TRUE(bare.profile.person->partial);
  EXPECT_EQ(bare.profile.username, "");
}

TEST_F(ChatEndpointTest, SavedProfileWinsOverGroup) {
  // The answer offers two profiles with different ids, so the id of 77 shows which one was used.
  // That id isn't among the session's people, so the request goes to /chats.
  service.failNext("GET", "/api/v1/chats/77/messages", 200, {},
                   Json{{"saved", Json{{"id", 77}}}, {"group", Json{{"id", kGroup42}}}, {"messages", Json::array()}});
  HistoryPage page = finish(ChatsApi::history(*api, 77));
  EXPECT_TRUE(page.profile.isSavedChat);
  EXPECT_EQ(page.profile.id, 77);
}

TEST_F(ChatEndpointTest, StrictAnswersFailWithFormatError) {
  struct Case {
    const char* name;
    std::string method, path;
    Json answer;
    // The call is wrapped in a function so that it runs after its answer has been set up, not
    // while the table is built.
    std::function<std::optional<FormatError>()> run;
  };
  std::vector<Case> cases = {
      {"chats not a list", "GET", "/api/v1/chats", Json{{"chats", Json::object()}},
       [&] { return failure<FormatError>(ChatsApi::chats(*api)); }},
      {"chat row not an object", "GET", "/api/v1/chats", Json{{"chats", Json::array({1})}},
       [&] { return failure<FormatError>(ChatsApi::chatsWithMark(*api)); }},
      {"history without messages", "GET", "/api/v1/chats/9/messages", Json{{"bot", Json{{"id", 9}, {"username", "b"}}}},
       [&] { return failure<FormatError>(ChatsApi::history(*api, kBot)); }},
      {"bot profile of the wrong shape", "GET", "/api/v1/chats/9/messages",
       Json{{"bot", Json{{"id", "9"}}}, {"messages", Json::array()}},
       [&] { return failure<FormatError>(ChatsApi::history(*api, kBot)); }},
      {"sent message not an object", "POST", "/api/v1/chats/9/messages", Json{{"message", 5}},
       [&] { return failure<FormatError>(MessagesApi::sendText(*api, kBot, "a", std::nullopt, std::nullopt)); }},
      {"delete reply without gone", "POST", "/api/v1/chats/9/messages/delete", Json{{"deleted", Json::array()}},
       [&] { return failure<FormatError>(MessagesApi::deleteMessages(*api, kBot, {1}, true)); }},
      {"clear reply with a text upto", "POST", "/api/v1/chats/9/clear", Json{{"upto", "4"}},
       [&] { return failure<FormatError>(MessagesApi::clearChat(*api, kBot, 4, true)); }},
      {"forward reply messages not a list", "POST", "/api/v1/people/5/forward", Json{{"messages", 1}},
       [&] { return failure<FormatError>(MessagesApi::forward(*api, kPerson, kBot, {1}, "c")); }},
      {"difference with removed 5", "GET", "/api/v1/chats/difference", Json{{"epoch", "e"}, {"pts", 1}, {"removed", 5}},
       [&] {
         return failure<FormatError>(ChatsApi::difference(*api, SyncMark{"e", 0}));
       }},
      {"difference that is not an object", "GET", "/api/v1/chats/difference", Json::array(),
       [&] {
         return failure<FormatError>(ChatsApi::difference(*api, SyncMark{"e", 0}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops an answer the previous case may have left unused, so that it can't be served to this
    // one.
    service.clearRules();
    service.failNext(c.method, c.path, 200, {}, c.answer);
    // The optional is empty when the call succeeds or ends in some other error, and either of
    // those fails the case.
    EXPECT_TRUE(c.run());
  }
}

TEST_F(ChatEndpointTest, TolerantMembersFallBack) {
  // A null upto falls back to the requested 40, and a pending that isn't a boolean reads as false.
  // The strict table above shows the limit: upto as the text "4" is an error.
  service.failNext("POST", "/api/v1/chats/9/clear", 200, {}, Json{{"upto", nullptr}, {"pending", "yes"}});
  ClearReply cleared = finish(MessagesApi::clearChat(*api, kBot, 40, false));
  EXPECT_EQ(cleared, (ClearReply{false, 40}));
  // When the server names its own bound it wins over the requested one: 38 is reported although 40
  // was asked for.
  service.failNext("POST", "/api/v1/chats/9/clear", 200, {}, Json{{"upto", 38}});
  EXPECT_EQ(finish(MessagesApi::clearChat(*api, kBot, 40, false)).upto, 38);
  service.failNext("GET", "/api/v1/groups/42/messages/1/seen", 200, {}, Json{{"seen", "many"}});
  EXPECT_TRUE(finish(MessagesApi::seenBy(*api, kGroup42, 1)).entries.empty());
  // A null "removed" counts as an empty list, while the number 5 in the strict table fails the
  // whole difference.
  service.failNext("GET", "/api/v1/chats/difference", 200, {}, Json{{"epoch", "e"}, {"pts", 2}, {"removed", nullptr}, {"more", "yes"}});
  Difference d = finish(ChatsApi::difference(*api, SyncMark{"e", 0}));
  EXPECT_TRUE(d.removed.empty());
  EXPECT_FALSE(d.more);
}

TEST_F(ChatEndpointTest, PeerUpdateHookTakesOnlyABoolean) {
  std::vector<std::pair<int64_t, bool>> calls;
  api->session().onPeerNeedsUpdate = [&](int64_t chat, bool needs) { calls.emplace_back(chat, needs); };
  // The member is the text "true" at first, which must not reach the hook. The second round
  // changes nothing but its type.
  Json answer{{"message", message(11)}, {"peer_needs_update", "true"}};
  service.failNext("POST", "/api/v1/people/5/messages", 200, {}, answer);
  finish(MessagesApi::sendText(*api, kPerson, "a", std::nullopt, std::nullopt));
  EXPECT_TRUE(calls.empty());
  answer["peer_needs_update"] = true;
  service.failNext("POST", "/api/v1/people/5/messages", 200, {}, answer);
  finish(MessagesApi::sendText(*api, kPerson, "a", std::nullopt, std::nullopt));
  // The hook gets the chat that was written to, here 5, and its single entry comes from the second
  // send.
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, bool>>{{kPerson, true}}));
}

TEST_F(ChatEndpointTest, StartCommandCarriesTheInterfaceLanguage) {
  struct Case {
    std::string text;
    std::optional<std::string> lang;
  };
  // The command has to open the text, after optional spaces, and be followed by the end, an @name
  // or white space such as a tab. "/startx" is a different word, and "chào /start" doesn't begin
  // with it.
  std::vector<Case> cases = {{"/start", "en"},          {"  /START@vui_bot ngay", "en"}, {"/start\tx", "en"},
                             {"/startx", std::nullopt}, {"chào /start", std::nullopt}, {"start", std::nullopt}};
  setCurrentLanguage("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this, at(0) would keep returning the request of the first case.
    service.clearLog();
    service.failNext("POST", "/api/v1/chats/9/messages", 200, {}, Json{{"message", message(1, kBot)}});
    finish(MessagesApi::sendText(*api, kBot, c.text, std::nullopt, std::nullopt));
    Json body = Json::parse(service.requestLog().at(0).body);
    if (c.lang) {
      EXPECT_EQ(body.value("lang", ""), *c.lang);
    } else {
      EXPECT_FALSE(body.contains("lang"));
    }
  }
  // The language outlives this test, and the start command row among the message shapes expects
  // "vi".
  setCurrentLanguage("vi");
}

TEST_F(ChatEndpointTest, SaveFromAPersonChatCarriesAFreshClientId) {
  service.failNext("POST", "/api/v1/saved/save", 200, {}, Json::object());
  // A person chat gets a generated client id where none is given, unlike the bot chat in the
  // shapes, which sends none.
  finish(MessagesApi::saveToSaved(*api, kPerson, {1}, std::nullopt));
  Json body = Json::parse(service.requestLog().at(0).body);
  std::string id = body.value("client_id", "");
  // 33 characters are the 16 of the device id, the underscore and 16 more. The prefix of 17 is
  // therefore the device id with its underscore.
  EXPECT_EQ(id.size(), 33u);
  EXPECT_EQ(id.substr(0, 17), Api::deviceId() + "_");
  service.clearLog();
  service.failNext("POST", "/api/v1/saved/save", 200, {}, Json::object());
  // An id supplied by the caller is sent as it is, with no device prefix.
  finish(MessagesApi::saveToSaved(*api, kPerson, {1}, std::string("given")));
  EXPECT_EQ(Json::parse(service.requestLog().at(0).body)["client_id"], "given");
}

// ---- Deadlines and aborts ---------------------------------------------------------------------------------

TEST_F(ChatEndpointTest, ReadsWaitTwentySecondsAndWritesThirtyForHeaders) {
  using namespace std::chrono_literals;
  // The held request gets no headers, so nothing but the deadline can end the call.
  service.holdNext("GET", "/api/v1/people/5/messages");
  auto page = start(ChatsApi::history(*api, kPerson));
  // The request has to be under way before the clock moves, or the time added could pass before
  // the deadline is counted.
  ASSERT_TRUE(waitHeld());
  // The test clock stops one millisecond short of 20 seconds, so the next step pins the exact
  // limit without any real waiting.
  clock.advance(19999ms);
  EXPECT_FALSE(page->done);
  clock.advance(1ms);
  ASSERT_TRUE(waitReal([&] { return page->done; }));
  ASSERT_TRUE(page->errorAs<ApiException>());
  EXPECT_TRUE(page->errorAs<ApiException>()->timedOut);
  // Lets go of the held read before the double is told to hold the write.
  service.release();

  service.holdNext("POST", "/api/v1/people/5/messages");
  auto sent = start(MessagesApi::sendText(*api, kPerson, "a", std::nullopt, std::nullopt));
  ASSERT_TRUE(waitHeld());
  // The same edge for a write: still pending at 29999 ms and timed out at 30000.
  clock.advance(29999ms);
  EXPECT_FALSE(sent->done);
  clock.advance(1ms);
  ASSERT_TRUE(waitReal([&] { return sent->done; }));
  ASSERT_TRUE(sent->errorAs<ApiException>());
  EXPECT_TRUE(sent->errorAs<ApiException>()->timedOut);
}

TEST_F(ChatEndpointTest, AbortedSendEndsAtOnceWithoutAnAnswer) {
  std::vector<std::pair<int64_t, bool>> calls;
  api->session().onPeerNeedsUpdate = [&](int64_t chat, bool needs) { calls.emplace_back(chat, needs); };
  service.holdNext("POST", "/api/v1/people/5/messages");
  async::AbortTrigger abort;
  auto sent = start(MessagesApi::sendText(*api, kPerson, "a", std::nullopt, std::nullopt, abort));
  // Waiting until the double holds the request makes the abort hit a call in flight, not one that
  // hasn't started.
  ASSERT_TRUE(waitHeld());
  abort.abort();
  ASSERT_TRUE(waitReal([&] { return sent->done; }));
  auto error = sent->errorAs<ApiException>();
  ASSERT_TRUE(error);
  // Status 0 means that no answer came, and timedOut being false sets an abort apart from a missed
  // deadline.
  EXPECT_EQ(error->status, 0);
  EXPECT_FALSE(error->timedOut);
  EXPECT_TRUE(calls.empty());
}

// ---- The double ------------------------------------------------------------------------------------------

TEST_F(ChatEndpointTest, ConversationOnTheDouble) {
  auto lan = service.createAccount("lan", "Lan");
  // Both sessions must list the other account as a person, since these ids carry no sign of their
  // kind. The matching insert for the other side follows.
  api->session().people.insert(lan.id);
  auto theirs = homeApi(lan.token);
  theirs->session().people.insert(me.id);

  // Taken before the first message, so the difference asked for later covers the whole talk.
  ChatsWithMark before = finish(ChatsApi::chatsWithMark(*api));
  ASSERT_TRUE(before.mark);

  ChatMessage sent = finish(MessagesApi::sendText(*api, lan.id, "Chào Lan", std::string("c1"), std::nullopt));
  EXPECT_EQ(sent.text, "Chào Lan");
  EXPECT_EQ(sent.clientId, "c1");
  EXPECT_FALSE(sent.fromBot);
  // The same client id again gives the same message, not a second one.
  EXPECT_EQ(finish(MessagesApi::sendText(*api, lan.id, "Chào Lan", std::string("c1"), std::nullopt)).id, sent.id);
  ChatMessage answer = finish(MessagesApi::sendText(*theirs, me.id, "Chào bạn", std::nullopt, sent.id));

  HistoryPage page = finish(ChatsApi::history(*api, lan.id));
  // A page runs from oldest to newest.
  EXPECT_EQ(messageIds(page.messages), Json::array({sent.id, answer.id}));
  EXPECT_EQ(page.profile.name(), "Lan");
  // One message is unread, not two: the account's own message doesn't count.
  EXPECT_EQ(page.read.unread, 1);
  EXPECT_EQ(finish(MessagesApi::markRead(*api, lan.id, answer.id)).unread, 0);
  // botReadId is how far the other side has read. Marking the answer as read on one account
  // therefore shows up in the other's history.
  EXPECT_EQ(finish(ChatsApi::history(*theirs, me.id)).read.botReadId, answer.id);

  ChatMessage edited = finish(MessagesApi::edit(*api, lan.id, sent.id, "Chào Lan!"));
  EXPECT_TRUE(edited.edited);
  // A limit of 1 leaves room for the centre message alone, so the answer after it shows up just as
  // hasNewer.
  HistoryWindow window = finish(ChatsApi::historyAround(*api, lan.id, sent.id, 1));
  EXPECT_EQ(messageIds(window.messages), Json::array({sent.id}));
  EXPECT_FALSE(window.hasOlder);
  EXPECT_TRUE(window.hasNewer);

  // The difference since the mark before the talk carries both messages, the edit in its newest form.
  Difference diff = finish(ChatsApi::difference(*api, *before.mark));
  EXPECT_EQ(messageIds(diff.messages), Json::array({sent.id, answer.id}));
  EXPECT_EQ(diff.messages[0].text, "Chào Lan!");
  ASSERT_EQ(diff.chats.size(), 1u);
  EXPECT_EQ(diff.chats[0].info.id, lan.id);
  EXPECT_GT(diff.mark.pts, before.mark->pts);
  // Asking again from the returned mark gives nothing, so the caller has to keep the newest mark.
  EXPECT_TRUE(finish(ChatsApi::difference(*api, diff.mark)).messages.empty());
  // A mark from an epoch the server doesn't know can't be continued, and the answer asks for a
  // reset.
  EXPECT_TRUE(finish(ChatsApi::difference(*api, SyncMark{"another epoch", 0})).reset);

  // Taken right before the deletion, so the other side's difference starts after the messages and
  // the edit.
  SyncMark theirMark = finish(ChatsApi::chatsWithMark(*theirs)).mark.value();
  // The 999 matches no message and is reported as gone instead of failing the request. The true
  // flag deletes for both, which the next history read from the other account confirms.
  DeleteReply deleted = finish(MessagesApi::deleteMessages(*api, lan.id, {answer.id, 999}, true));
  EXPECT_EQ(deleted.deleted, std::vector<int64_t>{answer.id});
  EXPECT_EQ(deleted.gone, std::vector<int64_t>{999});
  EXPECT_EQ(messageIds(finish(ChatsApi::history(*theirs, me.id)).messages), Json::array({sent.id}));
  // The other side learns of the deletion in its own chat id.
  Difference gone = finish(ChatsApi::difference(*theirs, theirMark));
  // The same message is keyed by me.id here, because each side knows the chat by the other
  // account's id.
  EXPECT_EQ(gone.deleted, (std::vector<MessageKey>{{me.id, answer.id}}));

  // Recalling for both is refused for a message the caller didn't write.
  EXPECT_EQ(failure<ApiException>(MessagesApi::recall(*theirs, me.id, sent.id, true))->code, "not_own");
  // With false the message leaves the caller's history alone, and the other account still has its
  // copy.
  finish(MessagesApi::recall(*api, lan.id, sent.id, false));
  EXPECT_TRUE(finish(ChatsApi::history(*api, lan.id)).messages.empty());
  EXPECT_EQ(finish(ChatsApi::history(*theirs, me.id)).messages.size(), 1u);

  ClearReply cleared = finish(MessagesApi::clearChat(*theirs, me.id, sent.id, false));
  EXPECT_EQ(cleared.upto, sent.id);
  EXPECT_TRUE(finish(ChatsApi::history(*theirs, me.id)).messages.empty());

  std::vector<ChatSummary> list = finish(ChatsApi::chats(*api));
  // A chat emptied of messages stays in the list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].info.id, lan.id);
}

TEST_F(ChatEndpointTest, GroupForwardSaveAndDraftOnTheDouble) {
  auto lan = service.createAccount("lan", "Lan");
  auto theirs = homeApi(lan.token);
  BotInfo group = finish(GroupsApi::createGroup(*api, "Nhóm", std::nullopt, std::vector<int64_t>{lan.id}));
  ChatMessage hello = finish(MessagesApi::sendText(*api, group.id, "Chào nhóm", std::nullopt, std::nullopt));
  // Nobody else has read the message yet, and its sender isn't listed as having seen it.
  EXPECT_TRUE(finish(MessagesApi::seenBy(*api, group.id, hello.id)).entries.empty());
  finish(MessagesApi::markRead(*theirs, group.id, hello.id));
  SeenBy seen = finish(MessagesApi::seenBy(*api, group.id, hello.id));
  ASSERT_EQ(seen.entries.size(), 1u);
  EXPECT_EQ(seen.entries[0].id, lan.id);

  ForwardReply forwarded = finish(MessagesApi::forward(*api, lan.id, group.id, {hello.id}, Api::newClientId()));
  ASSERT_EQ(forwarded.messages.size(), 1u);
  ASSERT_TRUE(forwarded.messages[0].forwardFrom);
  // A forwarded message names the author of the original, not the group it was taken from.
  EXPECT_EQ(forwarded.messages[0].forwardFrom->id, me.id);
  EXPECT_EQ(forwarded.messages[0].text, "Chào nhóm");

  ForwardReply saved = finish(MessagesApi::saveToSaved(*api, group.id, {hello.id}, std::nullopt));
  ASSERT_EQ(saved.messages.size(), 1u);
  ASSERT_TRUE(saved.messages[0].savedFrom);
  // The saved chat goes by the account's own id, which is why the history of me.id below opens it.
  EXPECT_EQ(saved.messages[0].botId, me.id);
  SavedInfo info = finish(ChatsApi::savedInfo(*api));
  EXPECT_EQ(info.count, 1);
  ASSERT_TRUE(info.lastMessage);
  HistoryPage savedPage = finish(ChatsApi::history(*api, me.id));
  EXPECT_TRUE(savedPage.profile.isSavedChat);
  EXPECT_EQ(messageIds(savedPage.messages), Json::array({saved.messages[0].id}));

  finish(MessagesApi::saveDraft(*api, lan.id, "viết dở"));
  EXPECT_EQ(finish(AccountApi::prefs(*api)).drafts.at(lan.id), "viết dở");
  // Saving an empty text removes the draft, so the map has no entry for the chat rather than an
  // empty one.
  finish(MessagesApi::saveDraft(*api, lan.id, ""));
  EXPECT_EQ(finish(AccountApi::prefs(*api)).drafts.count(lan.id), 0u);
}

TEST_F(ChatEndpointTest, DifferenceComesInPartsWhenLong) {
  auto lan = service.createAccount("lan", "Lan");
  api->session().people.insert(lan.id);
  ChatsWithMark start = finish(ChatsApi::chatsWithMark(*api));
  // 105 messages go past the 100 carried by one answer, so the difference has to arrive in two
  // parts.
  for (int i = 0; i < 105; ++i)
    finish(MessagesApi::sendText(*api, lan.id, "tin " + std::to_string(i), std::nullopt, std::nullopt));
  Difference first = finish(ChatsApi::difference(*api, *start.mark));
  EXPECT_TRUE(first.more);
  EXPECT_EQ(first.messages.size(), 100u);
  // Going on from the first part's mark gives the remaining 5 with nothing repeated. A caller
  // repeats this for as long as more is true.
  Difference second = finish(ChatsApi::difference(*api, first.mark));
  EXPECT_FALSE(second.more);
  EXPECT_EQ(second.messages.size(), 5u);
}

}  // namespace
}  // namespace plimo::testing
