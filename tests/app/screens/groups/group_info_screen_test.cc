// The group info screen in a real window over a real state against the service double: what each own
// role is offered, adding members (stopping at the first refusal), leaving, being removed while the
// add dialog is open, the busy runner's failures, and the public and links section.

#include "app/screens/groups/group_info_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/controls/app_text_field.h"
#include "app/records/chat_id.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/groups/groups_state.h"
#include "app/state/people/people_state.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/app/screens/groups/group_screens_fixture.h"
#include "tests/app/screens/other_areas.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Drives the group info page from outside and checks it against three witnesses: the widgets found
// by key, the chat map in the state, and the requests logged by the service double. Anna is the
// signed-in user, and Minh is a second account whose direct service calls stand for things that
// happen elsewhere. A test first seeds a group, either written straight into the chat map or
// created through the service, then opens the page, acts on it and waits for the effect. Live
// frames and answers arrive asynchronously, so checks on them go through a wait or a settle first.
class GroupInfoTest : public GroupScreensTest {
 protected:
  // Settles before looking at the top page, so the cast sees the pushed screen rather than the
  // home page. The result is null when the top page is of another type, which is why callers
  // assert on it. Each call overwrites `info`, and later lines go through that pointer because an
  // open dialog would make `screen()` answer null.
  GroupInfoScreen* open(int64_t chat) {
    openGroupInfo(*homePage, *state, chat);
    settle();
    info = top<GroupInfoScreen>();
    return info;
  }
  GroupInfoScreen* screen() { return top<GroupInfoScreen>(); }
  // Undoes the mapping chat = -kGroupChatBase - group. For chat -kGroupChatBase - 77, negating
  // gives kGroupChatBase + 77, and subtracting the base leaves 77. Service paths take this
  // positive number, while the state and the screen work with the negative chat id.
  static int64_t groupIdOf(int64_t chat) { return -chat - kGroupChatBase; }
  std::string groupPath(int64_t chat) { return "/api/v1/groups/" + std::to_string(groupIdOf(chat)); }
  // A group of Minh's with Anna in it at `role` ("member" when empty); its chat id.
  int64_t minhsGroup(const std::string& role, std::vector<int64_t> more = {}) {
    // A zero id means the account has not been made yet. Creating it once lets a test call this
    // helper repeatedly, with all the groups belonging to the same Minh.
    if (minh.id == 0) minh = service.createAccount("minh", "Minh Trần");
    std::vector<int64_t> members{anna.id};
    members.insert(members.end(), more.begin(), more.end());
    Json made = service.call("POST", "/api/v1/groups", {{"title", "Nhóm của Minh"}, {"members", members}},
                             {{"Authorization", auth(minh)}})
                    .json();
    const int64_t chat = made["group"]["id"].get<int64_t>();
    // A newly added member already has the role "member", so a second request is needed for other
    // roles alone. It carries Minh's token, since he owns the group. The state is not refreshed
    // here: a test that needs the role in place when the page opens runs `refreshGroup` first.
    if (!role.empty() && role != "member") {
      service.call("POST", groupPath(chat) + "/members/" + std::to_string(anna.id) + "/role", {{"role", role}},
                   {{"Authorization", auth(minh)}});
    }
    return chat;
  }
  // Probes for one key per possible item and returns the prefixes found, in the order of this list
  // and not in the order on screen. Expected lists therefore have to be written in the same order,
  // for example make-admin, remove, report, block.
  std::vector<std::string> menuItems(const std::string& username) {
    std::vector<std::string> shownItems;
    for (const char* prefix : {"make-leader-", "make-admin-", "make-member-", "remove-", "report-", "block-"}) {
      if (has(prefix + username)) shownItems.emplace_back(prefix);
    }
    return shownItems;
  }
  std::string roleLine(const std::string& username) {
    auto* label = keyed<Gtk::Label>("member-role-" + username);
    return label != nullptr ? std::string(label->get_text()) : "<none>";
  }
  DevService::Account minh;
  // The screen last opened (the top page may be one of its dialogs).
  GroupInfoScreen* info = nullptr;
};

// ---- What each own role is offered -----------------------------------------------------------------------

