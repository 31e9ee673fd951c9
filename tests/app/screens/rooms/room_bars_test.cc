// The room join bar of a group chat, the minimised room bar and the room clock, in a real window on
// the virtual clock.

#include <gtest/gtest.h>

#include "app/screens/chat/chat_screen.h"
#include "app/screens/rooms/room_clock_text.h"
#include "app/screens/rooms/room_join_bar.h"
#include "app/screens/rooms/room_join_slot.h"
#include "app/screens/rooms/room_mini_bar.h"
#include "app/state/calls/calls_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/rooms/room_views_fixture.h"
#include "tests/support/gtk/hidden_window.h"
#include "toolkit/drop_children.h"

// toolkit/implicit_animation.h cannot share a unit with the navigator's headers that the fixture
// pulls in (both name a `Curve`); the one function used here is declared as it is there.
namespace toolkit {
void setAnimationsAllowed(Gtk::Widget& widget, bool allowed);
}

namespace plimo::testing {
namespace {

using rooms_view::RoomClockText;
using rooms_view::RoomJoinBar;
using rooms_view::RoomJoinSlot;
using rooms_view::RoomMiniBar;

class RoomBarsTest : public RoomViewsTest {
 protected:
  // The group chat's slot of the state's own controller, in the window.
  RoomJoinSlot& showSlot(int64_t group = kGroup) {
    slot = Gtk::make_managed<RoomJoinSlot>(*state, chatOf(group));
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column->pack_start(*slot, Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<Gtk::Label>("chat"), Gtk::PACK_EXPAND_WIDGET);
    page = column;
    show(*column);
    return *slot;
  }
  // The home socket brings a room state frame.
  void push(const Json& frame) {
    service.pushFrame(frame, chi.id);
    const std::optional<std::string> session =
        frame["session"].is_string() ? std::optional<std::string>(frame["session"].get<std::string>()) : std::nullopt;
    ASSERT_TRUE(waitFor([&] {
      auto block = state->calls().roomCalls()->roomOfChat(chatOf(frame["group_id"].get<int64_t>()));
      return block && block->session == session && block->people == frame["people"].get<int64_t>();
    }));
    idle();
  }

