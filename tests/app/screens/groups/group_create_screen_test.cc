// The group creation screen in a real window over a real state against the service double: every way
// out with and without unsaved input, the title rule, the lead bot choice and the creation request.

#include "app/screens/groups/group_create_screen.h"
#include "app/state/chats/chats_state.h"

#include <gtest/gtest.h>

#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

// Opens the group creation screen over a signed-in state, fills it in through its own fields and
// leaves it by each way out, or creates the group and checks the request the double received.
// open() stores the screen it finds on top, and the other helpers act on that pointer, so it comes
// first in a test that uses them. The callback given at opening collects finished groups, which is
// how a test learns that a creation has ended.
class GroupCreateTest : public GroupScreensTest {
 protected:
  GroupCreateScreen* open() {
    openGroupCreate(*homePage, *state, [this](const BotInfo& group) { created.push_back(group); });
    settle();
    // Replaced at each opening. After the screen closes the old pointer dangles, so tests ask
    // onTop() whether it is still there.
    screen = top<GroupCreateScreen>();
    return screen;
  }
  bool onTop() { return top<GroupCreateScreen>() != nullptr; }
  void pickFound(const std::string& username) {
    screen->picker().field().set_text(username);
    // The match appears only after the search has been answered, so the press has to wait for its
    // row.
    ASSERT_TRUE(waitFor([&] { return has("pick-" + username); })) << username;
    click("pick-" + username);
  }
  void mouseBack() {
    Gtk::Widget& list = *screen;
    int x = 0, y = 0;
    // Aims at the middle of the screen, 30 pixels above its lower edge. The pointer needs window
    // coordinates, hence the translation.
    list.translate_coordinates(window, list.get_allocated_width() / 2, list.get_allocated_height() - 30, x, y);
    pointerTo(x, y);
    idle();
    // Button 8 is the usual number of a mouse's Back button.
    pointerButton(true, 8);
    pointerButton(false, 8);
    idle();
    settle();
  }
  void touchBack() {
    // start() returns false when the screen does not take the drag, and update() and end() may
    // then not follow. A drag that is taken covers 70 percent of the width.
    if (screen->backDrag().start()) {
      screen->backDrag().update(screen->get_allocated_width() * 0.7);
      screen->backDrag().end(0);
    }
    idle();
    settle();
  }
  // Counts refused requests too, since the double notes each one it receives.
  size_t creations() { return service.requestsTo("POST", "/api/v1/groups").size(); }

  GroupCreateScreen* screen = nullptr;
  std::vector<BotInfo> created;
};

// Shown as a page, the screen's leading button goes back; it says so in the interface's language,
// to the eye and to a screen reader.
TEST_F(GroupCreateTest, AsAPageTheBackButtonIsNamedInVietnamese) {
  start();
  navigator->push(std::make_unique<toolkit::PageRoute>(std::make_unique<GroupCreateScreen>(*state, /*asPanel=*/false,
                                                                                          [](const BotInfo&) {})));
  settle();
  auto* back = keyed<Gtk::Button>("group-create-close");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back->get_tooltip_text()), "Quay lại");
  EXPECT_EQ(std::string(back->get_accessible()->get_name()), "Quay lại");
}

