// The home chat list in a real window over a real state against the service double: the section's
// order and badges, a pushed message moving its chat to the top, pinning from the tile menu, the
// subtitle of a tile as the state changes, and the section's note. Pictures go to
// <build>/screenshots/screens.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/controls/unread_badge.h"
#include "app/state/account/account_prefs.h"
#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/screens/home/chat_tile_menu.h"
#include "app/screens/voice/now_playing_bar.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/events/live_events.h"
#include "app/state/update/update_state.h"
#include "app/state/storage/storage_state.h"
#include "app/state/typing/typing_state.h"
#include "app/state/folders/folders_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/calls/calls_state.h"
#include "tests/app/screens/home/home_list_fixture.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

// Each test lets the service double and the state hold some chats, signs in, and only then shows a
// section, so the list is built from a loaded state. Changes then arrive in two ways: through the
// service double, where the test waits with pump or the clock until the state and the tiles have
// followed, or straight into the state, where the test tells the listeners itself if nothing else
// does. Results are read back from the tiles, from widgets found by control key and from
// accessible names. Tiles exist only for rows near the screen, so a lookup by chat id can give
// null.
class ChatListSectionTest : public HomeListTest {};

// ---- Order and badges -----------------------------------------------------------------------------

TEST_F(ChatListSectionTest, TheSectionListsItsChatsInTheStateOrderWithTheirBadges) {
  // The ids come back in the order of the names, so bots[0] is alpha. The extra message is posted
  // before signing in, so it is part of what the first load brings and not a push.
  const auto bots = botsWithChats({"alpha", "beta", "gamma"});
  post(bots[0], "còn nữa");
  signInLive();
  showSection(HomeTab::bot);
  std::vector<int64_t> want;
  // The expected order is read from the state, not written out: the test holds the list to the
  // state's sorting and does not judge the sorting itself.
  for (const ChatSummary* row : state->sections().chatsInTab(HomeTab::bot)) want.push_back(row->info.id);
  ASSERT_EQ(want.size(), 3u);
  EXPECT_EQ(shownChats(), want);
  ChatTile* alpha = tile(bots[0]);
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(alpha->marks().badge);
  auto* badge = dynamic_cast<UnreadBadge*>(findKey(alpha, "unread-alpha"));
  ASSERT_TRUE(shown(badge));
  EXPECT_EQ(badge->text(), std::to_string(state->chatsState().unreadCounts().at(bots[0])));
  // The tile's tap area carries the badge's accessible name as its description, so a screen reader
  // on the tile hears the count without visiting the badge.
  EXPECT_EQ(alpha->tapArea().get_accessible()->get_description(), badge->get_accessible()->get_name());
  EXPECT_EQ(alpha->subtitle().text, "còn nữa");
  EXPECT_EQ(toolkit::controlKey(alpha->tapArea()), "chat-alpha");
  // No folder was made, so the section is one plain list without pages and without a folder strip.
  EXPECT_FALSE(section->paged());
  EXPECT_EQ(section->strip(), nullptr);
  picture("home_list_bots_vi");
}

