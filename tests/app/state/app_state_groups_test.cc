// Groups and bots against the service double: creating, changing and joining groups and managing
// their members; leaving a group and the removals the server announces, with the notice each one
// gets; bots found and searched; the profiles of a group's bot members and when they are asked again.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/records/chat_id.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {


// The id doubles as the date in seconds since the epoch, so a higher id is also a later message:
// id 9 is dated four seconds after id 5.
ChatMessage messageIn(int64_t chat, int64_t id) {
  return ChatMessage{.id = id, .botId = chat, .fromBot = true, .text = "m", .date = Instant(std::chrono::seconds(id))};
}

// Bob and Carol are created before Anna signs in, and only their ids are kept, so a test that must
// act with another account's token creates a further account itself.
class AppStateGroupsTest : public StateTest {
 protected:
  void SetUp() override {
    bob = service.createAccount("bob", "Bob").id;
    carol = service.createAccount("carol", "Carol").id;
    signIn();
  }

  // get() hands out the result or rethrows what the request threw, so a refused creation ends the
  // test here. The returned profile is a copy: later changes show in the chat map, not in it.
  BotInfo create(std::vector<int64_t> members) {
    auto out = run(state->groups().createGroup("Nhóm đi chơi", std::nullopt, std::move(members)));
    return out->get();
  }
  // Returns a pointer to the row itself, or null when the chat has no row. Look the row up again
  // after each step, since a change to the list can leave an earlier pointer dangling.
  const ChatSummary* rowOf(int64_t chat) const {
    for (const ChatSummary& row : state->chatsState().chats()) {
      if (row.info.id == chat) return &row;
    }
    return nullptr;
  }
  // An empty result has two causes: the group is not in the chat map, or the account is not among
  // its members. A test that expects no role has to check separately that the group is still
  // there.
  std::optional<std::string> roleOf(int64_t chat, int64_t account) const {
    const BotInfo* group = state->chatsState().bots().find(chat);
    if (!group) return std::nullopt;
    for (const Member& member : group->members) {
      if (member.id == account) return member.role;
    }
    return std::nullopt;
  }
  // Group chats have negative ids below -kGroupChatBase, while the server's paths take the plain
  // group number. For chat -kGroupChatBase - 1 the sum is -1, which gives "/api/v1/groups/1".
  std::string groupPath(int64_t chat) const { return "/api/v1/groups/" + std::to_string(-(chat + kGroupChatBase)); }

  int64_t bob = 0;
  int64_t carol = 0;
};

// ---- Creating and changing ---------------------------------------------------------------------------

TEST_F(AppStateGroupsTest, ANewGroupIsOnTopWithAnEmptyCompleteHistory) {
  // Bob's row is there first, so that the new group has something to be placed above; in an empty
  // list the check of front() would prove nothing about order.
  BotInfo other;
  other.id = bob;
  state->chatsState().setChats({ChatSummary{.info = other, .lastMessage = messageIn(bob, 5)}});
  BotInfo group = create({bob});

  ASSERT_TRUE(isGroupChat(group.id));
  ASSERT_FALSE(state->chatsState().chats().empty());
  EXPECT_EQ(state->chatsState().chats().front().info.id, group.id);
  EXPECT_EQ(state->chatsState().chats().front().read, ReadState{});
  EXPECT_EQ(state->chatsState().chats().size(), 2u);
  // A present but empty history differs from a missing one: present, together with hasNoOlder,
  // means there is nothing to load. The assertion also guards at(), which needs the key to exist.
  ASSERT_TRUE(state->chatsState().history().contains(group.id));
  EXPECT_TRUE(state->chatsState().history().at(group.id).empty());
  EXPECT_TRUE(state->historyState().hasNoOlder(group.id)) << "opening it fetches nothing older";
  EXPECT_EQ(state->chatsState().bots().find(group.id)->myRole, "owner");
  EXPECT_TRUE(state->chatsState().editedAt(group.id));

  // The body lists just the invited account. Anna is not in it, although she ends up as the owner,
  // and an absent leader leaves the key out instead of sending null.
  std::vector<LoggedRequest> posts = service.requestsTo("POST", "/api/v1/groups");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json()["members"], nlohmann::json::array({bob}));
  EXPECT_FALSE(posts[0].json().contains("leader_id"));
}

