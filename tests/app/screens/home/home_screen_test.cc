// The home screen in the real root view over a real state signed in to the double's demo world: the
// width rule and the move of pushed chats into the right pane, open requests, the section shortcuts,
// sections built on their first visit, the section badges, the state's texts as top notices, the
// account menu and the settings requests. Pictures of both layouts, dark and light, in Vietnamese
// and English go to <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/controls/tile_subtitle.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/in_app_banner.h"
#include "app/screens/home/account_menu.h"
#include "app/screens/calls/calls_tab.h"
#include "app/screens/home/chat_list_section.h"
#include "app/screens/home/home_sections.h"
#include "app/screens/people/calls_soon.h"
#include "app/screens/search/search_field.h"
#include "app/kit/sha256.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/events/live_events.h"
#include "app/state/folders/folders_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/storage/storage_state.h"
#include "app/state/update/self_update.h"
#include "app/state/update/update_state.h"
#include "app/state/prefs/prefs_state.h"
#include "tests/app/screens/home/home_fixture.h"
#include "tests/app/screens/home/home_list_fixture.h"
#include "tests/app/screens/unrelated_changes.h"
#include "tests/support/gtk/gtk_warnings.h"
#include "tests/support/gtk/top_notice_text.h"
#include "toolkit/control_key.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

const char* const kLan = "Nguyễn Thị Lan";
const char* const kMinh = "Trần Văn Minh";
const char* const kBot = "Bot Nhắc Lại";

class HomeScreenTest : public HomeFixture {
 protected:
  // A page of another screen over the home screen.
  void pushOtherPage() {
    navigator().push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("trang khác")), false);
  }
  std::string noticeText() { return topNoticeText(*_root); }
  HomeTabFace& face(HomeTab tab) {
    auto* found = dynamic_cast<HomeTabFace*>(key("home-tab-" + std::string(homeTabName(tab))));
    EXPECT_NE(found, nullptr);
    return *found;
  }
};

// ---- Layout --------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, NineHundredPixelsIsTheFirstWideWidth) {
  open(899);
  struct Case {
    int width;
    bool wide;
  };
  for (const Case& c : std::vector<Case>{{899, false}, {900, true}, {899, false}, {1280, true}}) {
    SCOPED_TRACE(c.width);
    resize(c.width);
    EXPECT_EQ(home()->wide(), c.wide);
    EXPECT_EQ(showsKey("home-tab-bar"), !c.wide);
    EXPECT_EQ(showsKey("folder-rail"), c.wide);
    EXPECT_EQ(showsKey("empty-pane"), c.wide);
    EXPECT_TRUE(showsKey("home-section-bot"));
    if (c.wide) {
      EXPECT_EQ(findKey(_root.get(), "home-section-bot")->get_allocated_width(), HomeScreen::kSectionColumn);
    }
  }
}

// GTK says nothing about the home's layout: no row of a list is laid out narrower than its margins
// and paddings, neither in the first layout (before the lists have a width of their own) nor on a
// section's first visit, narrow or wide.
TEST_F(HomeScreenTest, TheHomeLaysOutWithoutAGtkWarning) {
  GtkWarnings warnings;
  open(899);
  for (HomeTab tab : {HomeTab::people, HomeTab::calls, HomeTab::bot}) face(tab).clicked();
  idle();
  resize(1280);
  for (HomeTab tab : {HomeTab::people, HomeTab::calls, HomeTab::bot}) face(tab).clicked();
  idle();
  EXPECT_EQ(warnings.count(), 0u) << warnings.text();
}

TEST_F(HomeScreenTest, TheFolderStripShowsOnlyInTheNarrowLayoutAlsoOnTheSectionsFirstVisit) {
  // The Chats section has a folder, so its narrow form pages through folders under a strip; the wide
  // one has the rail instead. Built while wide, it must not show the strip either.
  open(1000);
  face(HomeTab::people).clicked();
  idle();
  ASSERT_TRUE(showsKey("home-section-people"));
  EXPECT_FALSE(showsKey("folder-strip"));
  for (const auto& [width, strip] : std::vector<std::pair<int, bool>>{{899, true}, {900, false}, {899, true}}) {
    SCOPED_TRACE(width);
    resize(width);
    EXPECT_EQ(showsKey("folder-strip"), strip);
  }
}

// In a narrow window the folder tabs take a click of the mouse at their place: "Công việc" shows the
// folder's chats, "Tất cả" all of them again.
TEST_F(HomeScreenTest, InANarrowWindowAMouseClickOnAFolderTabSelectsItsFolder) {
  open(480);
  state->sections().selectTab(HomeTab::people);
  idle();
  const std::vector<ChatFolder> folders = state->folderState().foldersShownIn(HomeTab::people);
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(folders[0].title, "Công việc");
  auto* section = dynamic_cast<ChatListSection*>(findShown([](Gtk::Widget& w) {
    auto* list = dynamic_cast<ChatListSection*>(&w);
    return list != nullptr && list->tab() == HomeTab::people;
  }));
  ASSERT_NE(section, nullptr);
  // On the tab's name, where a person clicks.
  auto clickTab = [&](const std::string& tabKey) {
    Gtk::Widget* tab = findShown([&](Gtk::Widget& w) { return w.get_name() == tabKey; });
    ASSERT_NE(tab, nullptr) << tabKey;
    Gtk::Widget* name = tab;
    while (dynamic_cast<Gtk::Label*>(name) == nullptr && dynamic_cast<Gtk::Container*>(name) != nullptr &&
           !dynamic_cast<Gtk::Container*>(name)->get_children().empty()) {
      name = dynamic_cast<Gtk::Container*>(name)->get_children().front();
    }
    ASSERT_NE(dynamic_cast<Gtk::Label*>(name), nullptr);
    int x = 0, y = 0;
    name->translate_coordinates(_window, name->get_allocated_width() / 2, name->get_allocated_height() / 2, x, y);
    fakePointerMove(_window, x, y);
    fakePointerButton(true, 1);
    fakePointerButton(false, 1);
  };
  auto shownChats = [&] {
    FolderPage* page = section->shownPage();
    return page != nullptr ? page->chatIds() : std::vector<int64_t>{};
  };
  const std::vector<int64_t> all = shownChats();
  clickTab("folder-tab-" + std::to_string(folders[0].id));
  ASSERT_TRUE(pump([&] { return state->sections().selectedFolder() == folders[0].id; })) << "the click selected no folder";
  settleRoutes();
  EXPECT_EQ(shownChats().size(), 2u) << "Minh's chat and the group";
  picture("home_narrow_folder_clicked_vi");
  clickTab("folder-tab-all");
  ASSERT_TRUE(pump([&] { return state->sections().selectedFolder() == std::nullopt; })) << "the click went back to no folder";
  settleRoutes();
  EXPECT_EQ(shownChats(), all);
}