// The list wakes for the core of the state and for what its tiles show of other areas (a bot's typing
// mark); the storage summary and the update check, which it does not show, leave it asleep.
TEST_F(ChatListSectionTest, OnlyTheAreasItShowsWakeTheList) {
  const auto bots = botsWithChats({"alpha", "beta"});
  signInLive();
  showSection(HomeTab::bot);
  // Counts every notification of the whole state as a control: an unchanged wake count means
  // something only if notifications really went out meanwhile.
  int64_t everyChange = 0;
  sigc::connection counting = state->signalChanged().connect([&] { ++everyChange; });
  const int64_t wakes = section->wakes();

  for (int i = 0; i < 3; ++i) runStep(state->storage().loadStorage())->get();
  runStep(state->updates().checkForUpdate())->get();
  idle();
  EXPECT_GE(everyChange, 3) << "the storage loads told the whole state";
  EXPECT_EQ(section->wakes(), wakes) << "storage and updates are not the list's";

  // The event is handed straight to the state's event handling, so letting the loop go idle is
  // enough and no answer of the service has to be awaited.
  state->events().onEvent(Json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", bots[1]}, {"action", "typing"}});
  idle();
  EXPECT_GT(section->wakes(), wakes) << "a bot's typing mark shows on its tile";
  counting.disconnect();
}

// A text kept unsent shows its warning on its chat's tile, and the user's retry takes it away while
// the text goes again: both are changes of the sending side alone.
TEST_F(ChatListSectionTest, AKeptTextsWarningOnItsTileFollowsItsSend) {
  const auto bots = botsWithChats({"alpha", "beta"});
  signInLive();
  showSection(HomeTab::bot);
  const std::string path = "/api/v1/chats/" + std::to_string(bots[0]) + "/messages";
  // Looks the tile up anew on each call and counts a missing tile as not warned, so it can be
  // polled while the list changes.
  auto warned = [&] { return tile(bots[0]) != nullptr && tile(bots[0])->marks().sendFailed; };
  ASSERT_FALSE(warned());

  // Must be set before the send starts. The 503 ends the step, yet the text is not lost: it stays
  // as the single entry of pendingSends, and that is what the tile warns about.
  service.failNext("POST", path, 503);
  auto sent = beginStep(state->outbox().send(bots[0], "đi đâu đó", Outbox::SendOptions{.retryTemporary = true}));
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  ASSERT_EQ(state->outbox().pendingSends().size(), 1u);
  EXPECT_TRUE(pump(warned)) << "the failed send shows on its tile";

  // Holding the retry's request keeps it unanswered, so the warning is seen to go because the text
  // is being sent again and not because it has arrived.
  service.holdNext("POST", path);
  const ChatMessage kept = state->outbox().pendingSends().begin()->second->staged.front();
  state->outbox().retrySend(kept);
  EXPECT_TRUE(pump([&] { return !warned(); })) << "the text sends again";
  // The request has to reach the service before it is released; only after the release can the
  // pending entry go away.
  ASSERT_TRUE(pump([&] { return !service.held().empty(); }));
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().pendingSends().empty(); }));
}

// Takes the chat at the bottom, so that a move to the top cannot be mistaken for the place it
// already had.
TEST_F(ChatListSectionTest, APushedMessageMovesItsChatToTheTopAndRaisesItsBadge) {
  const auto bots = botsWithChats({"alpha", "beta", "gamma"});
  signInLive();
  showSection(HomeTab::bot);
  const int64_t last = shownChats().back();
  // A chat with nothing unread may have no entry in the counts, and at() would throw for it, so a
  // missing entry is taken as 0.
  const int64_t before = state->chatsState().unreadCounts().count(last) ? state->chatsState().unreadCounts().at(last) : 0;
  post(last, "tin mới nhất");
  // The check for an empty list comes first because front() on an empty vector is undefined.
  ASSERT_TRUE(pump([&] { return !shownChats().empty() && shownChats().front() == last; })) << "the chat did not move up";
  ChatTile* moved = tile(last);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->subtitle().text, "tin mới nhất");
  EXPECT_TRUE(moved->marks().badge);
  auto* badge = dynamic_cast<UnreadBadge*>(findKey(moved, "unread-" + state->chatsState().bots().find(last)->username));
  ASSERT_TRUE(shown(badge));
  // The badge is compared with the count from before the push: if the chat had 1 unread message,
  // the badge must hold 2 and the tile must read "2 tin chưa đọc".
  EXPECT_EQ(badge->count(), before + 1);
  EXPECT_EQ(moved->tapArea().get_accessible()->get_description(), std::to_string(before + 1) + " tin chưa đọc")
      << "the tile reads its raised count";
  EXPECT_TRUE(moved->marks().timeAccent);
}