TEST_F(GroupInfoTest, EachOwnRoleSeesItsControlsAndMemberMenus) {
  start();
  const int64_t self = anna.id;
  using Items = std::vector<std::string>;
  const Items managing{"remove-", "report-", "block-"};
  struct Case {
    std::string role;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    // Per other member: its username and the menu items it offers.
    std::vector<std::pair<std::string, Items>> menus;
  };
  const Items onlySafety{"report-", "block-"};
  const std::vector<std::string> all{"group-add-member", "group-delete", "group-leave", "group-public",
                                     "group-invite-row", "group-id-row", "group-avatar-edit", "group-avatar"};
  // Fills in the absent keys as everything in `all` that a case does not list as present, so each
  // control is checked one way or the other. For "leader", three of the eight keys are present,
  // and the other five, among them group-add-member and group-delete, must be missing.
  auto without = [&](std::vector<std::string> present) {
    std::vector<std::string> absent;
    for (const std::string& key : all) {
      if (std::find(present.begin(), present.end(), key) == present.end()) absent.push_back(key);
    }
    return absent;
  };
  // What a manager may do depends on the target as well: a person who is a member can become
  // admin, a bot that is a member can become leader, and an admin or a leader can go back to
  // member. The owner's row offers no role change and no removal, even to an admin.
  const std::vector<std::pair<std::string, Items>> managerMenus{
      {"boss", onlySafety},
      {"lan", {"make-admin-", "remove-", "report-", "block-"}},
      {"huong", {"make-member-", "remove-", "report-", "block-"}},
      {"helper", {"make-leader-", "remove-", "report-", "block-"}},
      {"lead", {"make-member-", "remove-", "report-", "block-"}},
  };
  const std::vector<std::pair<std::string, Items>> plainMenus{
      {"boss", onlySafety}, {"lan", onlySafety}, {"huong", onlySafety}, {"helper", onlySafety}, {"lead", onlySafety}};
  // The empty `absent` lists are placeholders that the loop fills through `without`. The last
  // case, with an empty own role, differs from "member" by lacking the id row; Anna's entry in the
  // member list still says "member" there.
  std::vector<Case> cases{
      {"owner", {"group-add-member", "group-delete", "group-public", "group-invite-row", "group-id-row", "group-avatar-edit"}, {}, managerMenus},
      {"admin", {"group-add-member", "group-leave", "group-public", "group-invite-row", "group-id-row", "group-avatar"}, {}, managerMenus},
      {"leader", {"group-leave", "group-id-row", "group-avatar"}, {}, plainMenus},
      {"member", {"group-leave", "group-id-row", "group-avatar"}, {}, plainMenus},
      {"", {"group-leave", "group-avatar"}, {}, plainMenus},
  };
  // Each case decrements this before use, so the five groups get ids from -kGroupChatBase - 501
  // down to - 505 and no case reads a group left in the map by an earlier one.
  int64_t chat = -kGroupChatBase - 500;
  for (Case& c : cases) {
    SCOPED_TRACE("own role \"" + c.role + "\"");
    c.absent = without(c.present);
    BotInfo group{.avatar = "", .id = --chat, .storedName = "Nhóm thử", .isGroup = true};
    group.myRole = c.role;
    group.inviteLink = "https://plimo.chat/join/abc";
    group.link = "https://plimo.chat/g/nhom_thu";
    group.username = "nhom_thu";
    group.members = {
        Member{.id = self, .username = "anna", .name = "Anna", .role = c.role.empty() ? "member" : c.role},
        Member{.id = 9001, .username = "boss", .name = "Chủ", .role = "owner"},
        Member{.id = 9002, .username = "lan", .name = "Lan", .role = "member"},
        Member{.id = 9003, .username = "huong", .name = "Hương", .role = "admin"},
        Member{.id = 9004, .username = "helper", .name = "Helper", .isBot = true, .role = "member"},
        Member{.id = 9005, .username = "lead", .name = "Lead", .isBot = true, .role = "leader"},
    };
    // When Anna is the owner, the list must not hold a second one. Index 1 is "boss", because
    // Anna's own entry comes first; the menu loop below skips "boss" in this case for the same
    // reason.
    if (c.role == "owner") group.members.erase(group.members.begin() + 1);
    // The profile goes straight into the chat map, so the page can draw it without a load, and the
    // role and links are exactly those of the case.
    state->chatsState().bots().set(group);
    ASSERT_NE(open(group.id), nullptr);
    for (const std::string& key : c.present) EXPECT_TRUE(has(key)) << key;
    for (const std::string& key : c.absent) EXPECT_FALSE(has(key)) << key;
    // The plain link row stands in for the invite and public rows: it appears exactly when the
    // role lacks the manage power. The group is given both an invite link and a public link, so a
    // missing row is down to the role and not to missing data.
    EXPECT_EQ(has("group-link-row"), !groupPowers(c.role).manage);
    EXPECT_FALSE(has("member-menu-anna")) << "the own row has no menu";
    for (const auto& [username, items] : c.menus) {
      if (c.role == "owner" && username == "boss") continue;
      SCOPED_TRACE(username);
      click("member-menu-" + username);
      EXPECT_EQ(menuItems(username), items);
      // The menu has to be gone before the next pass, since a tap made while one is open merely
      // ends it and the next member's menu would not appear.
      info->guard().closeAll();
      settle();
    }
    if (c.role == "owner" || c.role == "member") {
      picture("group_info_" + c.role + "_dark");
      theme.controller.choose(AppTheme::light);
      settle();
      picture("group_info_" + c.role + "_light");
      // Puts the dark palette back, because the next case takes its dark picture without choosing
      // a theme.
      theme.controller.choose(AppTheme::dark);
    }
    navigator->pop();
    settle();
  }
}