TEST_F(HomeScreenTest, ANarrowHomePushesTheChatAWideOneShowsItInThePane) {
  open(899);
  const int64_t lan = chatNamed(kLan);
  home()->openChat(lan);
  settleRoutes();
  EXPECT_EQ(navigator().depth(), 2u);
  EXPECT_EQ(home()->pushedChats(), std::vector<int64_t>{lan});
  EXPECT_FALSE(home()->selectedChat());
  EXPECT_TRUE(showsKey("chat-screen-" + std::to_string(lan)));
  auto* back = dynamic_cast<Gtk::Bin*>(key("chat-back"));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->get_child(), nullptr);
  EXPECT_TRUE(back->get_child()->get_mapped()) << "the page's back button shows its arrow";
  // Back takes the page and its record away.
  EXPECT_TRUE(navigator().maybePop());
  settleRoutes();
  EXPECT_TRUE(home()->pushedChats().empty());

  resize(900);
  home()->openChat(lan);
  idle();
  EXPECT_EQ(navigator().depth(), 1u);
  EXPECT_EQ(home()->selectedChat(), lan);
  EXPECT_TRUE(showsKey("chat-screen-" + std::to_string(lan)));
  EXPECT_FALSE(showsKey("empty-pane"));
  // Back closes the chat in the pane and leaves the home screen in place.
  EXPECT_TRUE(navigator().maybePop());
  idle();
  EXPECT_FALSE(home()->selectedChat());
  EXPECT_TRUE(showsKey("empty-pane"));
  EXPECT_NE(home(), nullptr);
  // A chat that goes away closes its pane the same way.
  home()->openChat(lan);
  idle();
  state->groups().onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", lan}});
  EXPECT_TRUE(pump([&] { return !home()->selectedChat(); }));
}

// Escape is the desktop's Back: on a narrow window it takes the pushed chat page away, one page at a
// time, and on the list itself it leaves the home screen in place.
TEST_F(HomeScreenTest, EscapeOnANarrowChatPageGoesBackOnePageAtATime) {
  open(899);
  const std::vector<int64_t> chats{chatNamed(kLan), chatNamed(kMinh)};
  for (int64_t chat : chats) home()->openChat(chat);
  settleRoutes();
  ASSERT_EQ(home()->pushedChats(), chats);
  struct Step {
    const char* name;
    std::vector<int64_t> pushed;
    size_t depth;
  };
  const std::vector<Step> steps = {{"the top chat goes", {chats[0]}, 2},
                                   {"the chat below goes", {}, 1},
                                   {"the list stays", {}, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    pressKey(GDK_KEY_Escape);
    settleRoutes();
    EXPECT_EQ(home()->pushedChats(), step.pushed);
    EXPECT_EQ(navigator().depth(), step.depth);
    for (int64_t chat : chats) {
      const bool open = std::find(step.pushed.begin(), step.pushed.end(), chat) != step.pushed.end();
      EXPECT_EQ(key("chat-screen-" + std::to_string(chat)) != nullptr, open) << chat;
    }
  }
  ASSERT_NE(home(), nullptr);
  EXPECT_TRUE(showsKey("home-section-bot"));
}

TEST_F(HomeScreenTest, WideningMovesTheTopPushedChatIntoThePaneWithItsView) {
  open(899);
  const std::vector<int64_t> chats{chatNamed(kLan), chatNamed(kMinh), chatNamed(kBot)};
  for (int64_t chat : chats) home()->openChat(chat);
  settleRoutes();
  ASSERT_EQ(home()->pushedChats(), chats);
  Gtk::Widget* top = key("chat-screen-" + std::to_string(chats.back()));
  ASSERT_NE(top, nullptr);

  resize(1100);
  ASSERT_TRUE(pump([&] { return home()->pushedChats().empty() && navigator().depth() == 1; }));
  settleRoutes();
  EXPECT_EQ(home()->selectedChat(), chats.back());
  EXPECT_EQ(home()->paneView(), top) << "the chat on top moves with its view";
  EXPECT_TRUE(dynamic_cast<chat::ChatScreen&>(*top).embedded()) << "in the pane it follows the open requests";
  EXPECT_TRUE(shown(top));
  for (size_t i = 0; i + 1 < chats.size(); ++i) {
    EXPECT_EQ(key("chat-screen-" + std::to_string(chats[i])), nullptr) << "the chats below are closed";
  }

  // Narrowing again pushes nothing; the chat stays selected and shows again when wide. The lists
  // mark no row selected while narrow.
  int told = 0;
  sigc::connection watch = home()->slots().paneChanged.connect([&] { ++told; });
  EXPECT_EQ(home()->slots().selectedChat(), chats.back());
  resize(899);
  EXPECT_EQ(navigator().depth(), 1u);
  EXPECT_EQ(home()->selectedChat(), chats.back());
  EXPECT_FALSE(home()->slots().selectedChat());
  EXPECT_EQ(told, 1);
  resize(1100);
  EXPECT_EQ(home()->paneView(), top);
  EXPECT_EQ(home()->slots().selectedChat(), chats.back());
  EXPECT_EQ(told, 2);
  watch.disconnect();
}

// ---- Open requests -------------------------------------------------------------------------------

TEST_F(HomeScreenTest, AnOpenRequestFollowsTheLayoutAndTheChatsSection) {
  struct Case {
    const char* name;
    int width;
    std::optional<HomeTab> tab;
    size_t depth;   // pages on the navigator afterwards
    bool pushed;    // the chat is on a pushed page
    bool selected;  // the chat is in the right pane
    HomeTab section;
  };
  const Case cases[] = {
      {"wide: the pages above stay", 1000, std::nullopt, 2, false, true, HomeTab::people},
      {"narrow: the pages above go", 899, std::nullopt, 2, true, false, HomeTab::people},
      {"calls: no chat opens", 1000, HomeTab::calls, 1, false, false, HomeTab::calls},
  };
  open(1000);
  const int64_t lan = chatNamed(kLan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->sections().selectTab(HomeTab::bot);
    resize(c.width);
    pushOtherPage();
    state->sections().requestOpen(lan, std::nullopt, c.tab);
    settleRoutes();
    EXPECT_EQ(navigator().depth(), c.depth);
    EXPECT_EQ(home()->pushedChats() == std::vector<int64_t>{lan}, c.pushed);
    EXPECT_EQ(home()->selectedChat() == lan, c.selected);
    EXPECT_EQ(state->sections().tab(), c.section);
    // Back to a bare home screen.
    while (navigator().depth() > 1) navigator().pop();
    settleRoutes();
    resize(1000);
    if (home()->selectedChat()) navigator().maybePop();
  }
  // A bot's chat opens in the Bot section.
  state->sections().selectTab(HomeTab::people);
  state->sections().requestOpen(chatNamed(kBot));
  idle();
  EXPECT_EQ(state->sections().tab(), HomeTab::bot);
}

// A request that came while no home screen listened, and a session the device could not keep, are
// taken once the home screen has shown.
TEST_F(HomeScreenTest, AfterItsFirstFrameTheHomeOpensTheRequestThatCameBeforeIt) {
  runStep(state->boot());
  keyring->failWrite = true;
  // The session file cannot be written either: its folder's name is taken by a file.
  const auto config = environment->folders().config;
  std::filesystem::create_directories(config.parent_path());
  std::filesystem::remove_all(config);
  std::ofstream(config) << "not a folder";
  signInDemo();
  const int64_t minh = chatNamed(kMinh);
  state->sections().requestOpen(minh);
  showRoot(1000);
  ASSERT_TRUE(pump([&] { return home()->selectedChat() == minh; }));
  EXPECT_EQ(state->sections().tab(), HomeTab::people);
  EXPECT_TRUE(pump([&] {
    return noticeText() == "Không lưu được phiên đăng nhập trên máy này: lần mở sau sẽ phải đăng nhập lại.";
  })) << noticeText();
  EXPECT_FALSE(state->sections().takePendingOpen());
}

// A press and release at the middle of a widget without a window of its own that takes the pointer
// through an input window (an event box, a button), delivered to that window as the X server would.
void tapInputWindow(Gtk::Widget& box) {
  GdkWindow* input = nullptr;
  GList* children = gdk_window_get_children(box.get_window()->gobj());
  for (GList* at = children; at != nullptr; at = at->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(at->data), &owner);
    if (owner == box.gobj()) input = GDK_WINDOW(at->data);
  }
  g_list_free(children);
  ASSERT_NE(input, nullptr) << "the box has no input window";
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(input));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = box.get_allocated_width() / 2.0;
    event->button.y = box.get_allocated_height() / 2.0;
    event->button.button = 1;
    if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// The state's in-app notes reach the one banner over the home screen, which names the newest note's
