// People, groups and bots: request shapes, the readers' tolerance, and the double's own answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api.h"
#include "app/bot_info.h"
#include "app/created_bot.h"
#include "app/endpoint_paths.h"
#include "app/group_preview.h"
#include "app/member.h"
#include "app/person_info.h"
#include "tests/app/endpoints_a/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Checks the client's calls for people, contacts, groups and bots in two ways. Two tables of rows
// go to runShapes: a row pairs a client call with the request it must produce, a canned answer and
// the value read from that answer. Three tests then hand over unusable answers or ids and look at
// the kind of exception. The last tests run sequences against the service double, where later
// steps build on state left by earlier ones, so their order matters. This id appears in paths as
// 42, because -(-1000000000042) - 1000000000000 = 42.
constexpr int64_t kGroup42 = -1000000000042;
const Json kGroupAnswer = Json{{"group", Json{{"id", kGroup42}, {"title", "Nhóm"}}}};
// Has a bot but no token, which is enough for findBot and renameBot. The strict test below reuses
// it as an answer that createBot must reject.
const Json kBotAnswer = Json{{"bot", Json{{"id", 9}, {"username", "vui_bot"}}}};

// Reduces a result list to its ids in the order received, so one comparison covers the content,
// the order and the absence of extra entries. Works for element types with an id that Json
// accepts.
template <class T>
Json idsOf(const std::vector<T>& list) {
  // Starts as an explicit array, because a default Json is null and an empty list would then not
  // equal Json::array().
  Json out = Json::array();
  for (const T& item : list) out.push_back(item.id);
  return out;
}

// Keeps the alias beside the id because the contact rows turn on it. An entry's alias is used only
// when the person has none: person 1 with "" takes "Bạn", person 2 keeps "Mình" over "X", and
// person 3 without either gives "". The entries 5 and {"person":3} hold no person object and are
// dropped.
Json contactSummary(const std::vector<PersonInfo>& list) {
  Json out = Json::array();
  // Two plain values in braces make a JSON array such as [1,"Bạn"], not an object.
  for (const PersonInfo& p : list) out.push_back(Json{p.id, p.alias});
  return out;
}

// Adds nothing to the fixture and only gives these tests a suite name of their own.
class PeopleEndpointTest : public EndpointTest {};