TEST_F(GroupCreateTest, EveryWayOutLeavesAtOnceWhenCleanAndAsksWhenDirty) {
  start();
  struct Way {
    const char* name;
    std::function<void()> take;
  };
  // The lambdas read screen when they are called, not when the table is built, so they work on the
  // screen of the latest open().
  const std::vector<Way> ways{
      {"close button", [&] { click("group-create-close"); }},
      {"Escape", [&] {
         pressEscape();
         idle();
         settle();
       }},
      {"refused pop", [&] {
         navigator->maybePop();
         idle();
         settle();
       }},
      {"touch drag", [&] { touchBack(); }},
      {"mouse Back", [&] { mouseBack(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Clean: out at once, no question (the touch drag is then left to the route's own swipe back).
    ASSERT_NE(open(), nullptr);
    // A clean screen does not take the drag itself, so the route's own way back is used in its
    // place.
    if (std::string(way.name) == "touch drag") {
      EXPECT_FALSE(screen->backDrag().start());
      navigator->maybePop();
      settle();
    } else {
      way.take();
    }
    EXPECT_FALSE(has("confirm-dialog"));
    EXPECT_FALSE(onTop());

    // Dirty: "Tiếp tục" keeps everything, "Bỏ" leaves.
    ASSERT_NE(open(), nullptr);
    screen->titleField().set_text("Nhóm A");
    idle();
    way.take();
    ASSERT_TRUE(has("confirm-dialog"));
    EXPECT_EQ(keyed<Gtk::Button>("confirm-cancel")->get_label(), "Tiếp tục");
    click("confirm-cancel");
    ASSERT_TRUE(onTop());
    EXPECT_EQ(screen->titleField().get_text(), "Nhóm A");
    // The same way out is taken a second time, which also shows that a cancelled question can be
    // asked again.
    way.take();
    ASSERT_TRUE(has("confirm-dialog"));
    click("confirm-ok");
    EXPECT_FALSE(onTop());
    // Only the home page is left, so neither the clean nor the edited round leaves a route behind
    // for the next way.
    EXPECT_EQ(navigator->depth(), 1u);
  }
  EXPECT_EQ(creations(), 0u);
}

TEST_F(GroupCreateTest, ATitleOfSpacesAsksOnTheWayOutButCannotCreate) {
  start();
  ASSERT_NE(open(), nullptr);
  screen->titleField().set_text("   ");
  idle();
  // The question on leaving looks at the raw text, while creating needs a name after trimming.
  // Three spaces are thus an edit but not a title.
  EXPECT_TRUE(screen->dirty());
  click("group-create");
  EXPECT_EQ(notice(), "Nhóm cần có tên.");
  // The notice comes from the screen's own check, before any request is made.
  EXPECT_EQ(creations(), 0u);
  click("group-create-close");
  EXPECT_TRUE(has("confirm-dialog"));
  click("confirm-ok");
  EXPECT_FALSE(onTop());
}

TEST_F(GroupCreateTest, TheTitleStopsAtSixtyFourCharacters) {
  start();
  ASSERT_NE(open(), nullptr);
  screen->titleField().grab_focus();
  const std::string long_(70, 'a');
  paste(screen->titleField(), long_, [&] { return !screen->titleField().get_text().empty(); });
  idle();
  // The pasted letter is one byte and one rune, so size() compares fairly with a limit in runes.
  // Of the 70 letters at most the limit may stay.
  EXPECT_LE(screen->titleField().get_text().size(), kGroupTitleRunes);
}

TEST_F(GroupCreateTest, RemovingTheLeadBotsChipResetsTheChoiceAndCreatingSendsPickOrder) {
  start();
  const int64_t minh = service.createAccount("minh_tran", "Minh Trần").id;
  const int64_t helper = service.createBot("helper_bot", "quiet").id;
  const int64_t other = service.createBot("other_bot", "quiet").id;
  ASSERT_NE(open(), nullptr);
  // The lead bot choice needs at least one picked bot, and nobody is picked yet.
  EXPECT_FALSE(has("group-leader"));
  screen->titleField().set_text("Nhóm mới");
  pickFound("helper_bot");
  pickFound("minh_tran");
  pickFound("other_bot");
  ASSERT_TRUE(has("group-leader"));
  auto* leaders = keyed<Gtk::ComboBoxText>("group-leader");
  EXPECT_EQ(leaders->get_active_text(), "Không có");
  // Entry 0 is "Không có" and the bots follow in the order picked. The person between them is left
  // out, so helper_bot is entry 1 and other_bot entry 2.
  leaders->set_active(2);
  idle();
  EXPECT_EQ(screen->leader(), other);
  picture("group_create_dark");
  theme.controller.choose(AppTheme::light);
  settle();
  picture("group_create_light");
  theme.controller.choose(AppTheme::dark);

  click("chip-remove-other_bot");
  // The chosen lead must be among the picked members, so removing its chip falls back to no lead
  // instead of moving on to another bot.
  EXPECT_EQ(screen->leader(), std::nullopt);
  EXPECT_EQ(leaders->get_active_text(), "Không có");
  // Without a bot picked the lead bot section goes.
  click("chip-remove-helper_bot");
  EXPECT_FALSE(has("group-leader"));
  pickFound("helper_bot");
  pickFound("other_bot");
  // The section was rebuilt after it had gone, so the box is looked up again and the earlier
  // leaders pointer is not used.
  keyed<Gtk::ComboBoxText>("group-leader")->set_active(1);
  idle();
  EXPECT_EQ(screen->leader(), helper);

  click("group-create");
  ASSERT_TRUE(waitFor([&] { return !created.empty(); }));
  settle();
  // Picking order after the removals: Minh, then the bots picked again.
  EXPECT_EQ(state->chatsState().bots().find(created[0].id)->members.size(), 4u);
  const auto posts = service.requestsTo("POST", "/api/v1/groups");
  ASSERT_EQ(posts.size(), 1u);
  // The whole body is compared, so an extra field would fail too. minh was never removed and keeps
  // the first place; helper and other were picked again and come after.
  EXPECT_EQ(posts[0].json(),
            (nlohmann::json{{"title", "Nhóm mới"}, {"members", {minh, helper, other}}, {"leader_id", helper}}));
  EXPECT_FALSE(onTop());
  // The new group stands first in the chat list without a reload by the test.
  EXPECT_EQ(state->chatsState().chats().front().info.id, created[0].id);
}

TEST_F(GroupCreateTest, ARefusedCreationKeepsEverythingAndNoMembersSendsNoLeader) {
  start();
  ASSERT_NE(open(), nullptr);
  screen->titleField().set_text("Nhóm trống");
  // Applies to the next creation only: the first press is refused, and the second goes through
  // with the same input.
  service.failNext("POST", "/api/v1/groups", 429, {}, {{"error", "Tạo nhóm quá nhanh."}, {"code", "slow_down"}});
  click("group-create");
  ASSERT_TRUE(waitFor([&] { return notice() == "Tạo nhóm quá nhanh."; })) << notice();
  // The second press has to wait until the refused request has let go of the screen.
  ASSERT_TRUE(waitFor([&] { return !screen->busy(); }));
  EXPECT_TRUE(onTop());
  EXPECT_EQ(screen->titleField().get_text(), "Nhóm trống");
  click("group-create");
  ASSERT_TRUE(waitFor([&] { return !created.empty(); }));
  const auto posts = service.requestsTo("POST", "/api/v1/groups");
  ASSERT_EQ(posts.size(), 2u);
  // Compared as a whole, so the members must be an empty array, not absent, and a leader_id of any
  // kind would fail.
  EXPECT_EQ(posts[1].json(), (nlohmann::json{{"title", "Nhóm trống"}, {"members", nlohmann::json::array()}}));
}

}  // namespace
}  // namespace plimo::testing