// chat; a tap on it opens that chat as an open request would, and signing out takes a banner away at
// once.
TEST_F(HomeScreenTest, TheStatesInAppNotesShowTheBannerATapOpensItsChatAndSigningOutRemovesIt) {
  open(1000);
  const int64_t lan = chatNamed(kLan);
  const int64_t minh = chatNamed(kMinh);
  state->alerts().banners().emit(InAppNote{.chatId = minh, .title = kMinh, .body = "một"});
  state->alerts().banners().emit(InAppNote{.chatId = lan, .title = kLan, .body = "chào"});
  clock.advance(chat::ChatBanner::kMotion);
  idle();
  Gtk::Widget* banner = key("chat-banner");
  ASSERT_TRUE(shown(banner));
  auto* title = dynamic_cast<Gtk::Label*>(findKey(banner, "chat-banner-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_text(), kLan);
  picture("home-in-app-banner");
  ASSERT_NE(chat::ChatBanner::current(), nullptr);
  EXPECT_EQ(chat::ChatBanner::current()->notes().size(), 2u) << "one banner for both notes";
  tapInputWindow(dynamic_cast<Gtk::EventBox&>(*banner));
  idle();
  EXPECT_EQ(home()->selectedChat(), lan);
  EXPECT_EQ(state->sections().tab(), HomeTab::people);

  state->alerts().banners().emit(InAppNote{.chatId = minh, .title = kMinh, .body = "hai"});
  idle();
  ASSERT_NE(chat::ChatBanner::current(), nullptr);
  runStep(state->signOut());
  ASSERT_TRUE(pump([&] { return home() == nullptr; }));
  EXPECT_EQ(chat::ChatBanner::current(), nullptr);
  EXPECT_EQ(key("chat-banner"), nullptr);
}

// ---- Sections ------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, ControlAndADigitSwitchTheSectionWhereverTheFocusIs) {
  open(1000);
  struct Case {
    const char* name;
    guint keyval;
    Gdk::ModifierType modifiers;
    HomeTab expected;
  };
  const auto ctrl = Gdk::CONTROL_MASK;
  const Case cases[] = {
      {"Control+2", GDK_KEY_2, ctrl, HomeTab::people},
      {"Control+3", GDK_KEY_3, ctrl, HomeTab::calls},
      {"Control+1", GDK_KEY_1, ctrl, HomeTab::bot},
      {"Control+Shift+2", GDK_KEY_2, ctrl | Gdk::SHIFT_MASK, HomeTab::bot},
      {"Control+Alt+3", GDK_KEY_3, ctrl | Gdk::MOD1_MASK, HomeTab::bot},
      {"2 alone", GDK_KEY_2, Gdk::ModifierType(0), HomeTab::bot},
      {"Control+4", GDK_KEY_4, ctrl, HomeTab::bot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->sections().selectTab(HomeTab::bot);
    pressKey(c.keyval, c.modifiers);
    EXPECT_EQ(state->sections().tab(), c.expected);
  }

  // A held key repeats as presses without a release: only the first one counts.
  state->sections().selectTab(HomeTab::bot);
  pressKey(GDK_KEY_2, ctrl, /*release=*/false);
  EXPECT_EQ(state->sections().tab(), HomeTab::people);
  state->sections().selectTab(HomeTab::bot);
  pressKey(GDK_KEY_2, ctrl, /*release=*/false);
  EXPECT_EQ(state->sections().tab(), HomeTab::bot);
  pressKey(GDK_KEY_2, ctrl);

  // With a page above the home screen the keys are not the home screen's.
  pushOtherPage();
  pressKey(GDK_KEY_3, ctrl);
  EXPECT_EQ(state->sections().tab(), HomeTab::bot);
  navigator().pop();
  settleRoutes();
  pressKey(GDK_KEY_3, ctrl);
  EXPECT_EQ(state->sections().tab(), HomeTab::calls);
  EXPECT_TRUE(showsKey("home-section-calls"));
}

TEST_F(HomeScreenTest, ASectionIsBuiltOnItsFirstVisitAndKeptAfterwards) {
  open(1000);
  ASSERT_EQ(state->sections().tab(), HomeTab::bot);
  EXPECT_TRUE(showsKey("home-section-bot"));
  EXPECT_EQ(key("home-section-people"), nullptr);
  EXPECT_EQ(key("home-section-calls"), nullptr);

  face(HomeTab::people).clicked();
  idle();
  EXPECT_EQ(state->sections().tab(), HomeTab::people);
  Gtk::Widget* people = key("home-section-people");
  ASSERT_TRUE(shown(people));
  face(HomeTab::bot).clicked();
  idle();
  EXPECT_EQ(key("home-section-people"), people) << "a hidden section stays mounted";
  EXPECT_FALSE(people->get_mapped());
  EXPECT_TRUE(showsKey("home-section-bot"));
  EXPECT_EQ(key("home-section-calls"), nullptr);
}

// The people section's new-message action opens the picker; the other sections have none.
TEST_F(HomeScreenTest, ThePeopleSectionsNewMessageActionOpensThePicker) {
  open(1000);
  face(HomeTab::people).clicked();
  idle();
  auto* action = dynamic_cast<Gtk::Button*>(key("new-message"));
  ASSERT_TRUE(shown(action));
  face(HomeTab::bot).clicked();
  idle();
  EXPECT_FALSE(action->get_mapped());
  face(HomeTab::people).clicked();
  idle();
  action->clicked();
  ASSERT_TRUE(pump([&] { return showsKey("new-message-search"); }));
}

// The bots section's "Tìm bot" action puts the focus into its search field; like the people section's
// new-message action, it does nothing while a menu of the home screen is open (the press only closes it).
TEST_F(HomeScreenTest, TheSectionActionsWaitForAnOpenMenuToClose) {
  open(1000);
  auto* find = dynamic_cast<Gtk::Button*>(key("new-bot-chat"));
  ASSERT_TRUE(shown(find));
  EXPECT_EQ(find->get_tooltip_text(), "Tìm bot");
  auto* list = dynamic_cast<ChatListSection*>(
      findShown([](Gtk::Widget& w) { return dynamic_cast<ChatListSection*>(&w) != nullptr; }));
  ASSERT_NE(list, nullptr);
  auto* menu =
      dynamic_cast<AccountMenu*>(findShown([](Gtk::Widget& w) { return dynamic_cast<AccountMenu*>(&w) != nullptr; }));
  ASSERT_NE(menu, nullptr);
  find->grab_focus();
  click("account-menu");
  ASSERT_TRUE(menu->controller().isOpen());
  find->clicked();
  idle();
  EXPECT_FALSE(list->search().field().is_focus()) << "a press while a menu is open only closes it";
  menu->controller().close();
  settleRoutes();
  ASSERT_TRUE(home()->slots().guard.settled());
  find->clicked();
  ASSERT_TRUE(pump([&] { return list->search().field().is_focus(); }));

  face(HomeTab::people).clicked();
  idle();
  auto* write = dynamic_cast<Gtk::Button*>(key("new-message"));
  ASSERT_TRUE(shown(write));
  auto* peopleMenu =
      dynamic_cast<AccountMenu*>(findShown([](Gtk::Widget& w) { return dynamic_cast<AccountMenu*>(&w) != nullptr; }));
  ASSERT_NE(peopleMenu, nullptr);
  peopleMenu->button().clicked();
  ASSERT_TRUE(peopleMenu->controller().isOpen());
  write->clicked();
  settleRoutes();
  EXPECT_FALSE(showsKey("new-message-search"));
  peopleMenu->controller().close();
  settleRoutes();
  ASSERT_TRUE(home()->slots().guard.settled());
  write->clicked();
  ASSERT_TRUE(pump([&] { return showsKey("new-message-search"); }));
}

TEST_F(HomeScreenTest, ATapOnTheShownChatSectionReachesItsListAndOnCallsDoesNothing) {
  open(899);
  std::vector<HomeTab> retaps;
  sigc::connection watch = home()->slots().retapped.connect([&](HomeTab tab) { retaps.push_back(tab); });
  face(HomeTab::bot).clicked();
  face(HomeTab::people).clicked();
  EXPECT_EQ(retaps, std::vector<HomeTab>{HomeTab::bot}) << "a tap that switches is no re-tap";
  face(HomeTab::people).clicked();
  face(HomeTab::calls).clicked();
  face(HomeTab::calls).clicked();
  EXPECT_EQ(retaps, (std::vector<HomeTab>{HomeTab::bot, HomeTab::people}));
  EXPECT_EQ(state->sections().tab(), HomeTab::calls);
  watch.disconnect();
}

TEST_F(HomeScreenTest, TheTabBarCarriesTheSectionBadgesAndANewMessageRaisesThem) {
  open(899);
  for (HomeTab tab : kHomeTabs) {
    SCOPED_TRACE(homeTabName(tab));
    const TabBadge badge = state->sections().tabBadge(tab);
    EXPECT_EQ(face(tab).shownBadge(), badge.count > 0 ? unreadBadgeText(badge.count) : "");
  }
  const int64_t people = state->sections().tabBadge(HomeTab::people).count;
  ASSERT_GT(people, 0);
  EXPECT_EQ(face(HomeTab::bot).shownBadge(), "1");

  // Lan writes again: the double pushes the message over the live socket.
  const int64_t lan = chatNamed(kLan);
  const int64_t me = state->user()->id;
  int64_t chatKey = 0;
  // Named: a range over a member of a temporary would outlive the temporary.
  const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(me));
  for (const auto& row : chats["chats"]) {
    if (row["seen_as"].get<int64_t>() == lan) chatKey = row["id"].get<int64_t>();
  }
  ASSERT_NE(chatKey, 0);
  service.control("POST", "/_control/messages", {{"chat", chatKey}, {"from", lan}, {"text", "Còn đó không?"}});
  ASSERT_TRUE(clock.runUntil([&] { return state->sections().tabBadge(HomeTab::people).count == people + 1; }));
  idle();
  EXPECT_EQ(face(HomeTab::people).shownBadge(), unreadBadgeText(people + 1));

  resize(1000);
  // The rail's section items carry the same badges.
  EXPECT_EQ(face(HomeTab::people).shownBadge(), unreadBadgeText(people + 1));
  EXPECT_TRUE(face(HomeTab::people).inputs().compact);
}

// The screen follows the chats, the sections and the prompts: a bot's typing marks and work, another
// chat's pins and a storage load leave it alone, though the whole state is told of each.
TEST_F(HomeScreenTest, TypingMarksPinsAndTheStorageDoNotWakeTheScreen) {
  open(899);
  expectNoWakes(*state,
                typingPinsAndStorage(*state, chatNamed(kBot), [&] { runStep(state->storage().loadStorage())->get(); }),
                {[&] { return home()->wakes(); }}, [&] { idle(); });
  // A section picked elsewhere still reaches it.
  const int64_t wakes = home()->wakes();
  state->sections().selectTab(HomeTab::calls);
  idle();
  EXPECT_GT(home()->wakes(), wakes);
  EXPECT_EQ(home()->shownTab(), HomeTab::calls);
}

TEST_F(HomeScreenTest, TheDemoWorldHasUnreadChatsAPinnedChatAMutedChatAndAFolder) {
  open(1000);
  runStep(state->folderState().loadFolders());
  EXPECT_TRUE(state->sections().isPinned(chatNamed(kLan)));
  EXPECT_TRUE(state->sections().isMuted(chatNamed("Lê Thu Hương")));
  ASSERT_EQ(state->folderState().folders().size(), 1u);
  EXPECT_EQ(state->folderState().folders()[0].title, "Công việc");
  EXPECT_EQ(state->folderState().folders()[0].chats.size(), 2u);
  EXPECT_GE(state->sections().tabBadge(HomeTab::people).count, 5);
  EXPECT_EQ(state->sections().tabBadge(HomeTab::bot).count, 1);
}

// The calls section, its list and its account menu follow the session, the list also the sections
// (and the calls or the contacts): a bot's typing marks and pins and a storage load wake none of them.
TEST_F(HomeScreenTest, TheCallsSectionItsListAndItsAccountMenuWakeOnlyForWhatTheyShow) {
  open(1000);
  face(HomeTab::calls).clicked();
  idle();
  auto* calls = dynamic_cast<CallsSection*>(key("home-section-calls"));
  ASSERT_TRUE(shown(calls));
  auto* menu =
      dynamic_cast<AccountMenu*>(findShown([](Gtk::Widget& w) { return dynamic_cast<AccountMenu*>(&w) != nullptr; }));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(calls->tab() != nullptr || calls->soon() != nullptr);
  auto list = [calls]() -> int64_t { return calls->tab() ? calls->tab()->wakes() : calls->soon()->wakes(); };
  const std::vector<std::function<int64_t()>> views{
      [calls] { return calls->wakes(); }, list, [menu] { return menu->wakes(); }};
  expectNoWakes(*state,
                typingPinsAndStorage(*state, chatNamed(kBot), [&] { runStep(state->storage().loadStorage())->get(); }),
                views, [&] { idle(); });
  // Another section picked reaches the list; a message from Lan reaches all three.
  const int64_t listWakes = list();
  state->sections().selectTab(HomeTab::bot);
  idle();
  EXPECT_GT(list(), listWakes);
  std::vector<int64_t> before;
  for (const auto& view : views) before.push_back(view());
  const int64_t lan = chatNamed(kLan);
  const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(state->user()->id));
  int64_t chatKey = 0;
  for (const auto& row : chats["chats"]) {
    if (row["seen_as"].get<int64_t>() == lan) chatKey = row["id"].get<int64_t>();
  }
  ASSERT_NE(chatKey, 0);
  service.control("POST", "/_control/messages", {{"chat", chatKey}, {"from", lan}, {"text", "Gọi lại nhé"}});
  EXPECT_TRUE(pump([&] {
    for (size_t i = 0; i < views.size(); ++i) {
      if (views[i]() <= before[i]) return false;
    }
    return true;
  }));
}