TEST_F(PeopleEndpointTest, PeopleAndSearchRequestShapes) {
  // The columns are name, call, method, raw path, raw query, body, canned answer and expected
  // result. For a person's name the outer spaces and one leading at sign go before encoding: "
  // @an@binh " becomes "an@binh" and is sent as an%40binh, while "@ name/x" becomes name%2Fx, so a
  // slash can't open a new path segment.
  std::vector<Shape> rows = {
      {"person by a name with an at sign, spaces and a slash",
       [](Api& a) -> async::Task<Json> { co_return (co_await a.person("@ name/x")).id; },
       "GET", "/api/v1/people/by-name/name%2Fx", "", "", Json{{"person", Json{{"id", 5}}}}, 5},
      {"person: only the first at sign goes",
       [](Api& a) -> async::Task<Json> { co_return (co_await a.person(" @an@binh ")).id; },
       "GET", "/api/v1/people/by-name/an%40binh", "", "", Json{{"person", Json{{"id", 5}}}}, 5},
      {"person: a space inside stays one segment",
       [](Api& a) -> async::Task<Json> { co_return (co_await a.person("an binh")).id; },
       "GET", "/api/v1/people/by-name/an%20binh", "", "", Json{{"person", Json{{"id", 5}}}}, 5},
      {"contacts, the entry's alias filling an empty one",
       [](Api& a) -> async::Task<Json> { co_return contactSummary(co_await a.contacts()); },
       "GET", "/api/v1/contacts", "", "",
       Json{{"contacts", Json::array({Json{{"person", Json{{"id", 1}, {"alias", ""}}}, {"alias", "Bạn"}},
                                      Json{{"person", Json{{"id", 2}, {"alias", "Mình"}}}, {"alias", "X"}},
                                      Json{{"person", Json{{"id", 3}}}},
                                      5,
                                      Json{{"person", 3}, {"alias", "Y"}}})}},
       Json::array({Json{1, "Bạn"}, Json{2, "Mình"}, Json{3, ""}})},
      {"contacts that are not a list",
       [](Api& a) -> async::Task<Json> { co_return contactSummary(co_await a.contacts()); },
       "GET", "/api/v1/contacts", "", "", Json{{"contacts", "none"}}, Json::array()},
      {"put contact without alias",
       [](Api& a) -> async::Task<Json> {
         // With no alias given the body is "{}" with no alias key. The canned answer carries "A"
         // on the entry and none on the person, so the result also shows the fallback at work.
         PersonInfo p = co_await a.putContact(5);
         co_return contactSummary({p});
       },
       "PUT", "/api/v1/contacts/5", "", "{}", Json{{"contact", Json{{"person", Json{{"id", 5}}}, {"alias", "A"}}}},
       Json::array({Json{5, "A"}})},
      {"put contact with alias",
       [](Api& a) -> async::Task<Json> {
         std::optional<std::string> alias = "Bé";
         // Here the answer has the alias inside the person, the other place the reader takes it
         // from.
         PersonInfo p = co_await a.putContact(5, alias);
         co_return contactSummary({p});
       },
       "PUT", "/api/v1/contacts/5", "", R"({"alias":"Bé"})",
       Json{{"contact", Json{{"person", Json{{"id", 5}, {"alias", "Bé"}}}}}}, Json::array({Json{5, "Bé"}})},
      {"delete contact",
       [](Api& a) -> async::Task<Json> {
         co_await a.deleteContact(5);
         // The call yields no value, so a JSON null stands in for the result and matches the
         // nullptr in the last column.
         co_return nullptr;
       },
       "DELETE", "/api/v1/contacts/5", "", "", Json::object(), nullptr},
      {"search people skips what is not a person",
       [](Api& a) -> async::Task<Json> { co_return idsOf(co_await a.searchPeople("an b")); },
       "GET", "/api/v1/people/search", "q=an%20b", "", Json{{"people", Json::array({Json{{"id", 1}}, 7, "x"})}},
       Json::array({1})},
      {"search accounts",
       [](Api& a) -> async::Task<Json> { co_return idsOf(co_await a.searchAccounts("an")); },
       "GET", "/api/v1/accounts", "q=an", "",
       Json{{"accounts", Json::array({Json{{"id", 1}, {"username", "an"}}})}}, Json::array({1})},
      {"search bots",
       [](Api& a) -> async::Task<Json> { co_return idsOf(co_await a.searchBots("vui")); },
       "GET", "/api/v1/bots", "q=vui", "", Json{{"bots", Json::array({kBotAnswer["bot"]})}}, Json::array({9})},
      {"search groups",
       [](Api& a) -> async::Task<Json> { co_return idsOf(co_await a.searchGroups("nhóm")); },
       "GET", "/api/v1/groups/search", "q=nh%C3%B3m", "", Json{{"groups", Json::array({kGroupAnswer["group"]})}},
       Json::array({kGroup42})},
      {"find bot", [](Api& a) -> async::Task<Json> { co_return (co_await a.findBot("@vui_bot")).id; },
       "GET", "/api/v1/bots/vui_bot", "", "", kBotAnswer, 9},
  };
  runShapes(rows);
}