// The three changes build on each other: Carol has to be a member before she can become admin, and
// has to be in the group to be removed from it. Reordering the steps would change what the server
// answers.
TEST_F(AppStateGroupsTest, MemberChangesRefreshTheProfileAndKeepTheRow) {
  BotInfo group = create({bob});
  // The row has a message and read marks by now; a refreshed profile keeps them.
  std::vector<ChatSummary> rows = state->chatsState().chats();
  // The new group is on top, so front() is its row. The edit is made on a copy of the list, which
  // setChats then puts back.
  rows.front().lastMessage = messageIn(group.id, 9);
  rows.front().read = ReadState{9, 0, 0};
  state->chatsState().setChats(rows);

  // The change is held as a function so that each request is made when its turn comes, after the
  // one before has finished. No role means that Carol is no longer a member.
  struct Step {
    std::function<async::Task<void>()> change;
    std::optional<std::string> carolsRole;
  };
  const std::vector<Step> steps = {
      {[&] { return state->groups().addMember(group.id, carol); }, "member"},
      {[&] { return state->groups().setRole(group.id, carol, "admin"); }, "admin"},
      {[&] { return state->groups().removeMember(group.id, carol); }, std::nullopt},
  };
  for (const Step& step : steps) {
    runStep(step.change())->get();
    EXPECT_EQ(roleOf(group.id, carol), step.carolsRole);
    ASSERT_NE(rowOf(group.id), nullptr);
    // The profile is held twice, in the row and in the chat map, and a refresh has to reach both.
    // Message and read mark 9 belong to the row alone, so replacing the whole row would lose them.
    EXPECT_EQ(rowOf(group.id)->info, *state->chatsState().bots().find(group.id));
    EXPECT_EQ(rowOf(group.id)->lastMessage->id, 9);
    EXPECT_EQ(rowOf(group.id)->read.readId, 9);
  }
  // The count covers the whole test: three changes make three reads, so creating the group added
  // none on this path.
  EXPECT_EQ(service.requestsTo("GET", groupPath(group.id)).size(), 3u) << "each change reads the group again";
}

TEST_F(AppStateGroupsTest, SettingsSendOnlyWhatIsGivenAndARefusalChangesNothing) {
  BotInfo group = create({bob});
  runStep(state->groups().updateGroup(group.id, true, "dichoi_nhom"))->get();
  EXPECT_TRUE(state->chatsState().bots().find(group.id)->isPublic);
  EXPECT_EQ(state->chatsState().bots().find(group.id)->username, "dichoi_nhom");

  // Without a username the body has to equal {"is_public": false} exactly; a username sent along
  // as null would fail the comparison.
  runStep(state->groups().updateGroup(group.id, false))->get();
  std::vector<LoggedRequest> puts = service.requestsTo("PUT", groupPath(group.id) + "/settings");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].json(), (nlohmann::json{{"is_public", false}}));

  // A copy, not the pointer find() returns: the pointer would show the current profile on both
  // sides of the last comparison.
  const BotInfo before = *state->chatsState().bots().find(group.id);
  // runStep itself does not throw on a refusal; the error is kept in the finished task and comes
  // out of get().
  auto refused = runStep(state->groups().updateGroup(group.id, std::nullopt, "x"));
  EXPECT_THROW(refused->get(), ApiException);
  auto unknown = runStep(state->groups().addMember(group.id, 987654));
  EXPECT_THROW(unknown->get(), ApiException);
  EXPECT_EQ(*state->chatsState().bots().find(group.id), before);
}