TEST_F(GroupInfoTest, RowsShowRoleTextsAndTheCountFollowsTheList) {
  start();
  // No members are set, not even the own one, to show that the count comes from the list and that
  // an empty list gets a line of its own.
  BotInfo group{.id = -kGroupChatBase - 77, .storedName = "Trống", .isGroup = true, .myRole = "owner"};
  state->chatsState().bots().set(group);
  ASSERT_NE(open(group.id), nullptr);
  std::vector<std::string> texts;
  // Collects the text of each shown label by descending through containers. It is a std::function
  // because the lambda has to call itself by name.
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w); label != nullptr && shown(label)) texts.push_back(label->get_text());
    if (auto* box = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : box->get_children()) walk(*child);
    }
  };
  walk(*screen());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "0 thành viên"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Chưa có thành viên"), texts.end());
  // The row shows the full negative chat id, not the positive number used in service paths.
  EXPECT_EQ(keyed<Gtk::Label>("group-id-text")->get_text(), std::to_string(group.id));
}

// Only the chat map, the groups and the people wake the screen: a bot's typing or another chat's pins
// leave it asleep, while a group frame and a block reach it.
TEST_F(GroupInfoTest, OnlyTheCoreTheGroupsAndThePeopleWakeIt) {
  start();
  const int64_t chat = minhsGroup("member");
  ASSERT_NE(open(chat), nullptr);
  ASSERT_TRUE(waitFor([&] { return has("group-info-title"); }));
  expectAsleepThroughOtherAreas(*state, [&] { return info->wakes(); }, [&] { idle(); });

  // Starts from the group as the service returns it and changes the title alone, so the frame is
  // complete and parses like a real one. It is fed to the event stream by hand; the service itself
  // still holds the old title.
  Json group = service.call("GET", groupPath(chat), {}, {{"Authorization", auth(minh)}}).json()["group"];
  group["title"] = "Nhóm đổi tên";
  state->events().onEvent(Json{{"type", "group"}, {"group", group}});
  ASSERT_TRUE(waitFor([&] {
    auto* title = keyed<Gtk::Label>("group-info-title");
    return title != nullptr && title->get_text() == "Nhóm đổi tên";
  })) << "a group frame renames the open screen";

  // A block belongs to the people state and not to the group, so this shows that the screen
  // listens there too: the mark is appended to the role text of the row already on screen.
  runStep(state->people().block(minh.id));
  EXPECT_TRUE(waitFor([&] { return roleLine("minh") == "@minh · Chủ nhóm · Đã chặn"; })) << roleLine("minh");
}

