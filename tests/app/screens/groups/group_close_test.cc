// The group info and own-bots screens closed in the middle of what the user asked (the double holds
// an answer): adding several members goes on to the last one, a role change from a member's menu and
// a bot's delete end at the service and in the state, and the menu entry that asked is not destroyed
// inside its own click. A failed new token under another page closes its waiting dialog once that
// page goes.

#include <gtest/gtest.h>

#include "app/controls/app_text_field.h"
#include "app/records/chat_id.h"
#include "app/screens/bots/my_bots_screen.h"
#include "app/screens/groups/group_info_screen.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "toolkit/page_route.h"
#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

// Closes a group or own-bots screen while the double holds the answer to a request that the screen
// started, then checks that the work still ends at the service and in the state. Each test sets
// its hold before the click that sends the request, waits until the request is held, changes the
// navigation and only then releases the answer. Results are read from the service or the state,
// since the screen that asked may be gone by then. The second fixture class does the same for bots
// and their tokens.
class GroupCloseTest : public GroupScreensTest {
 protected:
  GroupInfoScreen* open(int64_t chat) {
    openGroupInfo(*homePage, *state, chat);
    settle();
    return top<GroupInfoScreen>();
  }
  GroupInfoScreen* screen() { return top<GroupInfoScreen>(); }
  // Turns a chat id back into the group's own id. Group chats have negative ids, -(kGroupChatBase
  // + id), so group 7 is found as -chat - kGroupChatBase = 7.
  std::string groupPath(int64_t chat) { return "/api/v1/groups/" + std::to_string(-chat - kGroupChatBase); }
  void closeScreen() {
    navigator->pop();
    settle();
    // screen() looks at the top route only, so this passes once the group screen is no longer on
    // top.
    ASSERT_TRUE(waitFor([&] { return screen() == nullptr; }));
  }
  // Reads the app's state, not the service. A chat that the state does not know counts as having
  // no such member, which lets a waiting test go on polling.
  bool hasMember(int64_t chat, int64_t id) {
    const BotInfo* group = state->chatsState().bots().find(chat);
    if (group == nullptr) return false;
    for (const Member& m : group->members) {
      if (m.id == id) return true;
    }
    return false;
  }
};

TEST_F(GroupCloseTest, MembersBeingAddedAreAllAddedAfterTheScreenCloses) {
  start();
  const int64_t chat = run(state->groups().createGroup("Của Anna", std::nullopt, {}))->get().id;
  const int64_t an = service.createAccount("an_ng", "An Nguyễn").id;
  const int64_t binh = service.createAccount("binh_tr", "Bình Trần").id;
  ASSERT_NE(open(chat), nullptr);
  click("group-add-member");
  for (const std::string name : {"an_ng", "binh_tr"}) {
    keyed<AppTextField>("member-search")->set_text(name);
    ASSERT_TRUE(waitFor([&] { return has("pick-" + name); })) << name;
    click("pick-" + name);
  }
  // Only the next matching request is held. Set before the click, it catches the first member's
  // POST, while the second one is answered straight away.
  service.holdNext("POST", groupPath(chat) + "/members");
  click("members-add");
  ASSERT_TRUE(waitFor([&] { return service.held().size() == 1; }));
  // At this moment one member is in flight and the other has not been asked for, so the second
  // request can only come from work that outlives the screen.
  closeScreen();
  // The returned 1 says that exactly one answer was waiting at this path.
  EXPECT_EQ(service.releaseAt(groupPath(chat) + "/members"), 1);
  ASSERT_TRUE(waitFor([&] { return service.requestsTo("POST", groupPath(chat) + "/members").size() == 2; }))
      << "the second member is added too";
  ASSERT_TRUE(waitFor([&] { return hasMember(chat, an) && hasMember(chat, binh); }));
}