  RoomJoinSlot* slot = nullptr;
  Gtk::Widget* page = nullptr;
  int opens = 0;
};

// The group's tile follows its room as the socket tells of it, with no chat list answer in between:
// a call started after the list was read shows, an ended one goes.
TEST_F(RoomBarsTest, AGroupTileShowsItsRoomStartingAndEndingBetweenChatListAnswers) {
  start();
  BotInfo info{.id = chatOf(kGroup), .storedName = "Nhóm bạn", .isGroup = true};
  ChatSummary row{.info = info};
  row.lastMessage = ChatMessage{.id = 4, .botId = info.id, .fromBot = true, .text = "họp nhé"};
  state->chatsState().setChats({row});
  showSection(HomeTab::people);
  ASSERT_NE(tile(info.id), nullptr);
  EXPECT_EQ(tile(info.id)->subtitle().kind, SubtitleKind::preview);
  const size_t lists = service.requestsTo("GET", "/api/v1/chats").size();

  push(roomState(kGroup, kRoom, kSession, 2, 30));
  ASSERT_TRUE(waitFor([&] { return tile(info.id)->subtitle().kind == SubtitleKind::liveCall; }));
  EXPECT_EQ(tile(info.id)->subtitle().text, "Đang gọi nhóm");
  EXPECT_TRUE(tile(info.id)->marks().call);

  push(roomState(kGroup, kRoom, std::nullopt, 0, std::nullopt));
  ASSERT_TRUE(waitFor([&] { return tile(info.id)->subtitle().kind == SubtitleKind::preview; }));
  EXPECT_FALSE(tile(info.id)->marks().call);
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/chats").size(), lists);
}

// A public group's chat screen offers the group call only while its room runs, and follows the room as
// the socket tells of it.
TEST_F(RoomBarsTest, APublicGroupsCallButtonFollowsItsRoom) {
  start();
  BotInfo info{.id = chatOf(kGroup), .storedName = "Nhóm bạn", .isGroup = true};
  info.isPublic = true;
  info.myRole = "member";
  state->chatsState().bots().set(info);
  auto* screen = Gtk::make_managed<chat::ChatScreen>(*state, info.id, chat::ChatScreen::Options{.embedded = true});
  show(*screen);
  EXPECT_FALSE(has("group-call"));
  push(roomState(kGroup, kRoom, kSession, 2, 30));
  EXPECT_TRUE(waitFor([&] { return has("group-call"); }));
  push(roomState(kGroup, kRoom, std::nullopt, 0, std::nullopt));
  EXPECT_TRUE(waitFor([&] { return !has("group-call"); }));
}

TEST_F(RoomBarsTest, AGroupsLiveSessionShowsTheJoinBarWithItsPeopleAndMinutes) {
  start();
  showSlot();
  push(roomState(kGroup, kRoom, std::nullopt, 0, std::nullopt));
  EXPECT_FALSE(has("room-join")) << "a room without a live session has no bar";
  push(roomState(kGroup, kRoom, kSession, 3, 3725));
  ASSERT_TRUE(has("room-join"));
  EXPECT_EQ(slot->bar()->words(), "3 người trong cuộc · 62:05");
  picture("room-join-bar");
  clock.advance(std::chrono::milliseconds(2000));
  idle();
  EXPECT_EQ(slot->bar()->words(), "3 người trong cuộc · 62:07") << "the bar redraws every second";

  struct Case {
    int64_t people;
    std::optional<int64_t> startedAgo;
    std::string words;
  };
  for (const Case& c : {Case{1, 75, "1 người trong cuộc · 1:15"}, Case{0, 5, "0 người trong cuộc · 0:05"},
                        Case{2, std::nullopt, "2 người trong cuộc · 0:00"}, Case{4, -30, "4 người trong cuộc · 0:00"}}) {
    push(roomState(kGroup, kRoom, kSession, c.people, c.startedAgo));
    EXPECT_EQ(slot->bar()->words(), c.words);
  }
  push(roomState(kGroup, kRoom, std::nullopt, 0, std::nullopt));
  EXPECT_FALSE(has("room-join")) << "the room's session ended";
}

TEST_F(RoomBarsTest, JoinAsksTheControllerForThatChatsRoom) {
  start();
  showSlot();
  push(roomState(kGroup, kRoom, kSession, 2, 60));
  click("room-join");
  // The join is under way, for this very room.
  ASSERT_TRUE(waitFor([&] { return state->calls().roomCalls()->phase() != RoomPhase::idle; }));
  EXPECT_EQ(state->calls().roomCalls()->forcedRoomId(), kRoom);
  EXPECT_EQ(state->calls().roomCalls()->chatId(), chatOf(kGroup));
}

TEST_F(RoomBarsTest, TheTimerRunsOnlyWhileAnimationsAreAllowedAndTheBarIsOnScreen) {
  start();
  showSlot();
  push(roomState(kGroup, kRoom, kSession, 2, 10));
  ASSERT_NE(slot->bar(), nullptr);
  EXPECT_TRUE(slot->bar()->ticking());
  toolkit::setAnimationsAllowed(*page, false);  // as beneath a covering room screen
  idle();
  EXPECT_FALSE(slot->bar()->ticking());
  const std::string frozen = slot->bar()->words();
  clock.advance(std::chrono::milliseconds(5000));
  idle();
  EXPECT_EQ(slot->bar()->words(), frozen);
  toolkit::setAnimationsAllowed(*page, true);
  idle();
  EXPECT_TRUE(slot->bar()->ticking());
  EXPECT_EQ(slot->bar()->words(), "2 người trong cuộc · 0:15") << "switched on again, it shows the time at once";
  page->hide();  // another page on top
  idle();
  EXPECT_FALSE(slot->bar()->ticking());
}

TEST_F(RoomBarsTest, TheBarHidesForTheRoomTheUserIsInAndJoinsAnotherChatsRoom) {
  start();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* own = Gtk::make_managed<RoomJoinBar>(*calls, chatOf(kGroup), clock);
  auto* other = Gtk::make_managed<RoomJoinBar>(*calls, chatOf(kOtherGroup), clock);
  own->set_name("own-bar");
  other->set_name("other-bar");
  column->pack_start(*own, Gtk::PACK_SHRINK);
  column->pack_start(*other, Gtk::PACK_SHRINK);
  show(*column);
  calls->onFrame(roomState(kOtherGroup, kOtherRoom, "gc_" + std::string(32, 'f'), 2, 30, "Nhóm khác"));
  joinOwn(1);
  idle();
  EXPECT_FALSE(own->get_visible()) << "the user is in this room";
  EXPECT_TRUE(other->get_visible());
  EXPECT_EQ(other->words(), "2 người trong cuộc · 0:30");
  service.failNext("POST", joinPath(kOtherRoom), 200, {}, answer(kOwn, 2));
  runStep(calls->leave());
  calls->dismiss();
  idle();
  EXPECT_TRUE(own->get_visible()) << "left, the room's bar is back";
  dynamic_cast<Gtk::Button*>(findKey(other, "room-join"))->clicked();
  ASSERT_TRUE(waitFor([&] { return joinRequests(kOtherRoom) == 1; }));
  EXPECT_TRUE(waitFor([&] { return calls->forcedRoomId() == kOtherRoom; }));
}

TEST_F(RoomBarsTest, TheMiniBarShowsTitlePeopleAndAnHourClockAndMutesAndLeaves) {
  start();
  joinOwn(1, 3725);
  keyArrives();
  auto* bar = Gtk::make_managed<RoomMiniBar>(*calls, [this] { ++opens; }, clock);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*bar, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<Gtk::Label>("app"), Gtk::PACK_EXPAND_WIDGET);
  show(*column);
  EXPECT_EQ(bar->words(), "Nhóm bạn · 1 người · 1:02:05");
  roster(Json::array({member(kOwn, chi.id, "Chi"), member("p_00000000000000bb", 5, "An")}));
  idle();
  EXPECT_EQ(bar->words(), "Nhóm bạn · 2 người · 1:02:05");
  // Assistive tools read the line from the open button, which keeps its content to itself.
  EXPECT_EQ(keyed<Gtk::Button>("room-bar-open")->get_accessible()->get_description(), "Nhóm bạn · 2 người · 1:02:05");
  picture("room-mini-bar");
  ASSERT_TRUE(calls->micOn());
  EXPECT_EQ(keyed<Gtk::Button>("room-bar-mic")->get_tooltip_text(), "Tắt mic");
  click("room-bar-mic");
  ASSERT_TRUE(waitFor([&] { return !calls->micOn(); }));
  idle();
  EXPECT_EQ(keyed<Gtk::Button>("room-bar-mic")->get_tooltip_text(), "Bật mic");
  click("room-bar-mic");
  ASSERT_TRUE(waitFor([&] { return calls->micOn(); })) << "pressed while muted, it unmutes";
  click("room-bar-open");
  EXPECT_EQ(opens, 1);
  click("room-bar-leave");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::ended; }));
  EXPECT_EQ(calls->reason(), RoomEndReason::left);
}