TEST_F(PeopleEndpointTest, GroupAndBotRequestShapes) {
  // Group calls take the negative chat id and put the positive one in the path. Absent optionals
  // leave their key out of a body, but empty strings are still sent: findGroup("abc", "") gives
  // username=&invite=abc. The invite is the first argument there and in joinGroup, although
  // username comes first in the request.
  std::vector<Shape> rows = {
      {"find group by invite",
       [](Api& a) -> async::Task<Json> { co_return (co_await a.findGroup("abc", "")).id; },
       "GET", "/api/v1/groups/find", "username=&invite=abc", "", kGroupAnswer, kGroup42},
      {"join group",
       [](Api& a) -> async::Task<Json> { co_return (co_await a.joinGroup("", "nhom_vui")).id; },
       "POST", "/api/v1/groups/join", "", R"({"username":"nhom_vui","invite":""})", kGroupAnswer, kGroup42},
      {"create group without leader",
       [](Api& a) -> async::Task<Json> {
         // The vector is a local of this coroutine, so it stays alive until the awaited call has
         // finished.
         std::vector<int64_t> members{1, 2};
         co_return (co_await a.createGroup("Nhóm", std::nullopt, members)).id;
       },
       "POST", "/api/v1/groups", "", R"({"title":"Nhóm","members":[1,2]})", kGroupAnswer, kGroup42},
      {"create group with leader",
       [](Api& a) -> async::Task<Json> {
         std::vector<int64_t> members{1};
         // The leader is passed before the members but leader_id is written after them. The bodies
         // are compared as text, so key order counts.
         co_return (co_await a.createGroup("Nhóm", 9, members)).id;
       },
       "POST", "/api/v1/groups", "", R"({"title":"Nhóm","members":[1],"leader_id":9})", kGroupAnswer, kGroup42},
      {"group info", [](Api& a) -> async::Task<Json> { co_return (co_await a.groupInfo(kGroup42)).storedName; },
       "GET", "/api/v1/groups/42", "", "", kGroupAnswer, "Nhóm"},
      {"update group with a public name only",
       [](Api& a) -> async::Task<Json> {
         std::optional<std::string> name = "nhom_vui";
         // The missing visibility must not turn into "is_public":false, which would ask for a
         // change the caller did not make.
         co_return (co_await a.updateGroup(kGroup42, std::nullopt, name)).id;
       },
       "PUT", "/api/v1/groups/42/settings", "", R"({"username":"nhom_vui"})", kGroupAnswer, kGroup42},
      {"update group visibility only",
       [](Api& a) -> async::Task<Json> { co_return (co_await a.updateGroup(kGroup42, true, std::nullopt)).id; },
       "PUT", "/api/v1/groups/42/settings", "", R"({"is_public":true})", kGroupAnswer, kGroup42},
      {"rotate invite", [](Api& a) -> async::Task<Json> { co_return (co_await a.rotateInvite(kGroup42)).id; },
       "POST", "/api/v1/groups/42/invite/rotate", "", "{}", kGroupAnswer, kGroup42},
      {"add member",
       [](Api& a) -> async::Task<Json> {
         // The caller passes no role; the client itself adds "role":"member" to the body.
         co_await a.addMember(kGroup42, 7);
         co_return nullptr;
       },
       "POST", "/api/v1/groups/42/members", "", R"({"account_id":7,"role":"member"})", Json::object(), nullptr},
      {"set role",
       [](Api& a) -> async::Task<Json> {
         // The account id 7 goes into the path, and the body holds the role alone.
         co_await a.setRole(kGroup42, 7, "admin");
         co_return nullptr;
       },
       "POST", "/api/v1/groups/42/members/7/role", "", R"({"role":"admin"})", Json::object(), nullptr},
      {"remove member",
       [](Api& a) -> async::Task<Json> {
         co_await a.removeMember(kGroup42, 7);
         co_return nullptr;
       },
       "DELETE", "/api/v1/groups/42/members/7", "", "", Json::object(), nullptr},
      {"leave group",
       [](Api& a) -> async::Task<Json> {
         // Leaving is a POST with an empty JSON object, whereas the removal above is a DELETE
         // without a body.
         co_await a.leaveGroup(kGroup42);
         co_return nullptr;
       },
       "POST", "/api/v1/groups/42/leave", "", "{}", Json::object(), nullptr},
      {"delete group",
       [](Api& a) -> async::Task<Json> {
         co_await a.deleteGroup(kGroup42);
         co_return nullptr;
       },
       "DELETE", "/api/v1/groups/42", "", "", Json::object(), nullptr},
      {"my bots", [](Api& a) -> async::Task<Json> { co_return idsOf(co_await a.myBots()); },
       "GET", "/api/v1/mybots", "", "", Json{{"bots", Json::array({kBotAnswer["bot"]})}}, Json::array({9})},
      {"create bot",
       [](Api& a) -> async::Task<Json> {
         // The bot and its token sit side by side in the answer, and both are read into one
         // CreatedBot.
         CreatedBot made = co_await a.createBot("vui_bot", "Vui");
         co_return Json{made.bot.id, made.token};
       },
       "POST", "/api/v1/mybots", "", R"({"username":"vui_bot","name":"Vui"})",
       Json{{"bot", kBotAnswer["bot"]}, {"token", "9:abc"}}, Json{9, "9:abc"}},
      {"rename bot", [](Api& a) -> async::Task<Json> { co_return (co_await a.renameBot(9, "Mới")).id; },
       "POST", "/api/v1/mybots/9/name", "", R"({"name":"Mới"})", kBotAnswer, 9},
      {"rotate token", [](Api& a) -> async::Task<Json> { co_return co_await a.rotateToken(9); },
       "POST", "/api/v1/mybots/9/token", "", "", Json{{"token", "9:def"}}, "9:def"},
      {"delete bot",
       [](Api& a) -> async::Task<Json> {
         co_await a.deleteBot(9);
         co_return nullptr;
       },
       "DELETE", "/api/v1/mybots/9", "", "", Json::object(), nullptr},
  };
  runShapes(rows);
}