// A notification brings only the tiles on screen up to date; the tiles built later, while scrolling,
// must still show their chats as they are, wherever the chats moved meanwhile.
TEST_F(ChatListSectionTest, TilesBuiltAfterChangesOffScreenShowTheirChatsAsTheyAre) {
  // A window this low cannot show 24 rows, which leaves the last chats without tiles; the
  // assertion on order.back() below checks that this holds.
  window.set_default_size(420, 400);
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) names.push_back("bot" + std::to_string(i));
  botsWithChats(names);
  signInLive();
  showSection(HomeTab::bot);
  // A copy of the ids in their starting order. It does not follow later moves, so order[12] names
  // the same chat throughout the test.
  const std::vector<int64_t> order = [&] {
    std::vector<int64_t> ids;
    for (const ChatSummary* row : state->sections().chatsInTab(HomeTab::bot)) ids.push_back(row->info.id);
    return ids;
  }();
  ASSERT_EQ(order.size(), 24u);
  ASSERT_EQ(tile(order.back()), nullptr) << "the last chat must start without a tile";
  // Finds the chat's row by its place in the starting order, so it works only while the state
  // still has that order and only for a chat in it. The edits therefore all come before the post
  // that moves a chat. It changes a copy of the last message and gives that to the state as the
  // new summary.
  const auto edit = [&](int64_t chat, const std::string& text) {
    ChatMessage last = *state->sections().chatsInTab(HomeTab::bot)[size_t(std::find(order.begin(), order.end(), chat) -
                                                              order.begin())]->lastMessage;
    last.text = text;
    state->chatsState()._summarise(last, false);
  };
  // One chat on screen and two far below it change in place; then a chat from the middle moves to the
  // top, shifting every row below it by one place.
  edit(order.front(), "sửa trên màn hình");
  edit(order.back(), "sửa ở cuối");
  edit(order[order.size() - 3], "sửa gần cuối");
  scope.settle(5);
  idle();
  EXPECT_EQ(tile(order.front())->subtitle().text, "sửa trên màn hình");
  // The chat goes from index 12 to 0, so the rows that were at 0 to 11 now stand at 1 to 12, while
  // those from 13 on keep their index.
  post(order[12], "lên đầu");
  ASSERT_TRUE(pump([&] { return !shownChats().empty() && shownChats().front() == order[12]; }));

  FolderPage* page = section->shownPage();
  // Scrolling to the end makes the list build the bottom tiles for the first time, after the edits
  // and the move.
  page->list()->setOffset(page->list()->maxOffset());
  ASSERT_TRUE(pump([&] { return tile(order.back()) != nullptr; }));
  const std::vector<int64_t> bottom = shownChats();
  // Three rows are needed because the checks below also read the third chat from the end,
  // order[21] of 24.
  ASSERT_GE(bottom.size(), 3u);
  EXPECT_EQ(bottom.back(), order.back());
  // Expected texts are keyed by chat id, not by row, so a tile built for the wrong chat after the
  // shift shows up as a wrong text.
  std::map<int64_t, std::string> want;
  for (const ChatSummary* row : state->sections().chatsInTab(HomeTab::bot)) want[row->info.id] = row->lastMessage->text;
  for (int64_t chat : bottom) EXPECT_EQ(tile(chat)->subtitle().text, want.at(chat)) << chat;
  EXPECT_EQ(tile(order.back())->subtitle().text, "sửa ở cuối");
  EXPECT_EQ(tile(order[order.size() - 3])->subtitle().text, "sửa gần cuối");
  picture("home_list_scrolled_after_changes_vi");
}

// ---- The tile menu --------------------------------------------------------------------------------

TEST_F(ChatListSectionTest, PinningFromTheTileMenuMovesTheChatToThePinnedBlock) {
  const auto bots = botsWithChats({"alpha", "beta", "gamma"});
  signInLive();
  showSection(HomeTab::bot);
  // The bottom chat is used so that pinning has to move it; the next line rules out a list where
  // it is already first.
  const int64_t chat = shownChats().back();
  ASSERT_NE(shownChats().front(), chat);
  // Reading the chat first takes its count away, which is why the tile's description must then be
  // empty.
  runStep(state->sections().readAll(chat));
  idle();
  ChatTile* target = tile(chat);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->tapArea().get_accessible()->get_description(), "") << "a read chat reads no count";
  target->openMenu();
  idle();
  EXPECT_TRUE(guard.menuOpen());
  picture("home_list_tile_menu_vi");
  // The menu's entries are searched from the host and not from the tile, since the open menu is
  // not looked for inside the tile.
  auto* pin = dynamic_cast<Gtk::Button*>(findKey(host.get(), "menu-pin"));
  ASSERT_TRUE(shown(pin));
  EXPECT_EQ(pin->get_accessible()->get_name(), "Ghim lên đầu");
  pin->clicked();
  EXPECT_FALSE(guard.menuOpen());
  ASSERT_TRUE(pump([&] { return shownChats().front() == chat; }));
  // The new order alone could come from the local state; the single PUT shows that the pin was
  // also written to the service, and just once.
  ASSERT_TRUE(pump([&] { return service.requestsTo("PUT", "/api/v1/prefs/chats/" + std::to_string(chat)).size() == 1; }));
  EXPECT_TRUE(state->sections().isPinned(chat));
  ChatTile* pinned = tile(chat);
  ASSERT_NE(pinned, nullptr);
  EXPECT_TRUE(pinned->marks().pin);
  EXPECT_TRUE(shown(findKey(pinned, "pinned-" + state->chatsState().bots().find(chat)->username)));
  pinned->openMenu();
  idle();
  // The menu was closed and opened again, so its button is looked up afresh; the earlier pointer
  // belongs to the closed menu.
  pin = dynamic_cast<Gtk::Button*>(findKey(host.get(), "menu-pin"));
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->get_accessible()->get_name(), "Bỏ ghim");
  picture("home_list_pinned_vi");
}