// While a member menu is open a tap on "Thêm" or on the leave button only ends the menu.
TEST_F(GroupInfoTest, WhileAMemberMenuIsOpenOtherTapsOnlyCloseIt) {
  start();
  const int64_t chat = minhsGroup("admin");
  // Brings Anna's admin role into the state before the page opens; without it the add button might
  // not be there to tap.
  runStep(state->groups().refreshGroup(chat));
  ASSERT_NE(open(chat), nullptr);
  for (const char* tap : {"group-add-member", "group-leave"}) {
    SCOPED_TRACE(tap);
    click("member-menu-minh");
    ASSERT_TRUE(has("report-minh"));
    if (std::string(tap) == "group-add-member") picture("group_info_member_menu");
    // `clicked()` emits the button's signal without a pointer event, so the handler runs even
    // though a menu lies over the page. The checks below then show that neither the member dialog
    // nor the confirmation was opened by it.
    keyed<Gtk::Button>(tap)->clicked();
    idle();
    settle();
    EXPECT_FALSE(has("members-dialog"));
    EXPECT_FALSE(has("confirm-dialog"));
    EXPECT_EQ(info->openDialogs(), 0);
    info->guard().closeAll();
    settle();
  }
}

// A member's menu opens at that member's ⋮ button: under it, right edges in line, whatever the
// window's width.
TEST_F(GroupInfoTest, AMemberMenuOpensUnderItsMoreButton) {
  start();
  const int64_t chat = minhsGroup("admin");
  runStep(state->groups().refreshGroup(chat));
  for (const int width : {600, 720, 1200}) {
    SCOPED_TRACE(width);
    // A GTK resize is a request that is carried out later, so the test waits for the host's
    // allocation to reach the new width before it opens the page and measures.
    window.resize(width, 900);
    ASSERT_TRUE(waitFor([&] { return host->get_allocated_width() == width; }));
    ASSERT_NE(open(chat), nullptr);
    auto* more = keyed<Gtk::Button>("member-menu-minh");
    ASSERT_NE(more, nullptr);
    click("member-menu-minh");
    ASSERT_TRUE(has("report-minh"));
    // Climbs from one item to the nearest ancestor with the "menu" style class, which is the card
    // whose edges are measured. Running out of parents leaves null, and the assertion below
    // catches that.
    Gtk::Widget* card = key("report-minh");
    while (card != nullptr && !card->get_style_context()->has_class("menu")) card = card->get_parent();
    ASSERT_NE(card, nullptr);
    // GTK reports a size of 1 for a widget that has not been laid out, so coordinates are read
    // only after the card has a real width.
    ASSERT_TRUE(waitFor([&] { return card->get_allocated_width() > 1; }));
    int moreX = 0, moreY = 0, cardX = 0, cardY = 0;
    // Both origins are translated into the host's coordinates, as positions relative to two
    // different parents could not be compared.
    ASSERT_TRUE(more->translate_coordinates(*host, 0, 0, moreX, moreY));
    ASSERT_TRUE(card->translate_coordinates(*host, 0, 0, cardX, cardY));
    // The right edges may differ by 8 pixels, and the card's top may lie from 8 above to 16 below
    // the button's bottom edge. With a button at y 100 and 36 high, the bottom is 136 and the card
    // may start anywhere from 128 to 152.
    EXPECT_NEAR(cardX + card->get_allocated_width(), moreX + more->get_allocated_width(), 8)
        << "the menu's right edge lines up with its button's";
    EXPECT_GE(cardY, moreY + more->get_allocated_height() - 8) << "the menu hangs under its button";
    EXPECT_LE(cardY, moreY + more->get_allocated_height() + 16);
    picture("group_info_member_menu_" + std::to_string(width));
    if (width == 600) {
      theme.controller.choose(AppTheme::light);
      settle();
      picture("group_info_member_menu_600_light");
      theme.controller.choose(AppTheme::dark);
      settle();
    }
    info->guard().closeAll();
    settle();
    navigator->pop();
    settle();
  }
}