TEST_F(AppStateGroupsTest, JoiningByInvitePutsTheGroupOnTopAndFindingDoesNotChangeTheState) {
  // Bob's group, which Anna joins by its invite link.
  DevService::Account bobs = service.createAccount("bob2", "Bob");
  // The group is made directly at the service with Bob's token, past the state under test, so
  // Anna's chat map knows nothing of it before she joins.
  nlohmann::json made =
      service.call("POST", "/api/v1/groups", {{"title", "Của Bob"}, {"members", nlohmann::json::array()}},
                   {{"Authorization", "Bearer " + bobs.token}})
          .json();
  const std::string invite = made["group"]["invite_link"].get<std::string>();
  const int64_t chat = made["group"]["id"].get<int64_t>();

  // The preview is just handed to the caller. Were it stored as well, the chat map would list a
  // group that Anna has not joined.
  GroupPreview preview = run(state->groups().findGroup(invite))->get();
  EXPECT_EQ(preview.title, "Của Bob");
  EXPECT_FALSE(state->chatsState().bots().containsKey(chat));

  BotInfo joined = run(state->groups().joinGroup(invite, ""))->get();
  EXPECT_EQ(joined.id, chat);
  EXPECT_EQ(joined.myRole, "member");
  EXPECT_EQ(state->chatsState().chats().front().info.id, chat);
  // The second join has to succeed too, as get() would rethrow a refusal, and it has to reuse the
  // existing row.
  auto again = run(state->groups().joinGroup(invite, ""));
  again->get();
  EXPECT_EQ(state->chatsState().chats().size(), 1u) << "one row however often it is joined";
}

// ---- Leaving and removals --------------------------------------------------------------------------

TEST_F(AppStateGroupsTest, LeavingFromHereIsQuietAndForgetsTheChat) {
  BotInfo group = create({bob});
  // The pins state hears of the group before it is left, and the check of pinBars below then asks
  // that no bar remains for it.
  state->pins().onPinsEvent(Json{{"type", "pins"}, {"bot_id", group.id}, {"total", 0}, {"pins", Json::array()}});
  runStep(state->groups().leaveGroup(group.id))->get();

  ASSERT_TRUE(state->groups().chatGone());
  // The values are the chat id, whether it is a group, the reason and whether it is quiet. Quiet
  // makes notice() empty, because the user asked for this herself.
  EXPECT_EQ(*state->groups().chatGone(), (ChatGone{group.id, true, "left", true}));
  EXPECT_EQ(state->groups().chatGone()->notice(), std::nullopt);
  EXPECT_EQ(rowOf(group.id), nullptr);
  EXPECT_FALSE(state->chatsState().bots().containsKey(group.id));
  EXPECT_FALSE(state->chatsState().history().contains(group.id));
  EXPECT_FALSE(state->pins().pinBars().contains(group.id));
  EXPECT_TRUE(state->groups().isGone(group.id));
  EXPECT_TRUE(state->chatsState().removedAt(group.id));
}

TEST_F(AppStateGroupsTest, ARemovalDuringTheLeaveRequestIsQuietToo) {
  BotInfo group = create({bob});
  // Holding the request keeps the leave unfinished while the server's frame comes in. The wait
  // below makes sure that the request has really reached the service before the frame is played.
  service.holdNext("POST", groupPath(group.id) + "/leave");
  // beginStep starts the task without waiting for its end; runStep would wait for an answer that
  // is being held.
  auto leaving = beginStep(state->groups().leaveGroup(group.id));
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }));
  // The server's own frame overtakes the answer.
  state->groups().onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", group.id}, {"reason", "left"}});
  // Checked before the release, so the quiet mark can come only from the frame meeting a leave
  // still under way, not from the leave's own completion.
  EXPECT_TRUE(state->groups().chatGone()->quiet);
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return leaving->done; }));
  // The answer now arrives for a chat that is already gone, and the leave must still end without
  // an error.
  leaving->get();
}