// While a menu is open, a tap on another tile must not reach signal_open_chat. The same tap after
// closing opens exactly one chat, which proves the handler was connected and the open menu held
// the first tap back.
TEST_F(ChatListSectionTest, ATapWhileAMenuIsOpenOpensNoChat) {
  const auto bots = botsWithChats({"alpha", "beta"});
  signInLive();
  showSection(HomeTab::bot);
  std::vector<int64_t> opened;
  section->signal_open_chat().connect([&](int64_t chat) { opened.push_back(chat); });
  tile(bots[0])->openMenu();
  idle();
  ASSERT_TRUE(guard.menuOpen());
  tile(bots[1])->tapArea().clicked();
  EXPECT_TRUE(opened.empty());
  guard.closeAll();
  frames(std::chrono::milliseconds(50));
  tile(bots[1])->tapArea().clicked();
  EXPECT_EQ(opened, std::vector<int64_t>{bots[1]});
}

// Covers the three states of a folder entry: open to the chat, already holding it, and full. The
// folder starts with only the other chat in it, so the first entry begins unticked and the click
// has something to add.
TEST_F(ChatListSectionTest, TheMenuFilesTheChatIntoFoldersAndRefusesAFullOne) {
  const auto bots = botsWithChats({"alpha", "beta"});
  signInLive();
  const int64_t work = makeFolder("Công việc", {bots[1]});
  showSection(HomeTab::bot);
  ChatTile* target = tile(bots[0]);
  ASSERT_NE(target, nullptr);
  target->openMenu();
  idle();
  auto* add = dynamic_cast<Gtk::Button*>(findKey(host.get(), "menu-add-to-folder"));
  ASSERT_NE(add, nullptr);
  add->clicked();
  idle();
  auto* entry = dynamic_cast<Gtk::Button*>(findKey(host.get(), "menu-folder-" + std::to_string(work)));
  ASSERT_TRUE(shown(entry));
  EXPECT_TRUE(entry->get_sensitive());
  EXPECT_TRUE(shown(findKey(host.get(), "menu-folder-new")));
  picture("home_list_folder_menu_vi");
  // A folder entry is a toggle whose active state tells whether the chat is in the folder.
  EXPECT_FALSE(dynamic_cast<Gtk::ToggleButton*>(entry)->get_active());
  entry->clicked();
  ASSERT_TRUE(pump([&] {
    const ChatFolder* folder = state->folderState().folderById(work);
    return folder != nullptr && std::find(folder->chats.begin(), folder->chats.end(), bots[0]) != folder->chats.end();
  }));
  // A folder of 200 chats takes no more; the folder the chat is in can still let it go. (Shown
  // here alone, once the write above has had its answer.)
  ASSERT_TRUE(pump([&] { return state->api().runningRequests() == 0; }));
  // The whole snapshot is taken, extended and set back, so the folder made above stays in it
  // beside the full one.
  FolderSnapshot snapshot = state->sections().folderSnap();
  ChatFolder full{.id = 990, .title = "Đầy"};
  // Fills the folder with exactly 200 ids, 5000 to 5199, which is the limit the menu checks.
  for (int64_t i = 0; i < 200; ++i) full.chats.push_back(5000 + i);
  snapshot.folders.push_back(full);
  state->sections().setFolderSnap(snapshot);
  // The snapshot was set directly, so the listeners are told by hand before the menu is opened
  // again.
  state->notifyListeners();
  tile(bots[0])->openMenu();
  idle();
  dynamic_cast<Gtk::Button*>(findKey(host.get(), "menu-add-to-folder"))->clicked();
  idle();
  auto* fullEntry = dynamic_cast<Gtk::Button*>(findKey(host.get(), "menu-folder-990"));
  ASSERT_TRUE(shown(fullEntry));
  EXPECT_FALSE(fullEntry->get_sensitive());
  EXPECT_EQ(fullEntry->get_accessible()->get_name(), "Đầy (đầy)");
  auto* member = dynamic_cast<Gtk::ToggleButton*>(findKey(host.get(), "menu-folder-" + std::to_string(work)));
  ASSERT_TRUE(shown(member));
  EXPECT_TRUE(member->get_sensitive());
  EXPECT_TRUE(member->get_active());
  picture("home_list_folder_menu_full_vi");
}

