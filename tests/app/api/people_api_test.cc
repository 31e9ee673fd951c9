// People, groups and bots: request shapes, the readers' tolerance, and the double's own answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/api/endpoint_paths.h"
#include "app/api/groups_api.h"
#include "app/api/people_api.h"
#include "app/records/bot_info.h"
#include "app/records/created_bot.h"
#include "app/records/group_preview.h"
#include "app/records/member.h"
#include "app/records/person_info.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Checks the calls for people, groups and bots in two ways. Tables of Shape rows pin the wire
// format: a row names a case, makes the call, and gives the expected method, path, query and body,
// then the prepared answer and the result the reader must produce from it. The later tests run the
// same calls against the double's own state, where the outcome of one call feeds the next. Between
// them stand tests for answers that are malformed and for ids that are refused before a request is
// made.
constexpr int64_t kGroup42 = -1000000000042;
// In nlohmann's initialiser lists, a list whose elements are all pairs starting with a string
// becomes an object; other lists become arrays. So this is an object, while a row result such as
// Json{9, "9:abc"} is an array.
const Json kGroupAnswer = Json{{"group", Json{{"id", kGroup42}, {"title", "Nhóm"}}}};
const Json kBotAnswer = Json{{"bot", Json{{"id", 9}, {"username", "vui_bot"}}}};

// Reduces records to their ids so that a row can compare a whole list, including its order, with
// one Json value.
template <class T>
Json idsOf(const std::vector<T>& list) {
  Json out = Json::array();
  for (const T& item : list) out.push_back(item.id);
  return out;
}

// Pairs of id and alias, to show which alias won. In the contacts row, person 1 has an empty alias
// and takes "Bạn" from the entry; person 2 keeps its own "Mình" over the entry's "X"; person 3 has
// neither and stays empty. The bare 5 and the entry whose person is a number are skipped.
Json contactSummary(const std::vector<PersonInfo>& list) {
  Json out = Json::array();
  for (const PersonInfo& p : list) out.push_back(Json{p.id, p.alias});
  return out;
}

// Adds nothing to the base; it gives these tests a suite name of their own.
class PeopleEndpointTest : public EndpointTest {};