TEST_F(HomeScreenTest, FindABotFromTheCallsSectionGoesToTheBotSection) {
  open(1000);
  face(HomeTab::calls).clicked();
  idle();
  ASSERT_EQ(state->sections().tab(), HomeTab::calls);
  click("find-bot");
  EXPECT_EQ(state->sections().tab(), HomeTab::bot);
  EXPECT_TRUE(showsKey("home-section-bot"));
}

TEST_F(HomeScreenTest, TheChatSectionsShowTheUpdateBarWhileANewerBuildIsOffered) {
  open(1000);
  EXPECT_FALSE(showsKey("update-app"));
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/desktop/linux",
                       .times = 0,
                       .status = 200,
                       .body = nlohmann::json{{"version", "9.9.9+1"},
                                              {"url", "https://get.example/p.deb"},
                                              {"file", "plimochat_9.9.9_amd64.deb"},
                                              {"size", 1234},
                                              {"sha256", std::string(64, 'a')}}});
  runStep(state->updates().checkForUpdate());
  ASSERT_TRUE(state->updates().updateAvailable());
  idle();
  auto* bar = dynamic_cast<Gtk::Button*>(key("update-app"));
  ASSERT_TRUE(shown(bar));
  EXPECT_EQ(findKey(bar, "update-app"), bar);
  picture("home_update_bar_vi");
}