TEST_F(PeopleEndpointTest, PersonWithoutUsableProfileIsNotFound) {
  // No person at all, a person that is a string, and a person whose id is 0: the reader treats the
  // three alike.
  for (Json answer : {Json::object(), Json{{"person", "an"}}, Json{{"person", Json{{"id", 0}}}}}) {
    // Despite its name the rule answers with status 200, so the 404 checked below can only come
    // from the client.
    service.failNext("GET", "/api/v1/people/by-name/an", 200, {}, answer);
    auto error = failure<ApiException>(api->person("an"));
    // Stops here when nothing was thrown, since the lines below read through error; the streamed
    // answer tells which case failed.
    ASSERT_TRUE(error) << answer;
    EXPECT_EQ(error->status, 404);
    EXPECT_EQ(error->error, "Không tìm thấy người này.");
    EXPECT_EQ(error->code, "");
    // The body is an empty object even for the two answers that had content, so the received JSON
    // is not passed on in the error.
    EXPECT_EQ(error->body, Json::object());
  }
}

TEST_F(PeopleEndpointTest, StrictListsFailOnOneMalformedEntry) {
  // A single bad entry, the number 2, fails the whole list, whereas searchPeople above skips such
  // entries.
  service.failNext("GET", "/api/v1/accounts", 200, {}, Json{{"accounts", Json::array({Json{{"id", 1}}, 2})}});
  EXPECT_TRUE(failure<FormatError>(api->searchAccounts("a")));
  // The entry has an id but lacks the username that kBotAnswer's bot carries.
  service.failNext("GET", "/api/v1/mybots", 200, {}, Json{{"bots", Json::array({Json{{"id", 1}}})}});
  EXPECT_TRUE(failure<FormatError>(api->myBots()));
  service.failNext("POST", "/api/v1/mybots", 200, {}, kBotAnswer);
  EXPECT_TRUE(failure<FormatError>(api->createBot("vui_bot", "Vui")));
  // The answer has no contact, and putContact has to return one, so it can't fall back to an empty
  // result as contacts() does.
  service.failNext("PUT", "/api/v1/contacts/5", 200, {}, Json::object());
  EXPECT_TRUE(failure<FormatError>(api->putContact(5)));
}

TEST_F(PeopleEndpointTest, GroupOperationsRefuseAChatThatIsNoGroup) {
  // This is the boundary value: the conversion would give group 0, so the first usable chat id is
  // -1000000000001.
  EXPECT_TRUE(failure<std::invalid_argument>(api->groupInfo(-1000000000000)));
  EXPECT_TRUE(failure<std::invalid_argument>(api->leaveGroup(5)));
  // The empty log shows that the ids are refused before anything is sent.
  EXPECT_TRUE(service.requestLog().empty());
}

// ---- The double ------------------------------------------------------------------------------------------

TEST_F(PeopleEndpointTest, PeopleContactsAndSearchOnTheDouble) {
  auto binh = service.createAccount("binh", "Trần Bình");
  PersonInfo found = finish(api->person("@binh"));
  EXPECT_EQ(found.id, binh.id);
  EXPECT_EQ(found.name, "Trần Bình");
  EXPECT_EQ(failure<ApiException>(api->person("nobody_here"))->status, 404);

  EXPECT_EQ(finish(api->putContact(binh.id, std::string("Bình béo"))).alias, "Bình béo");
  std::vector<PersonInfo> list = finish(api->contacts());
  // An ASSERT, because list[0] below must not be read from an empty list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].alias, "Bình béo");
  EXPECT_TRUE(list[0].contact);
  finish(api->deleteContact(binh.id));
  EXPECT_TRUE(finish(api->contacts()).empty());

  // The contact was deleted just above, so the search finds accounts that are not contacts. The
  // lower-case query also has to match "Trần Bình".
  EXPECT_EQ(idsOf(finish(api->searchPeople("bình"))), Json::array({binh.id}));
  EXPECT_EQ(idsOf(finish(api->searchAccounts("binh"))), Json::array({binh.id}));
}