TEST_F(AppStateGroupsTest, ARefusedLeaveLeavesNoMarkBehind) {
  BotInfo group = create({bob});
  service.failNext("POST", groupPath(group.id) + "/leave", 500);
  auto refused = runStep(state->groups().leaveGroup(group.id));
  EXPECT_THROW(refused->get(), ApiException);
  EXPECT_NE(rowOf(group.id), nullptr);
  EXPECT_FALSE(state->groups().chatGone());

  // An admin removes Anna later: that one is told.
  state->groups().onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", group.id}, {"reason", "removed"}});
  // This shows that the failed leave was cleaned up: had its mark stayed, this later removal would
  // count as Anna's own and be quiet.
  EXPECT_FALSE(state->groups().chatGone()->quiet);
  EXPECT_EQ(state->groups().chatGone()->notice(), "Anh/chị đã bị mời ra khỏi nhóm");
}

TEST_F(AppStateGroupsTest, DeletingAGroupFromHereIsQuietAndForgetsIt) {
  BotInfo group = create({bob});
  runStep(state->groups().deleteGroup(group.id))->get();

  // One request is expected, and the local clean-up matches that of leaving; the reason "deleted"
  // is what sets the two apart.
  ASSERT_EQ(service.requestsTo("DELETE", groupPath(group.id)).size(), 1u);
  ASSERT_TRUE(state->groups().chatGone());
  EXPECT_EQ(*state->groups().chatGone(), (ChatGone{group.id, true, "deleted", true}));
  EXPECT_EQ(rowOf(group.id), nullptr);
  EXPECT_FALSE(state->chatsState().bots().containsKey(group.id));
  EXPECT_FALSE(state->chatsState().history().contains(group.id));
  EXPECT_TRUE(state->chatsState().removedAt(group.id));
}

TEST_F(AppStateGroupsTest, ARefusedDeleteKeepsTheGroupAndLeavesNoMarkBehind) {
  BotInfo group = create({bob});
  // The refusal carries a status and an error body, as a server that denies the right to delete
  // would answer.
  service.failNext("DELETE", groupPath(group.id), 403, {}, Json{{"error", "Chỉ chủ nhóm mới xoá được nhóm."}});
  auto refused = runStep(state->groups().deleteGroup(group.id));
  EXPECT_THROW(refused->get(), ApiException);
  EXPECT_NE(rowOf(group.id), nullptr);
  EXPECT_TRUE(state->chatsState().bots().containsKey(group.id));
  EXPECT_FALSE(state->groups().chatGone());

  // Deleted later by its owner elsewhere: that one is told.
  state->groups().onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", group.id}, {"reason", "deleted"}});
  // An empty notice here would mean that the refused delete had left its mark and silenced
  // somebody else's deletion.
  EXPECT_EQ(state->groups().chatGone()->notice(), "Nhóm đã bị xoá");
}

TEST_F(AppStateGroupsTest, ABlockedBotsRemovalIsQuiet) {
  const int64_t bot = service.createBot("pestbot").id;
  // The block has to be complete before the frame comes, since it is what makes the removal quiet.
  runStep(state->people().block(bot))->get();
  // The frame has no reason, which is kept as an empty string, and a bot's id gives false for the
  // group flag.
  state->groups().onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", bot}});
  EXPECT_EQ(*state->groups().chatGone(), (ChatGone{bot, false, "", true}));
}

TEST_F(AppStateGroupsTest, AGoneChatSeenAgainIsNoLongerGone) {
  BotInfo group = create({bob});
  state->groups().onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", group.id}, {"reason", "removed"}});
  EXPECT_TRUE(state->groups().isGone(group.id));
  // Added back: the server's "group" frame brings the profile and the row again.
  Json frame{{"type", "group"}, {"group", group.toJson()}};
  frame["group"]["id"] = group.id;
  state->groups().onGroupFrame(frame);
  // The group frame alone lifts the gone mark; no request from Anna is involved.
  EXPECT_FALSE(state->groups().isGone(group.id));
  EXPECT_NE(rowOf(group.id), nullptr);
}