// A package installed where pkexec is missing cannot install an update itself: the bar offers the
// download address instead. When the desktop cannot open that either, the user reads why.
TEST_F(HomeScreenTest, WithoutTheInstallCommandTheBarSaysWhyTheDownloadAddressDidNotOpen) {
  const std::string url = "https://get.example/plimochat_9.9.9_amd64.deb";
  auto asked = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<Api> downloads = homeApi();
  makeServices = [this, asked, downloads] {
    AppState::Services services;
    services.deviceStore = [] { return std::unique_ptr<DeviceStore>(); };
    InstallSteps steps = systemInstallSteps();
    steps.installer = {"/nonexistent/bin/pkexec", "/usr/bin/dpkg", "-i"};
    // The desktop as the machine without a browser answers.
    steps.open = [asked](std::string address) -> async::Task<void> {
      asked->push_back(address);
      throw LaunchFailed("No application is registered as handling this file");
      co_return;
    };
    services.selfUpdate = desktopSelfUpdate(downloads->client(), environment->folders().cache / "updates", std::move(steps));
    return services;
  };
  restart();
  open(1000);
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/desktop/linux",
                       .times = 0,
                       .status = 200,
                       .body = nlohmann::json{{"version", "9.9.9+1"},
                                              {"url", url},
                                              {"file", "plimochat_9.9.9_amd64.deb"},
                                              {"sha256", std::string(64, 'a')}}});
  runStep(state->updates().checkForUpdate());
  idle();
  auto* bar = dynamic_cast<Gtk::Button*>(key("update-app"));
  ASSERT_TRUE(shown(bar));
  EXPECT_EQ(bar->get_accessible()->get_name(), "Tải bản PLIMO Chat mới");
  EXPECT_TRUE(state->updates().updateFile().empty()) << "nothing is downloaded for an install that cannot run";
  tapInputWindow(*bar);
  const std::string told = "Không cập nhật được: Không mở được " + url;
  ASSERT_TRUE(pump([&] {
    clock.advance(std::chrono::milliseconds(0));
    return noticeText() == told;
  })) << noticeText();
  EXPECT_EQ(*asked, std::vector<std::string>{url});
  EXPECT_TRUE(pump([&] { return bar->get_accessible()->get_name() == "Tải bản PLIMO Chat mới"; }))
      << "the bar is ready for another try";
  for (const bool light : {false, true}) {
    theme.controller.choose(light ? AppTheme::light : AppTheme::dark);
    // The notice has slid in.
    clock.advance(std::chrono::milliseconds(300));
    idle();
    ASSERT_EQ(noticeText(), told);
    picture(std::string("home_update_open_failed_") + (light ? "light" : "dark"));
  }
  theme.controller.choose(AppTheme::dark);
}