// The saved chat stands first among the people and its tile has no menu object, so asking it to
// open one must do nothing, and the guard sees no open menu.
TEST_F(ChatListSectionTest, TheSavedMessagesChatHasNoMenu) {
  botsWithChats({"alpha"});
  signInLive();
  showSection(HomeTab::people);
  const int64_t saved = state->chatsState().savedChat()->id;
  ASSERT_EQ(shownChats().front(), saved);
  // The local variable hides the fixture's method of the same name already in its own initialiser,
  // so the call needs this->.
  ChatTile* tile = this->tile(saved);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->menu(), nullptr);
  tile->openMenu();
  idle();
  EXPECT_FALSE(guard.menuOpen());
}

// Muting keeps the unread badge but draws it as muted, and the time loses the accent that an
// unread chat otherwise gets. The second chat is checked too, so that muting one does not spill
// over to its neighbour, and the menu must offer unmute in place of mute.
TEST_F(ChatListSectionTest, AMutedChatShowsItsMarkAndAMutedBadgeAndItsTimeStaysPlain) {
  const auto bots = botsWithChats({"alpha", "beta"});
  signInLive();
  showSection(HomeTab::bot);
  runStep(state->sections().setMute(bots[0], "always"));
  idle();
  ChatTile* muted = tile(bots[0]);
  ASSERT_NE(muted, nullptr);
  EXPECT_TRUE(shown(findKey(muted, "muted-alpha")));
  auto* badge = dynamic_cast<UnreadBadge*>(findKey(muted, "unread-alpha"));
  ASSERT_TRUE(shown(badge));
  EXPECT_TRUE(badge->muted());
  EXPECT_FALSE(muted->marks().timeAccent);
  EXPECT_FALSE(tile(bots[1])->marks().badgeMuted);
  muted->openMenu();
  idle();
  EXPECT_TRUE(shown(findKey(host.get(), "menu-unmute")));
  EXPECT_FALSE(shown(findKey(host.get(), "menu-mute")));
  picture("home_list_muted_menu_vi");
}

// Takes the pictures in both themes and both languages. A theme change reaches the section already
// shown, while the language is changed only between two builds of it.
TEST_F(ChatListSectionTest, TheListInTheLightThemeAndInEnglish) {
  const auto bots = botsWithChats({"alpha", "beta", "gamma"});
  signInLive();
  makeFolder("Công việc", {bots[1]});
  run(state->accountPrefs().saveDraft(bots[2], "nháp"));
  theme.controller.choose(AppTheme::light);
  showSection(HomeTab::bot);
  picture("home_list_light_vi");
  // The old widgets are taken down before the language changes: first the window lets go of its
  // child, then the host and the section are destroyed. showSection then builds everything anew
  // with English texts.
  window.remove();
  host.reset();
  section.reset();
  setCurrentLanguage("en");
  showSection(HomeTab::bot);
  auto* all = findKey(section.get(), "folder-tab-all");
  ASSERT_NE(all, nullptr);
  // "All" counts as a folder of its own, so one made folder gives two tabs and this one reads as 1
  // of 2.
  EXPECT_EQ(all->get_accessible()->get_name(), "All, folder 1 of 2, 3 unread");
  EXPECT_EQ(tile(bots[2])->subtitle().kind, SubtitleKind::draft);
  picture("home_list_light_en");
  theme.controller.choose(AppTheme::dark);
  idle();
  picture("home_list_dark_en");
}

// ---- The second line ------------------------------------------------------------------------------