TEST_F(PeopleEndpointTest, PeopleAndSearchRequestShapes) {
  // The first rows follow a typed name into the path. Outer spaces and one leading at sign are
  // removed, then the rest is escaped as a single segment: "@ name/x" becomes name%2Fx, and "
  // @an@binh " becomes an%40binh because the second at sign belongs to the name. The search rows
  // further down show a difference to keep: a people search passes over entries that are no
  // person, whereas the account and bot lists are strict, as a later test checks.
  std::vector<Shape> rows = {
      {"person by a name with an at sign, spaces and a slash",
       [](Api& a) -> async::Task<Json> { co_return (co_await PeopleApi::person(a, "@ name/x")).id; }, "GET",
       "/api/v1/people/by-name/name%2Fx", "", "", Json{{"person", Json{{"id", 5}}}}, 5},
      {"person: only the first at sign goes",
       [](Api& a) -> async::Task<Json> { co_return (co_await PeopleApi::person(a, " @an@binh ")).id; }, "GET",
       "/api/v1/people/by-name/an%40binh", "", "", Json{{"person", Json{{"id", 5}}}}, 5},
      {"person: a space inside stays one segment",
       [](Api& a) -> async::Task<Json> { co_return (co_await PeopleApi::person(a, "an binh")).id; }, "GET",
       "/api/v1/people/by-name/an%20binh", "", "", Json{{"person", Json{{"id", 5}}}}, 5},
      {"contacts, the entry's alias filling an empty one",
       [](Api& a) -> async::Task<Json> { co_return contactSummary(co_await PeopleApi::contacts(a)); }, "GET",
       "/api/v1/contacts", "", "",
       Json{{"contacts", Json::array({Json{{"person", Json{{"id", 1}, {"alias", ""}}}, {"alias", "Bạn"}},
                                      Json{{"person", Json{{"id", 2}, {"alias", "Mình"}}}, {"alias", "X"}},
                                      Json{{"person", Json{{"id", 3}}}}, 5, Json{{"person", 3}, {"alias", "Y"}}})}},
       Json::array({Json{1, "Bạn"}, Json{2, "Mình"}, Json{3, ""}})},
      {"contacts that are not a list",
       [](Api& a) -> async::Task<Json> { co_return contactSummary(co_await PeopleApi::contacts(a)); }, "GET",
       "/api/v1/contacts", "", "", Json{{"contacts", "none"}}, Json::array()},
      {"put contact without alias",
       [](Api& a) -> async::
                      Task<Json> {
                        // With no alias given, the body is an empty object. The answer carries the
                        // alias beside the person, and the reader moves it into the person, giving
                        // "A".
                        PersonInfo p = co_await PeopleApi::putContact(a, 5);
                        co_return contactSummary({p});
                      },
       "PUT", "/api/v1/contacts/5", "", "{}", Json{{"contact", Json{{"person", Json{{"id", 5}}}, {"alias", "A"}}}},
       Json::array({Json{5, "A"}})},
      {"put contact with alias",
       [](Api& a) -> async::
                      Task<Json> {
                        // A named local lives in the coroutine's frame until the awaited call is
                        // done, however the parameter is passed on.
                        std::optional<std::string> alias = "Bé";
                        PersonInfo p = co_await PeopleApi::putContact(a, 5, alias);
                        co_return contactSummary({p});
                      },
       "PUT", "/api/v1/contacts/5", "", R"({"alias":"Bé"})",
       Json{{"contact", Json{{"person", Json{{"id", 5}, {"alias", "Bé"}}}}}}, Json::array({Json{5, "Bé"}})},
      {"delete contact",
       [](Api& a) -> async::
                      Task<Json> {
                        // The call yields no value, so the row returns null and checks the request
                        // alone.
                        co_await PeopleApi::deleteContact(a, 5);
                        co_return nullptr;
                      },
       "DELETE", "/api/v1/contacts/5", "", "", Json::object(), nullptr},
      {"search people skips what is not a person",
       [](Api& a) -> async::Task<Json> { co_return idsOf(co_await PeopleApi::searchPeople(a, "an b")); }, "GET",
       "/api/v1/people/search", "q=an%20b", "", Json{{"people", Json::array({Json{{"id", 1}}, 7, "x"})}},
       Json::array({1})},
      {"search accounts",
       [](Api& a) -> async::Task<Json> { co_return idsOf(co_await PeopleApi::searchAccounts(a, "an")); }, "GET",
       "/api/v1/accounts", "q=an", "", Json{{"accounts", Json::array({Json{{"id", 1}, {"username", "an"}}})}},
       Json::array({1})},
      {"search bots", [](Api& a) -> async::Task<Json> { co_return idsOf(co_await PeopleApi::searchBots(a, "vui")); },
       "GET", "/api/v1/bots", "q=vui", "", Json{{"bots", Json::array({kBotAnswer["bot"]})}}, Json::array({9})},
      {"search groups",
       [](Api& a) -> async::Task<Json> { co_return idsOf(co_await PeopleApi::searchGroups(a, "nhóm")); }, "GET",
       "/api/v1/groups/search", "q=nh%C3%B3m", "", Json{{"groups", Json::array({kGroupAnswer["group"]})}},
       Json::array({kGroup42})},
      {"find bot", [](Api& a) -> async::Task<Json> { co_return (co_await PeopleApi::findBot(a, "@vui_bot")).id; },
       "GET", "/api/v1/bots/vui_bot", "", "", kBotAnswer, 9},
  };
  runShapes(rows);
}