// The desktop's own updater as an installed program has it: this test program does not run from the
// package's folder, which is all that differs.
class InstalledUpdater final : public SelfUpdate {
 public:
  explicit InstalledUpdater(std::unique_ptr<SelfUpdate> inner) : _inner(std::move(inner)) {}
  std::filesystem::path folder() const override { return _inner->folder(); }
  bool canSelfUpdate() override { return true; }
  async::Task<void> cleanupInstalledUpdates(std::string running) override {
    return _inner->cleanupInstalledUpdates(std::move(running));
  }
  async::Task<void> downloadInstaller(std::vector<std::string> urls, std::string sha256, std::filesystem::path target,
                                      std::function<void(double)> onProgress) override {
    return _inner->downloadInstaller(std::move(urls), std::move(sha256), std::move(target), std::move(onProgress));
  }
  async::Task<void> reloadToLatest(std::string url) override { return _inner->reloadToLatest(std::move(url)); }
  async::Task<void> installAndQuit(std::filesystem::path file, std::function<void()> onStarted,
                                   std::function<async::Task<void>()> beforeQuit) override {
    return _inner->installAndQuit(std::move(file), std::move(onStarted), std::move(beforeQuit));
  }
  async::Task<std::optional<std::string>> takeFailedUpdate(std::string running) override {
    return _inner->takeFailedUpdate(std::move(running));
  }

 private:
  std::unique_ptr<SelfUpdate> _inner;
};

// The home screen goes (the session ends, the window's view is rebuilt) while the administrator's
// password is asked for: the install is the state's, so its end still reaches the state. The prompt
// dismissed, the state is no longer "installing" and the next home screen offers the update again.
TEST_F(HomeScreenTest, TheInstallEndsAsItShouldWhenTheHomeScreenGoesDuringThePrompt) {
  const std::string package(30000, 'k');
  struct Installer {
    async::Deferred<ProgramResult> prompt;
    int runs = 0;
    int quits = 0;
  };
  auto installer = std::make_shared<Installer>();
  std::shared_ptr<Api> downloads = homeApi();
  makeServices = [this, installer, downloads] {
    AppState::Services services;
    services.deviceStore = [] { return std::unique_ptr<DeviceStore>(); };
    InstallSteps steps;
    steps.installer = {"/fake/pkexec", "/fake/dpkg", "-i"};
    steps.dpkgDeb = "/fake/dpkg-deb";
    steps.program = "/fake/plimochat";
    steps.architectures = {"amd64"};
    steps.run = [installer](std::vector<std::string> args) -> async::Task<ProgramResult> {
      if (args.front() == "/fake/dpkg-deb") co_return ProgramResult{0, "Package: plimochat\nArchitecture: amd64\nVersion: 9.9.9\n"};
      ++installer->runs;
      const async::Deferred<ProgramResult> prompt = installer->prompt;
      co_return co_await prompt.wait();
    };
    steps.start = [](std::vector<std::string>) { return true; };
    steps.quit = [installer](int) { ++installer->quits; };
    services.selfUpdate = std::make_unique<InstalledUpdater>(
        desktopSelfUpdate(downloads->client(), environment->folders().cache / "updates", std::move(steps)));
    return services;
  };
  restart();
  open(1000);
  service.addRule(Rule{.method = "GET", .path = "/downloads/p.deb", .times = 0, .status = 200, .bodyText = package});
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/desktop/linux",
                       .times = 0,
                       .status = 200,
                       .body = nlohmann::json{{"version", "9.9.9+1"},
                                              {"url", service.url("/downloads/p.deb")},
                                              {"file", "plimochat_9.9.9_amd64.deb"},
                                              {"sha256", kit::sha256Hex(package)}}});
  runStep(state->updates().checkForUpdate());
  ASSERT_TRUE(pump([&] {
    clock.advance(std::chrono::milliseconds(0));
    return !state->updates().updateFile().empty();
  })) << "the package was not downloaded";
  idle();
  auto* bar = dynamic_cast<Gtk::Button*>(key("update-app"));
  ASSERT_TRUE(shown(bar));
  EXPECT_EQ(bar->get_accessible()->get_name(), "Cập nhật lên 9.9.9+1 · khởi động lại");
  tapInputWindow(*bar);
  ASSERT_TRUE(pump([&] {
    clock.advance(std::chrono::milliseconds(0));
    return state->updates().updateInstalling();
  })) << "the installer did not start";
  EXPECT_EQ(installer->runs, 1);

  // The home screen goes while the prompt is open.
  _window.remove();
  _root.reset();
  idle();
  installer->prompt.resolve(ProgramResult{126, ""});
  EXPECT_TRUE(pump([&] {
    clock.advance(std::chrono::milliseconds(0));
    return !state->updates().updateInstalling() && !state->updates().updateApplying();
  })) << "the state shows \"installing\" for good";
  EXPECT_EQ(installer->quits, 0);

  // A home screen made again offers the update again, and a press installs once more.
  installer->prompt = async::Deferred<ProgramResult>();
  showRoot(1000);
  bar = dynamic_cast<Gtk::Button*>(key("update-app"));
  ASSERT_TRUE(shown(bar));
  EXPECT_TRUE(pump([&] { return bar->get_accessible()->get_name() == "Cập nhật lên 9.9.9+1 · khởi động lại"; }))
      << bar->get_accessible()->get_name();
  tapInputWindow(*bar);
  ASSERT_TRUE(pump([&] {
    clock.advance(std::chrono::milliseconds(0));
    return installer->runs == 2;
  }));
  installer->prompt.resolve(ProgramResult{0, ""});
  EXPECT_TRUE(pump([&] {
    clock.advance(std::chrono::milliseconds(0));
    return installer->quits == 1;
  }));
}