TEST_F(ChatListSectionTest, TheDraftShowsInTheTileUnlessItsChatIsOpenBeside) {
  const auto bots = botsWithChats({"alpha"});
  signInLive();
  showSection(HomeTab::bot);
  run(state->accountPrefs().saveDraft(bots[0], "viết dở\ndòng hai"));
  ASSERT_TRUE(pump([&] { return tile(bots[0]) && tile(bots[0])->subtitle().kind == SubtitleKind::draft; }));
  // A tile has one line for the draft, so the line break in it becomes a space.
  EXPECT_EQ(tile(bots[0])->subtitle().text, "viết dở dòng hai");
  EXPECT_TRUE(shown(findKey(tile(bots[0]), "draft-alpha")));
  picture("home_list_draft_vi");
  // The draft stays saved; only the selection in the wide layout changes, and that alone turns the
  // second line back into the preview of the last message.
  section->setWide(true);
  section->setSelected(bots[0]);
  idle();
  ASSERT_NE(tile(bots[0]), nullptr);
  EXPECT_EQ(tile(bots[0])->subtitle().kind, SubtitleKind::preview);
  EXPECT_TRUE(tile(bots[0])->get_style_context()->has_class("selected"));
}

// In the wide layout the chat open beside the list shows the now-playing bar: the list shows it only
// while no chat is selected, so it never shows twice.
TEST_F(ChatListSectionTest, TheNowPlayingBarStandsAboveTheListOnlyWhileNoChatIsOpenBeside) {
  const auto bots = botsWithChats({"alpha"});
  signInLive();
  showSection(HomeTab::bot);
  voice_views::NowPlayingBar* bar = nullptr;
  // Walks the widget tree depth first and stops going down once the bar is found. It is a
  // std::function because a lambda with an auto type cannot name itself.
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
    if (auto* found = dynamic_cast<voice_views::NowPlayingBar*>(w)) bar = found;
    if (auto* c = dynamic_cast<Gtk::Container*>(w); c != nullptr && bar == nullptr) {
      for (auto* child : c->get_children()) walk(child);
    }
  };
  walk(section.get());
  ASSERT_NE(bar, nullptr);
  // Visibility is read from the bar's parent, because that is the widget the list hides; the bar's
  // own flag would not tell.
  EXPECT_TRUE(bar->get_parent()->get_visible());
  section->setWide(true);
  section->setSelected(bots[0]);
  idle();
  EXPECT_FALSE(bar->get_parent()->get_visible()) << "the open chat shows its own bar";
  // show_all makes hidden children visible again unless they are kept out of it, so a bar hidden
  // by a plain hide() would come back here.
  section->show_all();
  EXPECT_FALSE(bar->get_parent()->get_visible()) << "showing everything again does not bring it back";
  // The layout is still wide here, so it is the cleared selection that brings the bar back, not a
  // change of width.
  section->setSelected(std::nullopt);
  idle();
  EXPECT_TRUE(bar->get_parent()->get_visible());
}