TEST_F(PeopleEndpointTest, GroupAndBotRequestShapes) {
  // A group's chat id is negative, with an offset of 1000000000000: -1000000000042 becomes 42 in
  // the path, and the answer carries the full id again. Finding and joining take the invite first
  // and the public name second, and the one not given is still sent as an empty string.
  std::vector<Shape> rows = {
      {"find group by invite",
       [](Api& a) -> async::Task<Json> { co_return (co_await GroupsApi::findGroup(a, "abc", "")).id; }, "GET",
       "/api/v1/groups/find", "username=&invite=abc", "", kGroupAnswer, kGroup42},
      {"join group",
       [](Api& a) -> async::Task<Json> { co_return (co_await GroupsApi::joinGroup(a, "", "nhom_vui")).id; }, "POST",
       "/api/v1/groups/join", "", R"({"username":"nhom_vui","invite":""})", kGroupAnswer, kGroup42},
      {"create group without leader",
       [](Api& a) -> async::Task<Json> {
         // Held in a named vector so that the list stays alive while the call is suspended.
         std::vector<int64_t> members{1, 2};
         // Without a leader the key leader_id is left out of the body; it is not sent as null.
         co_return (co_await GroupsApi::createGroup(a, "Nhóm", std::nullopt, members)).id;
       },
       "POST", "/api/v1/groups", "", R"({"title":"Nhóm","members":[1,2]})", kGroupAnswer, kGroup42},
      {"create group with leader",
       [](Api& a) -> async::Task<Json> {
         std::vector<int64_t> members{1};
         co_return (co_await GroupsApi::createGroup(a, "Nhóm", 9, members)).id;
       },
       "POST", "/api/v1/groups", "", R"({"title":"Nhóm","members":[1],"leader_id":9})", kGroupAnswer, kGroup42},
      {"group info",
       [](Api& a) -> async::Task<Json> { co_return (co_await GroupsApi::groupInfo(a, kGroup42)).storedName; }, "GET",
       "/api/v1/groups/42", "", "", kGroupAnswer, "Nhóm"},
      {"update group with a public name only",
       [](Api& a) -> async::Task<Json> {
         // The two settings are independent. An absent one is left out of the body, so the server
         // can tell "leave as it is" from a new value; here just the username goes out.
         std::optional<std::string> name = "nhom_vui";
         co_return (co_await GroupsApi::updateGroup(a, kGroup42, std::nullopt, name)).id;
       },
       "PUT", "/api/v1/groups/42/settings", "", R"({"username":"nhom_vui"})", kGroupAnswer, kGroup42},
      {"update group visibility only",
       [](Api& a) -> async::Task<Json> {
         // The mirror case: visibility is sent and the public name is not mentioned.
         co_return (co_await GroupsApi::updateGroup(a, kGroup42, true, std::nullopt)).id;
       },
       "PUT", "/api/v1/groups/42/settings", "", R"({"is_public":true})", kGroupAnswer, kGroup42},
      {"rotate invite",
       [](Api& a) -> async::Task<Json> { co_return (co_await GroupsApi::rotateInvite(a, kGroup42)).id; }, "POST",
       "/api/v1/groups/42/invite/rotate", "", "{}", kGroupAnswer, kGroup42},
      {"add member",
       [](Api& a) -> async::Task<Json> {
         // The call names no role, yet the body says "member": adding someone starts them in that
         // role, and a change needs setRole afterwards.
         co_await GroupsApi::addMember(a, kGroup42, 7);
         co_return nullptr;
       },
       "POST", "/api/v1/groups/42/members", "", R"({"account_id":7,"role":"member"})", Json::object(), nullptr},
      {"set role",
       [](Api& a) -> async::Task<Json> {
         // The role goes in the body, while both the group and the account are named in the path.
         co_await GroupsApi::setRole(a, kGroup42, 7, "admin");
         co_return nullptr;
       },
       "POST", "/api/v1/groups/42/members/7/role", "", R"({"role":"admin"})", Json::object(), nullptr},
      {"remove member",
       [](Api& a) -> async::Task<Json> {
         // Removing another member is a DELETE on that member with no body, unlike leaving, which
         // is a POST of an empty object to its own path.
         co_await GroupsApi::removeMember(a, kGroup42, 7);
         co_return nullptr;
       },
       "DELETE", "/api/v1/groups/42/members/7", "", "", Json::object(), nullptr},
      {"leave group",
       [](Api& a) -> async::Task<Json> {
         co_await GroupsApi::leaveGroup(a, kGroup42);
         co_return nullptr;
       },
       "POST", "/api/v1/groups/42/leave", "", "{}", Json::object(), nullptr},
      {"delete group",
       [](Api& a) -> async::Task<Json> {
         co_await GroupsApi::deleteGroup(a, kGroup42);
         co_return nullptr;
       },
       "DELETE", "/api/v1/groups/42", "", "", Json::object(), nullptr},
      {"my bots", [](Api& a) -> async::Task<Json> { co_return idsOf(co_await GroupsApi::myBots(a)); }, "GET",
       "/api/v1/mybots", "", "", Json{{"bots", Json::array({kBotAnswer["bot"]})}}, Json::array({9})},
      {"create bot",
       [](Api& a) -> async::Task<Json> {
         // Id and token are returned together, so the row shows that both parts of the answer were
         // read.
         CreatedBot made = co_await GroupsApi::createBot(a, "vui_bot", "Vui");
         co_return Json{made.bot.id, made.token};
       },
       "POST", "/api/v1/mybots", "", R"({"username":"vui_bot","name":"Vui"})",
       Json{{"bot", kBotAnswer["bot"]}, {"token", "9:abc"}}, Json{9, "9:abc"}},
      {"rename bot", [](Api& a) -> async::Task<Json> { co_return (co_await GroupsApi::renameBot(a, 9, "Mới")).id; },
       "POST", "/api/v1/mybots/9/name", "", R"({"name":"Mới"})", kBotAnswer, 9},
      {"rotate token", [](Api& a) -> async::Task<Json> { co_return co_await GroupsApi::rotateToken(a, 9); }, "POST",
       "/api/v1/mybots/9/token", "", "", Json{{"token", "9:def"}}, "9:def"},
      {"delete bot",
       [](Api& a) -> async::Task<Json> {
         // Bot ids go into the path unchanged; the offset applies to groups.
         co_await GroupsApi::deleteBot(a, 9);
         co_return nullptr;
       },
       "DELETE", "/api/v1/mybots/9", "", "", Json::object(), nullptr},
  };
  runShapes(rows);
}