TEST_F(AppStateGroupsTest, TheSameRemovalAgainIsToldAgain) {
  BotInfo group = create({bob});
  // Each signal's value is copied into the list, so the first one can still be compared after the
  // second removal has replaced the current one.
  std::vector<std::optional<ChatGone>> told;
  sigc::connection listening = state->groups().chatGoneChanged().connect([&](const auto& gone) { told.push_back(gone); });
  const Json removed{{"type", "group_removed"}, {"bot_id", group.id}, {"reason", "removed"}};
  state->groups().onGroupRemoved(removed);
  // Both removals carry equal values, so a signal that fired only when the value differs would
  // swallow the second. The group coming back in between makes it a new event.
  state->groups().onGroupFrame(Json{{"type", "group"}, {"group", group.toJson()}});
  state->groups().onGroupRemoved(removed);
  // Two entries also show that the group frame itself told the listeners nothing.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], told[1]);
  EXPECT_EQ(told[1]->notice(), "Anh/chị đã bị mời ra khỏi nhóm");
  // The listener holds a reference to the local list, so it is disconnected before that list goes
  // out of scope.
  listening.disconnect();
}

TEST_F(AppStateGroupsTest, SignOutForgetsTheGoneChats) {
  BotInfo group = create({bob});
  state->groups().onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", group.id}, {"reason", "removed"}});
  // Both the last removal and the set of gone chats are cleared, so the next account does not
  // inherit them.
  runStep(state->signOut())->get();
  EXPECT_EQ(state->groups().chatGone(), std::nullopt);
  EXPECT_FALSE(state->groups().isGone(group.id));
}

// Needs no signed-in state: the notice depends on the value's own fields.
TEST(ChatGoneNotice, SaysWhatHappenedUnlessQuiet) {
  struct Case {
    ChatGone gone;
    std::optional<std::string> notice;
  };
  // Quiet wins over every reason listed with it, here "left". A chat that is not a group gets the
  // same text with or without a reason. For a group, "removed" and "left" have texts of their own,
  // and an empty reason reads like "deleted".
  const std::vector<Case> cases = {
      {{1, false, "", false}, "Chat này không còn"},
      {{1, false, "removed", false}, "Chat này không còn"},
      {{-kGroupChatBase - 1, true, "removed", false}, "Anh/chị đã bị mời ra khỏi nhóm"},
      {{-kGroupChatBase - 1, true, "left", false}, "Anh/chị đã rời nhóm"},
      {{-kGroupChatBase - 1, true, "", false}, "Nhóm đã bị xoá"},
      {{-kGroupChatBase - 1, true, "deleted", false}, "Nhóm đã bị xoá"},
      {{-kGroupChatBase - 1, true, "left", true}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.gone.notice(), c.notice) << c.gone.reason;
}

// ---- Bots ----------------------------------------------------------------------------------------------

TEST_F(AppStateGroupsTest, FoundAndSearchedBotsEnterTheChatMap) {
  const int64_t helper = service.createBot("helperbot").id;
  // The name is given with its leading "@" here and without it in the next test; both find the
  // bot.
  BotInfo found = run(state->groups().findBot("@helperbot"))->get();
  EXPECT_EQ(found.id, helper);
  EXPECT_TRUE(state->chatsState().bots().containsKey(helper));

  // Taken out again, because otherwise the entry left by findBot would satisfy the check after the
  // search.
  state->chatsState().bots().remove(helper);
  std::vector<BotInfo> searched = run(state->groups().searchBots("helper"))->get();
  ASSERT_FALSE(searched.empty());
  EXPECT_TRUE(state->chatsState().bots().containsKey(helper));
}

TEST_F(AppStateGroupsTest, ARenamedBotIsStoredAndTold) {
  const int64_t helper = service.createBot("helperbot").id;
  BotInfo renamed = run(state->groups().findBot("helperbot"))->get();
  renamed.storedName = "Trợ lý";
  int heard = 0;
  // Connected after findBot, so that the count holds just what botRenamed tells: one signal for
  // one rename.
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
  state->groups().botRenamed(renamed);
  EXPECT_EQ(state->chatsState().bots().find(helper)->name(), "Trợ lý");
  EXPECT_EQ(heard, 1);
  listening.disconnect();
}

TEST_F(AppStateGroupsTest, SearchesAndTheUsageReportComeFromTheServer) {
  BotInfo group = create({bob});
  // The group gets a public username first; the search text "nhom_di" is the beginning of it.
  runStep(state->groups().updateGroup(group.id, true, "nhom_di_choi"))->get();
  std::vector<GroupPreview> groups = run(state->groups().searchGroups("nhom_di"))->get();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].id, group.id);

  std::vector<Member> accounts = run(state->groups().searchAccounts("carol"))->get();
  ASSERT_FALSE(accounts.empty());
  EXPECT_EQ(accounts[0].id, carol);

  const int64_t helper = service.createBot("helperbot").id;
  // One message from Anna to the bot, sent directly to the service, gives the report some usage to
  // show.
  service.call("POST", "/api/v1/chats/" + std::to_string(helper) + "/messages", Json{{"text", "chào"}},
               {{"Authorization", "Bearer " + anna.token}});
  UsageReport report = run(state->groups().botUsage(helper))->get();
  ASSERT_TRUE(report.usage);
  EXPECT_EQ(report.usage->provider, "plimo");
}