TEST_F(PeopleEndpointTest, GroupLifeOnTheDouble) {
  auto binh = service.createAccount("binh", "Bình");
  auto bot = service.createBot("nhac_bot");
  BotInfo group = finish(api->createGroup("Nhóm học", bot.id, std::vector<int64_t>{binh.id}));
  ASSERT_TRUE(group.isGroup);
  EXPECT_EQ(group.myRole, "owner");
  // The three are the creator, binh and the bot given as leader, which was not in the members
  // list.
  EXPECT_EQ(group.members.size(), 3u);
  EXPECT_EQ(group.botMembers().size(), 1u);

  // Making the group public also matters further down: it is why groupInfo still answers an
  // account that was removed.
  BotInfo updated = finish(api->updateGroup(group.id, true, std::string("nhom_hoc")));
  EXPECT_TRUE(updated.isPublic);
  EXPECT_EQ(updated.username, "nhom_hoc");
  EXPECT_EQ(idsOf(finish(api->searchGroups("học"))), Json::array({group.id}));
  EXPECT_EQ(finish(api->findGroup("", "nhom_hoc")).id, group.id);

  // Another account joins by invite link, is made admin, then removed.
  auto cuong = service.createAccount("cuong", "Cường");
  // A second client signed in as cuong, so roles set through api can be read back from the other
  // side.
  auto other = homeApi(cuong.token);
  // The link has to be taken from this answer, as updated still holds the previous one.
  BotInfo rotated = finish(api->rotateInvite(group.id));
  EXPECT_NE(rotated.inviteLink, updated.inviteLink);
  GroupPreview preview = finish(other->findGroup(rotated.inviteLink, ""));
  EXPECT_FALSE(preview.joined());
  EXPECT_EQ(finish(other->joinGroup(rotated.inviteLink, "")).myRole, "member");
  finish(api->setRole(group.id, cuong.id, "admin"));
  EXPECT_EQ(finish(other->groupInfo(group.id)).myRole, "admin");
  finish(api->removeMember(group.id, cuong.id));
  // A public group still shows itself to the one who left it, without a role.
  EXPECT_EQ(finish(other->groupInfo(group.id)).myRole, "");

  // Puts cuong back in, so that there is a membership to leave in the next step.
  finish(api->addMember(group.id, cuong.id));
  finish(other->leaveGroup(group.id));
  // The 403 shows a refusal while the group still exists; after the owner deletes it the answer
  // becomes 404.
  EXPECT_EQ(failure<ApiException>(other->deleteGroup(group.id))->status, 403);
  finish(api->deleteGroup(group.id));
  EXPECT_EQ(failure<ApiException>(api->groupInfo(group.id))->status, 404);
}

TEST_F(PeopleEndpointTest, OwnBotsOnTheDouble) {
  CreatedBot made = finish(api->createBot("tro_ly_bot", "Trợ lý"));
  EXPECT_EQ(made.bot.username, "tro_ly_bot");
  EXPECT_FALSE(made.token.empty());
  EXPECT_EQ(idsOf(finish(api->myBots())), Json::array({made.bot.id}));
  EXPECT_EQ(finish(api->renameBot(made.bot.id, "Trợ lý mới")).name(), "Trợ lý mới");
  std::string token = finish(api->rotateToken(made.bot.id));
  EXPECT_NE(token, made.token);
  // The name works without the at sign too; the request row above passes it with one.
  EXPECT_EQ(finish(api->findBot("tro_ly_bot")).id, made.bot.id);
  finish(api->deleteBot(made.bot.id));
  EXPECT_TRUE(finish(api->myBots()).empty());
  EXPECT_EQ(failure<ApiException>(api->createBot("xyz", "X"))->code, "bad_bot_username");
}

}  // namespace
}  // namespace plimo::testing