// The join bar's running time wakes nothing while the window is out of sight: what stays on the
// clock then is the state's own, the same once the bar is gone; shown again, the time is right.
TEST_F(RoomBarsTest, TheJoinBarsTimeSleepsWhileTheWindowIsHidden) {
  start();
  showSlot();
  push(roomState(kGroup, kRoom, kSession, 2, 10));
  ASSERT_NE(slot->bar(), nullptr);
  for (HiddenHow how : {HiddenHow::minimised, HiddenHow::toTray}) {
    hideWindow(window, beat, clock, how);
    EXPECT_FALSE(beat.second().ticking()) << hiddenName(how);
    clock.advance(std::chrono::milliseconds(10000));
    idle();
    showWindow(window, beat, clock);
    clock.advance(std::chrono::milliseconds(1000));
    idle();
    EXPECT_TRUE(slot->bar()->ticking()) << hiddenName(how);
    EXPECT_EQ(slot->bar()->words(), how == HiddenHow::minimised ? "2 người trong cuộc · 0:21" : "2 người trong cuộc · 0:32")
        << hiddenName(how);
  }
  const size_t hidden = hideWindow(window, beat, clock, HiddenHow::minimised);
  toolkit::dropChild(*slot);
  idle();
  EXPECT_EQ(clock.pendingTimers(), hidden);
}

TEST_F(RoomBarsTest, TheClockTicksOnlyWhileTheRoomIsLiveAndReadsZeroWithoutAStart) {
  start();
  auto* clockText = Gtk::make_managed<RoomClockText>(*calls, clock, [](const std::string& c) { return "[" + c + "]"; });
  show(*clockText);
  EXPECT_FALSE(clockText->ticking());
  EXPECT_EQ(std::string(clockText->get_text()), "[0:00]");
  joinOwn(1, std::nullopt);
  EXPECT_TRUE(clockText->ticking()) << "a room the server gave no start to starts with the join";
  EXPECT_EQ(std::string(clockText->get_text()), "[0:00]");
  calls->onFrame(roomState(kGroup, kRoom, kSession, 1, 59));
  EXPECT_TRUE(clockText->ticking());
  clock.advance(std::chrono::milliseconds(1000));
  idle();
  EXPECT_EQ(std::string(clockText->get_text()), "[1:00]");
  runStep(calls->leave());
  EXPECT_FALSE(clockText->ticking());
}

}  // namespace
}  // namespace plimo::testing