// ---- The state's texts and requests --------------------------------------------------------------

TEST_F(HomeScreenTest, ErrorAndWarningTextsShowAsTopNotices) {
  open(1000);
  for (bool warning : {false, true}) {
    SCOPED_TRACE(warning);
    const std::string text = warning ? "Thư mục đã thay đổi trên thiết bị khác." : "Không lưu được thư mục.";
    if (warning) {
      state->warnings().emit(text);
    } else {
      state->errors().emit(text);
    }
    ASSERT_TRUE(pump([&] { return noticeText() == text; })) << noticeText();
    clock.advance(std::chrono::seconds(10));
    idle();
  }
}

TEST_F(HomeScreenTest, ASecondSettingsRequestWhileTheFirstIsUpDoesNothing) {
  open(1000);
  state->prefsState().requestSettings();
  state->prefsState().requestSettings();
  settleRoutes();
  EXPECT_EQ(navigator().depth(), 2u);
  EXPECT_TRUE(showsKey("settings-screen"));
  navigator().maybePop();
  settleRoutes();
  state->prefsState().requestSettings();
  settleRoutes();
  EXPECT_EQ(navigator().depth(), 2u) << "closed, the panel opens again on request";
}

// The account menu pulls the focus to the search header's Escape region, and it stays there after
// the settings opened from the menu closed. With no query entered, Escape there must still go back,
// in both layouts (the pane's chat closes, a pushed chat page goes); with a query it clears it first.
TEST_F(HomeScreenTest, WithNoQueryEscapeFromTheSearchHeaderGoesBackWithAQueryItClears) {
  for (const int width : {720, 1000}) {
    SCOPED_TRACE(width);
    open(width);
    const int64_t lan = chatNamed(kLan);
    click("account-menu");
    settleRoutes();
    click("menu-settings");
    settleRoutes();
    ASSERT_TRUE(showsKey("settings-close"));
    click("settings-close");
    settleRoutes();
    ASSERT_FALSE(showsKey("settings-screen"));
    home()->openChat(lan);
    settleRoutes();
    ASSERT_TRUE(showsKey("chat-screen-" + std::to_string(lan)));
    pressKey(GDK_KEY_Escape);
    settleRoutes();
    EXPECT_FALSE(showsKey("chat-screen-" + std::to_string(lan))) << "Escape closed the chat";
    EXPECT_EQ(navigator().depth(), 1u);
  }
  auto* search = dynamic_cast<Gtk::Entry*>(findShown([](Gtk::Widget& w) { return w.get_name() == "search"; }));
  ASSERT_NE(search, nullptr);
  search->set_text("Lan");
  idle();
  home()->openChat(chatNamed(kLan));
  settleRoutes();
  // The opened chat took the keyboard into its composer; the user goes back to the query.
  search->grab_focus();
  pressKey(GDK_KEY_Escape);
  settleRoutes();
  EXPECT_EQ(search->get_text(), "") << "the first Escape clears the query";
  EXPECT_TRUE(home()->selectedChat()) << "and leaves the chat open";
}

// ---- Account menu --------------------------------------------------------------------------------

TEST_F(HomeScreenTest, TheAccountMenuListsItsEntriesAndHidesTheTooltipWhileOpen) {
  open(1000);
  // The shown section's account menu.
  auto* menu =
      dynamic_cast<AccountMenu*>(findShown([](Gtk::Widget& w) { return dynamic_cast<AccountMenu*>(&w) != nullptr; }));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->button().get_has_tooltip());
  click("account-menu");
  ASSERT_TRUE(menu->controller().isOpen());
  EXPECT_FALSE(menu->button().get_has_tooltip());
  {
    // A hovered row keeps the dark palette's look: no light button face under the light text.
    Gtk::Widget* row = key("menu-settings");
    ASSERT_NE(row, nullptr);
    row->set_state_flags(Gtk::STATE_FLAG_PRELIGHT, false);
    idle();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, row->get_allocated_width(), row->get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(row->gobj(), cr->cobj());
    surface->flush();
    const unsigned char* px = surface->get_data() + (row->get_allocated_height() / 2) * surface->get_stride() + 4 * 4;
    const double light = (0.2126 * px[2] + 0.7152 * px[1] + 0.0722 * px[0]) / 255.0;
    EXPECT_LT(light, 0.5) << "the hovered row is drawn light in the dark theme";
    row->unset_state_flags(Gtk::STATE_FLAG_PRELIGHT);
  }
  const std::vector<std::string> expected{"header",       "-",           "menu-saved",    "menu-new-group",
                                          "menu-folders", "menu-mybots", "menu-settings", "-",
                                          "menu-signout"};
  EXPECT_EQ(menu->entryKeys(), expected);
  picture("home_account_menu_vi");

  // An entry closes the menu and runs its action: the folders screen.
  click("menu-folders");
  settleRoutes();
  EXPECT_FALSE(menu->controller().isOpen());
  EXPECT_TRUE(menu->button().get_has_tooltip());
  EXPECT_TRUE(showsKey("folders-screen"));
  navigator().maybePop();
  settleRoutes();

  // The saved messages open through the home screen's open path.
  click("account-menu");
  click("menu-saved");
  EXPECT_EQ(home()->selectedChat(), state->user()->id);
}

TEST_F(HomeScreenTest, SignOutIsAskedOnceAndACancelChangesNothing) {
  open(1000);
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    click("account-menu");
    click("menu-signout");
    settleRoutes();
    ASSERT_TRUE(showsKey("confirm-dialog"));
    click(confirm ? "confirm-ok" : "confirm-cancel");
    settleRoutes();
    if (!confirm) {
      EXPECT_NE(state->user(), nullptr);
      EXPECT_NE(home(), nullptr);
    }
  }
  ASSERT_TRUE(pump([&] { return state->user() == nullptr && showsKey("auth-screen"); }));
  EXPECT_EQ(home(), nullptr);
}