// The server answers with status 200 in these cases, but the profile is missing, is a string, or
// has id 0. The client turns each of them into a 404 ApiException of its own, so callers handle
// "no such person" in one place.
TEST_F(PeopleEndpointTest, PersonWithoutUsableProfileIsNotFound) {
  for (Json answer : {Json::object(), Json{{"person", "an"}}, Json{{"person", Json{{"id", 0}}}}}) {
    service.failNext("GET", "/api/v1/people/by-name/an", 200, {}, answer);
    auto error = failure<ApiException>(PeopleApi::person(*api, "an"));
    // Prints the answer that was not refused, since the loop tries several.
    ASSERT_TRUE(error) << answer;
    EXPECT_EQ(error->status, 404);
    EXPECT_EQ(error->error, "Không tìm thấy người này.");
    // Code and body are empty because the error is made by the client; the answer received is not
    // copied into it.
    EXPECT_EQ(error->code, "");
    EXPECT_EQ(error->body, Json::object());
  }
}

// Here one bad entry fails the whole call with FormatError instead of being dropped.
TEST_F(PeopleEndpointTest, StrictListsFailOnOneMalformedEntry) {
  service.failNext("GET", "/api/v1/accounts", 200, {}, Json{{"accounts", Json::array({Json{{"id", 1}}, 2})}});
  EXPECT_TRUE(failure<FormatError>(PeopleApi::searchAccounts(*api, "a")));
  // An object with an id but without a username is not a usable bot.
  service.failNext("GET", "/api/v1/mybots", 200, {}, Json{{"bots", Json::array({Json{{"id", 1}}})}});
  EXPECT_TRUE(failure<FormatError>(GroupsApi::myBots(*api)));
  // The bot is complete but the token is missing, and a created bot is of no use without it.
  service.failNext("POST", "/api/v1/mybots", 200, {}, kBotAnswer);
  EXPECT_TRUE(failure<FormatError>(GroupsApi::createBot(*api, "vui_bot", "Vui")));
  service.failNext("PUT", "/api/v1/contacts/5", 200, {}, Json::object());
  EXPECT_TRUE(failure<FormatError>(PeopleApi::putContact(*api, 5)));
}