// A member's more button is one of the screen's flat icon buttons: hovered on the dark palette it
// keeps a dark face, not the toolkit's light button face under its muted dots.
TEST_F(GroupInfoTest, AMembersMoreButtonStaysDarkWhenHoveredOnTheDarkPalette) {
  start();
  const int64_t chat = minhsGroup("admin");
  runStep(state->groups().refreshGroup(chat));
  ASSERT_NE(open(chat), nullptr);
  auto* more = keyed<Gtk::Button>("member-menu-minh");
  ASSERT_NE(more, nullptr);
  // Sets the hover state directly, with no pointer involved. The false argument adds the flag to
  // the widget's current state flags instead of replacing them.
  more->set_state_flags(Gtk::STATE_FLAG_PRELIGHT, false);
  settle();
  const auto picture = snapshot(*more);
  // Reads a pixel near the left edge at half height, so that the button's face is measured and not
  // the dots drawn in its middle.
  const uint32_t face = pixelAt(picture, 3, more->get_allocated_height() / 2);
  const int alpha = int(face >> 24 & 0xff);
  const int brightest = std::max({int(face >> 16 & 0xff), int(face >> 8 & 0xff), int(face & 0xff)});
  // The brightest channel is weighted by alpha, so a faint light overlay still counts as dark.
  // White at alpha 26 gives 26 * 255 / 255 = 26, below the limit of 64, while an opaque face of
  // 240 gives 240 and fails.
  EXPECT_LT(alpha * brightest / 255, 0x40) << std::hex << face;
}

// ---- Loading -------------------------------------------------------------------------------------------

TEST_F(GroupInfoTest, AGroupTheStateLacksIsLoadedAndAFailedLoadOffersTryAgain) {
  start();
  const int64_t chat = minhsGroup("member");
  // Whatever the live frames taught the state is forgotten: the screen has to ask.
  settle();
  state->chatsState().bots().remove(chat);
  // The failure applies to one request, so the first load gets the 503 and the retry below reaches
  // the real group. The page has to show the error text sent with it.
  service.failNext("GET", groupPath(chat), 503, {}, {{"error", "Máy chủ đang bận."}, {"code", "busy"}});
  ASSERT_NE(open(chat), nullptr);
  ASSERT_TRUE(waitFor([&] { return has("group-info-retry"); }));
  EXPECT_EQ(keyed<Gtk::Label>("group-info-error")->get_text(), "Máy chủ đang bận.");
  click("group-info-retry");
  ASSERT_TRUE(waitFor([&] { return has("group-info-title"); }));
  EXPECT_EQ(roleLine("minh"), "@minh · Chủ nhóm");
  EXPECT_EQ(roleLine("anna"), "@anna · Thành viên");
}

// ---- Adding members --------------------------------------------------------------------------------------

TEST_F(GroupInfoTest, AddingStopsAtTheFirstRefusalAndShowsTheServersText) {
  start();
  // Created through Anna's own state, so she is the owner and the chat map holds the group before
  // the page opens.
  const int64_t chat = run(state->groups().createGroup("Của Anna", std::nullopt, {}))->get().id;
  const int64_t an = service.createAccount("an_ng", "An Nguyễn").id;
  const int64_t binh = service.createAccount("binh_tr", "Bình Trần").id;
  const int64_t chi = service.createAccount("chi_le", "Chi Lê").id;
  ASSERT_NE(open(chat), nullptr);
  click("group-add-member");
  ASSERT_TRUE(has("members-dialog"));
  EXPECT_FALSE(keyed<Gtk::Button>("members-add")->get_sensitive());
  // Each new search replaces the results, yet the earlier picks have to survive it. The order of
  // picking matters as well: the requests are expected in the order An, Bình, Chi.
  for (const std::string name : {"an_ng", "binh_tr", "chi_le"}) {
    keyed<AppTextField>("member-search")->set_text(name);
    ASSERT_TRUE(waitFor([&] { return has("pick-" + name); })) << name;
    click("pick-" + name);
  }
  EXPECT_TRUE(keyed<Gtk::Button>("members-add")->get_sensitive());
  EXPECT_EQ(info->openDialogs(), 1);
  // Bình joins meanwhile by another way: the double refuses the second add.
  service.call("POST", groupPath(chat) + "/members", {{"account_id", binh}}, {{"Authorization", auth(anna)}});
  // Clears the log after Bình's outside join, so that request is not counted. What remains should
  // be two posts: An is accepted, Bình is refused, and Chi is never sent.
  service.clearLog();
  click("members-add");
  ASSERT_TRUE(waitFor([&] { return notice() == "Người này đã ở trong nhóm."; })) << notice();
  ASSERT_TRUE(waitFor([&] { return !info->busy(); }));
  const auto posts = service.requestsTo("POST", groupPath(chat) + "/members");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].json()["account_id"], an);
  EXPECT_EQ(posts[1].json()["account_id"], binh);
  for (const LoggedRequest& post : posts) EXPECT_NE(post.json()["account_id"], chi);
  EXPECT_EQ(info->openDialogs(), 0);
  // An was accepted before the refusal and stays in the list: stopping does not undo the members
  // already added.
  ASSERT_TRUE(waitFor([&] { return has("member-an_ng"); }));
  EXPECT_FALSE(has("member-chi_le"));
}