// ---- Reconnecting --------------------------------------------------------------------------------

TEST_F(HomeScreenTest, EverySectionBarShowsTheReconnectingPillWhileTheStateReconnects) {
  open(1000);
  face(HomeTab::calls).clicked();
  // The calls tab marks the missed calls seen while it shows: that answer must not fall between the
  // failures below.
  ASSERT_TRUE(pump([&] { return state->calls().missedCalls() == 0; }));
  idle();
  face(HomeTab::bot).clicked();
  idle();
  EXPECT_FALSE(showsKey("connecting"));
  // Two bad gateway answers in a row light the indicator; the next answer puts it out.
  service.addRule(Rule{.method = "GET", .path = "/api/v1/me", .times = 2, .status = 502});
  runStep(state->refreshMe());
  runStep(state->refreshMe());
  ASSERT_TRUE(state->health().reconnecting());
  idle();
  EXPECT_TRUE(showsKey("connecting"));
  picture("home_reconnecting_vi");
  face(HomeTab::calls).clicked();
  idle();
  EXPECT_TRUE(showsKey("connecting")) << "the Calls section's bar too";
  picture("home_calls_reconnecting_vi");
  runStep(state->refreshMe());
  ASSERT_FALSE(state->health().reconnecting());
  idle();
  EXPECT_FALSE(showsKey("connecting"));
}

// ---- Search fields -------------------------------------------------------------------------------

// Every section searches with the same field: the Calls section's is the chat sections' rounded row,
// as large and placed as theirs, in both themes and both layouts.
TEST_F(HomeScreenTest, TheCallsSectionSearchesWithTheSameFieldAsTheChatSections) {
  open(1000);
  // The shown section's field, found by its entry's key.
  auto shownField = [&](const std::string& entryKey) {
    return dynamic_cast<SearchField*>(findShown([&](Gtk::Widget& w) {
      auto* field = dynamic_cast<SearchField*>(&w);
      return field != nullptr && toolkit::controlKey(field->entry()) == entryKey;
    }));
  };
  struct Place {
    int x, y, width, height;
    bool operator==(const Place&) const = default;
  };
  auto placeOf = [&](SearchField& field) {
    int x = 0, y = 0;
    field.translate_coordinates(*home(), 0, 0, x, y);
    return Place{x, y, field.get_allocated_width(), field.get_allocated_height()};
  };
  for (const int width : {1000, 480}) {
    for (const bool light : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + (light ? " light" : " dark"));
      theme.controller.choose(light ? AppTheme::light : AppTheme::dark);
      clock.advance(std::chrono::seconds(1));
      resize(width);
      face(HomeTab::bot).clicked();
      idle();
      SearchField* chats = shownField("search");
      ASSERT_NE(chats, nullptr);
      const Place chatsPlace = placeOf(*chats);
      face(HomeTab::calls).clicked();
      idle();
      SearchField* calls = shownField("calls-search");
      ASSERT_NE(calls, nullptr) << "the Calls section has the sections' field";
      EXPECT_EQ(calls->entry().get_placeholder_text(), "Tìm cuộc gọi hoặc liên hệ");
      EXPECT_TRUE(placeOf(*calls) == chatsPlace) << "the same size at the same place under the bar";
      picture(std::string("home_calls_search") + (light ? "_light" : "_dark") + (width < 900 ? "_narrow" : "_wide"));
    }
  }
  theme.controller.choose(AppTheme::dark);
}

// ---- Pictures ------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, PicturesOfBothLayoutsInBothThemesAndLanguages) {
  open(1100);
  const int64_t lan = chatNamed(kLan);
  for (const char* language : {"vi", "en"}) {
    setCurrentLanguage(language);
    showRoot(1100);
    for (bool light : {false, true}) {
      theme.controller.choose(light ? AppTheme::light : AppTheme::dark);
      // The root cross-fades from the old look: the picture waits for its end.
      clock.advance(std::chrono::seconds(1));
      const std::string suffix = std::string(light ? "_light_" : "_dark_") + language;
      resize(1100);
      home()->openChat(lan);
      idle();
      picture("home_wide" + suffix);
      navigator().maybePop();
      resize(480);
      picture("home_narrow" + suffix);
    }
    theme.controller.choose(AppTheme::dark);
  }
}

}  // namespace
}  // namespace plimo::testing

namespace plimo::testing {
namespace {

class StorageNudgeTest : public HomeFixture {
 protected:
  size_t nudgesShown() {
    size_t n = 0;
    std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
      if (w->get_name() == "storage-nudge" && shown(w)) ++n;
      if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
        for (Gtk::Widget* child : c->get_children()) walk(child);
      }
    };
    walk(_root.get());
    return n;
  }
};

// An almost full account: one hint over all the chat lists, once per sign-in; a click opens the storage.
TEST_F(StorageNudgeTest, AnAlmostFullAccountHintsOnceAndTheHintOpensTheStorage) {
  runStep(state->boot());
  signInDemo();
  const int64_t me = state->user()->id;
  const int64_t lan = chatNamed(kLan);
  service.control("POST", "/_control/files", Json{{"account", me}, {"peer", lan}, {"name", "big.bin"}, {"size", 9500}});
  service.control("POST", "/_control/storage", Json{{"quota", 10000}});
  runStep(state->storage().loadStorage());
  showRoot(1000);
  EXPECT_EQ(nudgesShown(), 1u);
  picture("home_storage_nudge");
  // The other sections, built on their first visit, show none.
  pressKey(GDK_KEY_1, Gdk::CONTROL_MASK);
  pressKey(GDK_KEY_3, Gdk::CONTROL_MASK);
  pressKey(GDK_KEY_2, Gdk::CONTROL_MASK);
  idle();
  EXPECT_EQ(nudgesShown(), 1u);
  auto& nudge = dynamic_cast<Gtk::Button&>(*key("storage-nudge"));
  EXPECT_NE(dynamic_cast<Gtk::Label*>(nudge.get_child())->get_text().find("Xem dữ liệu"), std::string::npos);
  nudge.clicked();
  settleRoutes();
  EXPECT_TRUE(pump([&] { return showsKey("storage-screen"); }));
  EXPECT_EQ(nudgesShown(), 0u);
  // A later change of the state, still almost full, does not bring it back in this sign-in.
  runStep(state->storage().loadStorage());
  idle();
  EXPECT_EQ(nudgesShown(), 0u);
}

}  // namespace
}  // namespace plimo::testing