// Checks which second line wins when a tile has several reasons: a live call comes before a draft,
// and typing comes before the live call.
TEST_F(ChatListSectionTest, AStrangerTypingAndALiveGroupCallShowOnTheirTiles) {
  // The live call comes from the group rooms, which an account with group calls has.
  const DevService::Account chi =
      service.createAccount("chi", "Chi", {{"features", {{"calls", true}, {"group_calls", true}}}});
  signInLive("chi");
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().roomCalls() != nullptr; }));
  const int64_t person = 77;
  // Group chats have negative ids below the base. Group 5 becomes -kGroupChatBase - 5, matches
  // "group_id" 5 in the frame pushed below and gives the tile the key "chat-group-5".
  const int64_t group = -kGroupChatBase - 5;
  ChatSummary personRow{
      .info = BotInfo::fromPerson(Json{{"id", person}, {"username", "lan"}, {"name", "Lan"}, {"stranger", true}})};
  personRow.lastMessage = ChatMessage{.id = 3, .botId = person, .fromBot = true, .text = "chào", .isPerson = true};
  BotInfo groupInfo{.id = group, .storedName = "Nhóm", .isGroup = true};
  groupInfo.members.push_back(Member{.id = 9, .isBot = false});
  ChatSummary groupRow{.info = groupInfo};
  groupRow.lastMessage = ChatMessage{.id = 4, .botId = group, .fromBot = true, .text = "họp nhé"};
  state->chatsState().setChats({personRow, groupRow});
  // Sent only once the room calls exist, as waited for above. The session in the frame is what
  // makes the call live for this chat, and the wait below looks for it.
  service.pushFrame(Json{{"type", "room_state"}, {"room_id", std::string(32, 'c')}, {"group_id", 5}, {"people", 2},
                         {"title", "Nhóm"}, {"session", "gc_0123456789abcdef0123456789abcdef"}},
                    chi.id);
  ASSERT_TRUE(clock.runUntil([&] {
    const std::optional<RoomBlock> block = state->calls().roomCalls()->roomOfChat(group);
    return block && block->session.has_value();
  }));
  state->chatsState().bots().set(personRow.info);
  // The draft is there to lose: without it, the live call line further down would not prove that a
  // call outranks a draft.
  run(state->accountPrefs().saveDraft(group, "chưa gửi"));
  state->notifyListeners();
  showSection(HomeTab::people);
  ASSERT_NE(tile(person), nullptr);
  EXPECT_EQ(tile(person)->subtitle().kind, SubtitleKind::preview);
  EXPECT_TRUE(shown(findKey(tile(person), "stranger-label-77")));
  // A person's typing reaches the tile without a notification of the whole state.
  int notifications = 0;
  sigc::connection counting = state->signalChanged().connect([&] { ++notifications; });
  // No idle() follows, so the tile must change within this call. The counter staying at 0 shows
  // that it was reached by a narrower signal than the one for the whole state.
  state->typing().personTyping(person, "typing");
  EXPECT_EQ(tile(person)->subtitle().kind, SubtitleKind::typing);
  EXPECT_EQ(notifications, 0);
  picture("home_list_typing_call_vi");
  state->typing().personTyping(person, "cancel");
  EXPECT_EQ(tile(person)->subtitle().kind, SubtitleKind::preview);
  counting.disconnect();
  // The live call hides the group's draft and puts the call mark on the right.
  ASSERT_NE(tile(group), nullptr);
  EXPECT_EQ(tile(group)->subtitle(), (Subtitle{SubtitleKind::liveCall, "Đang gọi nhóm"}));
  EXPECT_TRUE(tile(group)->marks().call);
  EXPECT_EQ(toolkit::controlKey(tile(group)->tapArea()), "chat-group-5");
  // A group's typing line names what goes on, and its dots move after it.
  state->events()._botTyping(Json{{"bot_id", group}, {"action", "upload_photo"}});
  state->notifyListeners();
  EXPECT_EQ(tile(group)->subtitle().kind, SubtitleKind::typing);
  auto* line = dynamic_cast<Gtk::Label*>(findWidget(*tile(group), [](Gtk::Widget& w) {
    return w.get_style_context()->has_class("chat-tile-line");
  }));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line->get_text()), "đang gửi ảnh");
  EXPECT_TRUE(shown(findWidget(*tile(group), [](Gtk::Widget& w) { return dynamic_cast<TypingDots*>(&w) != nullptr; })));
  picture("home_list_typing_dots_vi");
}

// No bot is created, so after signing in the bot section is empty and the note stands in for the
// list.
TEST_F(ChatListSectionTest, ASectionWithoutChatsShowsItsNote) {
  signInLive();
  showSection(HomeTab::bot);
  auto* note = dynamic_cast<Gtk::Label*>(findKey(section.get(), "home-note-bot"));
  ASSERT_TRUE(shown(note));
  EXPECT_EQ(std::string(note->get_text()),
            "Chưa có cuộc trò chuyện nào.\nGõ tên hoặc username của bot vào ô tìm kiếm ở trên để bắt đầu.");
  picture("home_list_no_chats_vi");
}

// A section whose tab is not selected does not update its tiles; it only marks itself stale and
// does the work when its tab is selected again.
TEST_F(ChatListSectionTest, AHiddenSectionCatchesUpWhenItIsShownAgain) {
  const auto bots = botsWithChats({"alpha", "beta"});
  signInLive();
  showSection(HomeTab::bot);
  state->sections().selectTab(HomeTab::people);
  post(bots[0], "lúc vắng mặt");
  ASSERT_TRUE(pump([&] { return section->stale(); }));
  // The old text proves that the tile was really left alone, not updated out of sight.
  EXPECT_NE(tile(bots[0])->subtitle().text, "lúc vắng mặt");
  state->sections().selectTab(HomeTab::bot);
  // Read right after selectTab without running the loop, so the catching up has to be finished
  // when the tab is selected, before an old row could be drawn.
  EXPECT_FALSE(section->stale());
  EXPECT_EQ(shownChats().front(), bots[0]);
  EXPECT_EQ(tile(bots[0])->subtitle().text, "lúc vắng mặt");
}

}  // namespace
}  // namespace plimo::testing