// The id is checked before anything is sent: -1000000000000 would be group number 0, just outside
// the valid range, and 5 is not a group id at all. The empty log shows that neither reached the
// double.
TEST_F(PeopleEndpointTest, GroupOperationsRefuseAChatThatIsNoGroup) {
  EXPECT_TRUE(failure<std::invalid_argument>(GroupsApi::groupInfo(*api, -1000000000000)));
  EXPECT_TRUE(failure<std::invalid_argument>(GroupsApi::leaveGroup(*api, 5)));
  EXPECT_TRUE(service.requestLog().empty());
}

// ---- The double ------------------------------------------------------------------------------------------

TEST_F(PeopleEndpointTest, PeopleContactsAndSearchOnTheDouble) {
  auto binh = service.createAccount("binh", "Trần Bình");
  PersonInfo found = finish(PeopleApi::person(*api, "@binh"));
  EXPECT_EQ(found.id, binh.id);
  EXPECT_EQ(found.name, "Trần Bình");
  EXPECT_EQ(failure<ApiException>(PeopleApi::person(*api, "nobody_here"))->status, 404);

  // The alias is read back twice, from the answer to the change and from the contact list.
  EXPECT_EQ(finish(PeopleApi::putContact(*api, binh.id, std::string("Bình béo"))).alias, "Bình béo");
  std::vector<PersonInfo> list = finish(PeopleApi::contacts(*api));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].alias, "Bình béo");
  EXPECT_TRUE(list[0].contact);
  finish(PeopleApi::deleteContact(*api, binh.id));
  EXPECT_TRUE(finish(PeopleApi::contacts(*api)).empty());

  // The contact is already deleted at this point, so the search finds the account itself and not a
  // contact entry.
  EXPECT_EQ(idsOf(finish(PeopleApi::searchPeople(*api, "bình"))), Json::array({binh.id}));
  EXPECT_EQ(idsOf(finish(PeopleApi::searchAccounts(*api, "binh"))), Json::array({binh.id}));
}