TEST_F(GroupCloseTest, ARoleChangeFromTheMemberMenuEndsAfterTheScreenCloses) {
  start();
  const int64_t helper = service.createBot("helper", "quiet").id;
  const int64_t chat = run(state->groups().createGroup("Của Anna", std::nullopt, {helper}))->get().id;
  ASSERT_NE(open(chat), nullptr);
  const std::string rolePath = groupPath(chat) + "/members/" + std::to_string(helper) + "/role";
  service.holdNext("POST", rolePath);
  click("member-menu-helper");
  click("make-leader-helper");
  ASSERT_TRUE(waitFor([&] { return service.held().size() == 1; }));
  // The screen counts as busy for as long as the role request is unanswered, which shows that the
  // closing really falls in the middle of it.
  EXPECT_TRUE(screen()->busy());
  closeScreen();
  EXPECT_EQ(service.releaseAt(rolePath), 1);
  ASSERT_TRUE(waitFor([&] {
    const BotInfo* group = state->chatsState().bots().find(chat);
    if (group == nullptr) return false;
    for (const Member& m : group->members) {
      // Finding the member decides the result at once. A missing group or member gives false, so
      // the wait continues until the state has caught up.
      if (m.id == helper) return m.role == "leader";
    }
    return false;
  })) << "the state reads the group back with the new role";
  // Closing the screen must not send the change a second time.
  EXPECT_EQ(service.requestsTo("POST", rolePath).size(), 1u);
}

class MyBotsCloseTest : public GroupScreensTest {
 protected:
  int64_t makeBot(const std::string& username) {
    // Posts straight to the double, so the bot exists before the screen loads its list.
    Answer made = service.call("POST", "/api/v1/mybots", Json{{"username", username}, {"name", "Demo"}},
                               {{"Authorization", auth(anna)}});
    EXPECT_EQ(made.status, 200u) << made.body;
    return made.json()["bot"]["id"].get<int64_t>();
  }
  void open() {
    openMyBots(*homePage, *state);
    settle();
    // The loading mark is also absent when the screen never opened, so the screen itself is
    // checked as well.
    ASSERT_TRUE(waitFor([&] { return !has("mybots-loading") && top<MyBotsScreen>() != nullptr; }));
  }
  size_t botsOnServer() {
    return service.call("GET", "/api/v1/mybots", nullptr, {{"Authorization", auth(anna)}}).json()["bots"].size();
  }
};

TEST_F(MyBotsCloseTest, ADeleteEndsAfterTheScreenCloses) {
  start();
  const int64_t bot = makeBot("demo2_bot");
  open();
  const std::string path = "/api/v1/mybots/" + std::to_string(bot);
  service.holdNext("DELETE", path);
  click("delete-demo2_bot");
  click("confirm-ok");
  ASSERT_TRUE(waitFor([&] { return service.held().size() == 1; }));
  // The delete is already confirmed and under way, so leaving now takes nothing back.
  navigator->pop();
  settle();
  ASSERT_TRUE(waitFor([&] { return top<MyBotsScreen>() == nullptr; }));
  EXPECT_EQ(service.releaseAt(path), 1);
  ASSERT_TRUE(waitFor([&] { return botsOnServer() == 0; }));
  // The state heard of it: the bot's chat is gone, quietly.
  ASSERT_TRUE(waitFor([&] { return state->groups().chatGone().has_value() && state->groups().chatGone()->chatId == bot; }));
  // quiet separates a removal the user asked for here from one that needs telling.
  EXPECT_TRUE(state->groups().chatGone()->quiet);
}

TEST_F(MyBotsCloseTest, AFailedNewTokenUnderAnotherPageClosesItsDialogOnceThatPageGoes) {
  start();
  const int64_t bot = makeBot("demo2_bot");
  open();
  // The rule first holds the request, which keeps the waiting dialog open, and answers with the
  // refusal only when released.
  Rule refusal{.method = "POST", .path = "/api/v1/mybots/" + std::to_string(bot) + "/token", .hold = true, .status = 403};
  refusal.body = Json{{"error", "Không phải bot của anh/chị."}};
  service.addRule(refusal);
  click("rotate-demo2_bot");
  click("confirm-ok");
  ASSERT_TRUE(waitFor([&] { return service.held().size() == 1; }));
  ASSERT_TRUE(has("token-wait"));
  // Covers the waiting dialog, so that it is not the top route when the failure arrives.
  navigator->push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("over"), /*swipeBack=*/false));
  settle();
  service.release();
  ASSERT_TRUE(waitFor([&] { return service.held().empty(); }));
  // Gives the failure time to be handled while the other page still lies on top.
  frames(std::chrono::milliseconds(500));
  // Uncovers the dialog. It has to go by itself now, as nothing in the test presses a button to
  // close it.
  navigator->pop();
  settle();
  ASSERT_TRUE(waitFor([&] { return !has("token-wait"); })) << "the waiting dialog went with the failure";
}

}  // namespace
}  // namespace plimo::testing