// Being removed by someone else while the add dialog is open closes the dialog, then the screen.
TEST_F(GroupInfoTest, ARemovalFromElsewhereClosesTheAddDialogAndTheScreen) {
  start();
  const int64_t chat = minhsGroup("admin");
  runStep(state->groups().refreshGroup(chat));
  ASSERT_NE(open(chat), nullptr);
  click("group-add-member");
  ASSERT_TRUE(has("members-dialog"));
  service.call("DELETE", groupPath(chat) + "/members/" + std::to_string(anna.id), nullptr,
               {{"Authorization", auth(minh)}});
  // The removal reaches the state as a live frame. Comparing the chat id makes sure that the
  // notice is about this group; the settle that follows gives the dialog and the page time to
  // close.
  ASSERT_TRUE(waitFor([&] { return state->groups().chatGone() && state->groups().chatGone()->chatId == chat; }));
  settle();
  EXPECT_FALSE(has("members-dialog"));
  EXPECT_EQ(screen(), nullptr);
  EXPECT_EQ(navigator->depth(), 1u);
}

// The group going from elsewhere (the user removed by another member, or the group deleted by its
// owner) takes its info page away even when another page lies over it; that page stays.
TEST_F(GroupInfoTest, AGroupGoneFromElsewhereTakesItsInfoPageFromUnderAnotherPage) {
  start();
  struct Case {
    const char* name;
    std::function<void(int64_t chat)> goAway;
  };
  const Case cases[] = {
      {"removed",
       [&](int64_t chat) {
         service.call("DELETE", groupPath(chat) + "/members/" + std::to_string(anna.id), nullptr,
                      {{"Authorization", auth(minh)}});
       }},
      {"deleted", [&](int64_t chat) { service.call("DELETE", groupPath(chat), nullptr, {{"Authorization", auth(minh)}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass needs a group of its own, because the one before it is gone by then.
    const int64_t chat = minhsGroup("member");
    runStep(state->groups().refreshGroup(chat));
    ASSERT_NE(open(chat), nullptr);
    auto over = std::make_unique<Gtk::Label>("over");
    // Ownership of the label moves into the route below, so a plain pointer is kept to check later
    // that the very same page is still on top.
    Gtk::Label* overPage = over.get();
    navigator->push(std::make_unique<toolkit::PageRoute>(std::move(over), /*swipeBack=*/true));
    settle();
    // The three pages are home, group info and the label. The info page is in the middle, so
    // taking it away must leave a depth of 2.
    ASSERT_EQ(navigator->depth(), 3u);
    c.goAway(chat);
    // `chatGone` can still hold the first group during the second pass, so having a value is not
    // enough and the id must match.
    ASSERT_TRUE(waitFor([&] { return state->groups().chatGone() && state->groups().chatGone()->chatId == chat; }));
    ASSERT_TRUE(waitFor([&] { return navigator->depth() == 2u; })) << "the info page under the other page goes";
    settle();
    // Searches the whole navigator, since a look at the top page would miss an info page still
    // lying underneath.
    EXPECT_EQ(findWidget(*navigator, [](Gtk::Widget& w) { return dynamic_cast<GroupInfoScreen*>(&w) != nullptr; }),
              nullptr);
    ASSERT_NE(navigator->top(), nullptr);
    EXPECT_EQ(&navigator->top()->page(), overPage) << "the page over it stays where it was";
    navigator->pop();
    settle();
    EXPECT_EQ(navigator->depth(), 1u);
  }
}

// ---- Leaving ---------------------------------------------------------------------------------------------

TEST_F(GroupInfoTest, LeavingSendsLeaveDropsTheChatQuietlyAndCloses) {
  start();
  const int64_t chat = minhsGroup("member");
  runStep(state->groups().refreshGroup(chat));
  ASSERT_NE(open(chat), nullptr);
  click("group-leave");
  ASSERT_TRUE(has("confirm-dialog"));
  click("confirm-ok");
  ASSERT_TRUE(waitFor([&] { return screen() == nullptr; }));
  settle();
  EXPECT_EQ(service.requestsTo("POST", groupPath(chat) + "/leave").size(), 1u);
  EXPECT_EQ(state->chatsState().bots().find(chat), nullptr);
  ASSERT_TRUE(state->groups().chatGone().has_value());
  // Leaving is the user's own act, so the chat's going is marked quiet. The value stays readable
  // after the page has closed.
  EXPECT_TRUE(state->groups().chatGone()->quiet);
  EXPECT_EQ(navigator->depth(), 1u);
}

TEST_F(GroupInfoTest, TheOwnerDeletesTheGroupAfterAskingAndTheScreenCloses) {
  start();
  const int64_t chat = run(state->groups().createGroup("Của Anna", std::nullopt, {}))->get().id;
  ASSERT_NE(open(chat), nullptr);
  click("group-delete");
  ASSERT_TRUE(has("confirm-dialog"));
  // Cancelling must send nothing and must leave the page usable, so the same button is pressed
  // again and confirmed this time. The single DELETE counted below belongs to that second round.
  click("confirm-cancel");
  EXPECT_TRUE(service.requestsTo("DELETE", groupPath(chat)).empty());
  click("group-delete");
  click("confirm-ok");
  ASSERT_TRUE(waitFor([&] { return screen() == nullptr; }));
  EXPECT_EQ(service.requestsTo("DELETE", groupPath(chat)).size(), 1u);
  EXPECT_EQ(state->chatsState().bots().find(chat), nullptr);
  settle();
  EXPECT_EQ(navigator->depth(), 1u);
}

// ---- The busy runner -------------------------------------------------------------------------------------

TEST_F(GroupInfoTest, AFailedActionClearsBusyAndSaysWhyEvenWhenTheAnswerCannotBeRead) {
  start();
  const int64_t helper = service.createBot("helper", "quiet").id;
  const int64_t chat = run(state->groups().createGroup("Của Anna", std::nullopt, {helper}))->get().id;
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string notice;
  };
  const std::string rolePath = groupPath(chat) + "/members/" + std::to_string(helper) + "/role";
  // The order of the cases matters. A refusal leaves the bot a member, so "make-leader" is still
  // offered in the second case; there the role request itself succeeds, and the bot might no
  // longer have that item afterwards.
  const std::vector<Case> cases{
      {"refused", [&] { service.failNext("POST", rolePath, 403, {}, {{"error", "Không được phép."}, {"code", "no"}}); },
       "Không được phép."},
      // The role is set, but the group read back after it cannot be read.
      {"unreadable", [&] { service.failNextText("GET", groupPath(chat), 200, "{\"group\": 5}"); },
       "Có lỗi ngoài dự kiến, anh/chị thử lại."},
  };
  ASSERT_NE(open(chat), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fail();
    click("member-menu-helper");
    click("make-leader-helper");
    ASSERT_TRUE(waitFor([&] { return notice() == c.notice; })) << notice();
    ASSERT_TRUE(waitFor([&] { return !info->busy(); }));
    settle();
    // The delete button being sensitive again shows that the failure released the page's controls
    // as well as the busy flag.
    EXPECT_TRUE(keyed<Gtk::Button>("group-delete")->get_sensitive());
    // A refusal changes nothing; the unreadable read-back leaves what the live frame told.
    if (std::string(c.name) == "refused") EXPECT_EQ(roleLine("helper"), "@helper · Thành viên");
    frames(5000ms);
  }
}

// ---- Public and links ------------------------------------------------------------------------------------

TEST_F(GroupInfoTest, TurningPublicOnAsksForANameFirstThenSendsTheFlag) {
  start();
  const int64_t chat = run(state->groups().createGroup("Của Anna", std::nullopt, {}))->get().id;
  ASSERT_NE(open(chat), nullptr);
  const std::string settings = groupPath(chat) + "/settings";
  EXPECT_EQ(dynamic_cast<Gtk::Button*>(key("group-name-row"))->get_accessible()->get_name(),
            "Chưa đặt tên nhóm công khai");
  EXPECT_FALSE(has("group-name-link"));

  // Cancelling the name dialog sends nothing and leaves the switch off.
  keyed<Gtk::Switch>("group-public")->set_active(true);
  idle();
  settle();
  ASSERT_TRUE(has("group-username-dialog"));
  click("group-username-cancel");
  ASSERT_TRUE(waitFor([&] { return !info->busy(); }));
  settle();
  // Setting the switch by hand had already turned it on, so the page has to turn it back off
  // itself, and doing so must not count as a new request to the service.
  EXPECT_TRUE(service.requestsTo("PUT", settings).empty());
  EXPECT_FALSE(keyed<Gtk::Switch>("group-public")->get_active());

  keyed<Gtk::Switch>("group-public")->set_active(true);
  idle();
  settle();
  ASSERT_TRUE(has("group-username-dialog"));
  keyed<AppTextField>("group-username")->set_text("  nhom_anna ");
  click("group-username-save");
  // Saving the dialog leads to two requests: the name first, then the flag. The spaces typed
  // around the name are trimmed, so "  nhom_anna " is sent as "nhom_anna".
  ASSERT_TRUE(waitFor([&] { return service.requestsTo("PUT", settings).size() == 2; }));
  ASSERT_TRUE(waitFor([&] { return !info->busy(); }));
  settle();
  const auto puts = service.requestsTo("PUT", settings);
  EXPECT_EQ(puts[0].json(), (nlohmann::json{{"username", "nhom_anna"}}));
  EXPECT_EQ(puts[1].json(), (nlohmann::json{{"is_public", true}}));
  EXPECT_TRUE(keyed<Gtk::Switch>("group-public")->get_active());
  EXPECT_TRUE(has("group-name-link"));

  // Off sends only the flag.
  keyed<Gtk::Switch>("group-public")->set_active(false);
  idle();
  // The log is not cleared in this test, so the counts add up: two requests from turning public
  // on, and this one is the third, at index 2.
  ASSERT_TRUE(waitFor([&] { return service.requestsTo("PUT", settings).size() == 3; }));
  EXPECT_EQ(service.requestsTo("PUT", settings)[2].json(), (nlohmann::json{{"is_public", false}}));
}

TEST_F(GroupInfoTest, TheInviteLinkAndTheIdAreCopiedAndTheInviteRenewedAfterAsking) {
  start();
  const int64_t chat = run(state->groups().createGroup("Của Anna", std::nullopt, {}))->get().id;
  ASSERT_NE(open(chat), nullptr);
  ASSERT_TRUE(has("group-invite-row"));
  // Keeps a copy of the link from before the renewal, used first to check the clipboard and later
  // to tell that the link has changed.
  const std::string invite = state->chatsState().bots().find(chat)->inviteLink;
  ASSERT_FALSE(invite.empty());
  click("group-invite-copy");
  EXPECT_EQ(notice(), "Đã sao chép link mời");
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), invite);
  click("group-id-copy");
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), std::to_string(chat));
  // Group numbers are positive, so a group's chat id lies strictly below -kGroupChatBase. This
  // confirms that the copied text is the chat id and not the bare group number.
  EXPECT_LT(chat, -kGroupChatBase);

  click("group-invite-rotate");
  ASSERT_TRUE(has("confirm-dialog"));
  click("confirm-ok");
  // The renewed link shows up in the chat map once the answer is in, so the test waits for a value
  // other than the saved one before it counts the requests.
  ASSERT_TRUE(waitFor([&] { return state->chatsState().bots().find(chat)->inviteLink != invite; }));
  EXPECT_EQ(service.requestsTo("POST", groupPath(chat) + "/invite/rotate").size(), 1u);
}

}  // namespace
}  // namespace plimo::testing