// Follows one group through its life with two sessions on the same double: the owner's api and a
// second account's other. The steps build on each other, so moving one changes what the later ones
// may expect.
TEST_F(PeopleEndpointTest, GroupLifeOnTheDouble) {
  auto binh = service.createAccount("binh", "Bình");
  auto bot = service.createBot("nhac_bot");
  BotInfo group = finish(GroupsApi::createGroup(*api, "Nhóm học", bot.id, std::vector<int64_t>{binh.id}));
  ASSERT_TRUE(group.isGroup);
  EXPECT_EQ(group.myRole, "owner");
  // The creator, the invited account and the leading bot; the bot counts as a member.
  EXPECT_EQ(group.members.size(), 3u);
  EXPECT_EQ(group.botMembers().size(), 1u);

  // Making the group public and naming it comes first, because the search and the lookup by public
  // name that follow depend on it.
  BotInfo updated = finish(GroupsApi::updateGroup(*api, group.id, true, std::string("nhom_hoc")));
  EXPECT_TRUE(updated.isPublic);
  EXPECT_EQ(updated.username, "nhom_hoc");
  EXPECT_EQ(idsOf(finish(PeopleApi::searchGroups(*api, "học"))), Json::array({group.id}));
  EXPECT_EQ(finish(GroupsApi::findGroup(*api, "", "nhom_hoc")).id, group.id);

  // Another account joins by invite link, is made admin, then removed.
  auto cuong = service.createAccount("cuong", "Cường");
  auto other = homeApi(cuong.token);
  BotInfo rotated = finish(GroupsApi::rotateInvite(*api, group.id));
  // Rotation must replace the link, and the steps below use the new one.
  EXPECT_NE(rotated.inviteLink, updated.inviteLink);
  // The whole invite link is passed here, where the request table used a bare code. Looking does
  // not join: the preview still says the account is outside.
  GroupPreview preview = finish(GroupsApi::findGroup(*other, rotated.inviteLink, ""));
  EXPECT_FALSE(preview.joined());
  EXPECT_EQ(finish(GroupsApi::joinGroup(*other, rotated.inviteLink, "")).myRole, "member");
  finish(GroupsApi::setRole(*api, group.id, cuong.id, "admin"));
  // Read through the other session, so the change of role is seen from the side of the account it
  // concerns.
  EXPECT_EQ(finish(GroupsApi::groupInfo(*other, group.id)).myRole, "admin");
  finish(GroupsApi::removeMember(*api, group.id, cuong.id));
  // A public group still shows itself to the one who left it, without a role.
  EXPECT_EQ(finish(GroupsApi::groupInfo(*other, group.id)).myRole, "");

  // The owner can bring the removed account back directly, without an invite.
  finish(GroupsApi::addMember(*api, group.id, cuong.id));
  finish(GroupsApi::leaveGroup(*other, group.id));
  // The account has left, so deleting is refused with 403; the group still exists until the owner
  // deletes it.
  EXPECT_EQ(failure<ApiException>(GroupsApi::deleteGroup(*other, group.id))->status, 403);
  finish(GroupsApi::deleteGroup(*api, group.id));
  EXPECT_EQ(failure<ApiException>(GroupsApi::groupInfo(*api, group.id))->status, 404);
}

// Creates a bot, then renames it, replaces its token and deletes it, reading the state back in
// between.
TEST_F(PeopleEndpointTest, OwnBotsOnTheDouble) {
  CreatedBot made = finish(GroupsApi::createBot(*api, "tro_ly_bot", "Trợ lý"));
  EXPECT_EQ(made.bot.username, "tro_ly_bot");
  EXPECT_FALSE(made.token.empty());
  EXPECT_EQ(idsOf(finish(GroupsApi::myBots(*api))), Json::array({made.bot.id}));
  // Renaming changes the display name and not the username, which is why the lookup by
  // "tro_ly_bot" below still finds the bot.
  EXPECT_EQ(finish(GroupsApi::renameBot(*api, made.bot.id, "Trợ lý mới")).name(), "Trợ lý mới");
  std::string token = finish(GroupsApi::rotateToken(*api, made.bot.id));
  // The new token must differ from the one handed out at creation.
  EXPECT_NE(token, made.token);
  EXPECT_EQ(finish(PeopleApi::findBot(*api, "tro_ly_bot")).id, made.bot.id);
  finish(GroupsApi::deleteBot(*api, made.bot.id));
  EXPECT_TRUE(finish(GroupsApi::myBots(*api)).empty());
  // The double refuses "xyz" as a bot username, and the error keeps the server's code so that a
  // caller can tell the reason.
  EXPECT_EQ(failure<ApiException>(GroupsApi::createBot(*api, "xyz", "X"))->code, "bad_bot_username");
}

}  // namespace
}  // namespace plimo::testing