TEST_F(AppStateGroupsTest, BotMembersAreAskedForAgainOnlyWhenDue) {
  const int64_t alpha = service.createBot("alphabot").id;
  const int64_t beta = service.createBot("betabot").id;
  BotInfo group = create({alpha, beta});
  // Both bots are taken out of the chat map, since a bot found there is not asked for.
  state->chatsState().bots().remove(alpha);
  state->chatsState().bots().remove(beta);
  // Counts from the start of the test, so the numbers expected below are running totals, not
  // requests per step.
  auto asks = [&](const std::string& name) { return service.requestsTo("GET", "/api/v1/bots/" + name).size(); };

  // alphabot is unknown to the server; betabot fails for another reason.
  service.failNext("GET", "/api/v1/bots/alphabot", 404);
  service.failNext("GET", "/api/v1/bots/betabot", 500);
  runStep(state->groups().loadMemberCommands(group.id, false))->get();
  EXPECT_EQ(asks("alphabot"), 1u);
  EXPECT_EQ(asks("betabot"), 1u);

  // betaFails is set just where a request is expected to go out; a failure prepared for a step
  // without one would stay waiting and hit a later step.
  struct Step {
    int waitMs;
    bool opening;
    bool betaFails;
    size_t betaAsks;
  };
  const std::vector<Step> steps = {
      {10000, false, false, 1},  // within 30 s of the failure: not due
      {21000, false, true, 2},   // 31 s after it: asked again, fails again
      {0, true, false, 3},       // the chat is opened: asked at once, found
      {0, true, false, 3},       // in the chat map now
  };
  // Traced in virtual time from the first failure: at 10 s nothing is due and the total stays 1;
  // at 31 s the second request fails and makes 2; opening the chat at that same moment ignores the
  // wait and makes 3; the second opening finds the bot in the map and stays at 3.
  for (const Step& step : steps) {
    clock.advance(Millis(step.waitMs));
    if (step.betaFails) service.failNext("GET", "/api/v1/bots/betabot", 503);
    runStep(state->groups().loadMemberCommands(group.id, step.opening))->get();
    EXPECT_EQ(asks("betabot"), step.betaAsks);
  }
  EXPECT_TRUE(state->chatsState().bots().containsKey(beta));
  // More than 30 s and two openings have passed, yet the total is still 1: a 404 is final, while
  // the 500 and 503 of the other bot were tried again.
  EXPECT_EQ(asks("alphabot"), 1u) << "a bot the server does not know is never asked again";
}

}  // namespace
}  // namespace plimo::testing
