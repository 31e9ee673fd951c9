// The room call screen in a real window over the fixture's room: the header and clock, the people
// grid, the notices, the controls, the device chips and the end card.

#include <gtest/gtest.h>

#include "app/screens/rooms/room_call_screen.h"
#include "app/screens/rooms/room_device_chip.h"
#include "app/screens/rooms/room_texts.h"
#include "app/state/app_state.h"
#include "app/state/update/update_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/audio_devices.h"
#include "tests/app/screens/rooms/room_views_fixture.h"

namespace plimo::testing {
namespace {

using rooms_view::RoomCallScreen;

// Formats n + 0x100 as sixteen hex digits, so identityOf(0) is "p_0000000000000100". For the
// non-negative numbers used here the offset keeps the result apart from kOwn, which ends in aa
// (below 0x100). The text takes 19 bytes with its terminator and fits the buffer.
std::string identityOf(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "p_%016x", n + 0x100);
  return text;
}

class RoomCallScreenTest : public RoomViewsTest {
 protected:
  // Builds the screen on the fixture's controller, not the state's own, so joinOwn, roster and the
  // fake media client drive what it shows. It may be shown before or after the join; the tests do
  // both.
  RoomCallScreen& showScreen() {
    screen = Gtk::make_managed<RoomCallScreen>(*calls, *state, clock, [this] { ++minimizes; });
    show(*screen);
    return *screen;
  }
  // The own entry and `others` more people.
  void fill(int others) {
    // The roster replaces the whole list, so a smaller fill after a larger one makes people leave.
    // The own entry is included: fill(11) gives twelve people.
    Json members = Json::array({member(kOwn, chi.id, "Chi", true)});
    for (int i = 0; i < others; ++i) members.push_back(member(identityOf(i), 100 + i, "Người " + std::to_string(i)));
    roster(members);
    idle();
  }
  // A missing widget counts as not enabled. GTK's is_sensitive also takes the parents into
  // account, so a disabled container fails this too. The parameter hides the method of the same
  // name, hence `this->`.
  bool enabled(const std::string& key) { return this->key(key) != nullptr && this->key(key)->is_sensitive(); }
  std::string micLabel() {
    auto* button = keyed<Gtk::Button>("room-mic");
    return button != nullptr ? std::string(button->get_accessible()->get_name()) : "<none>";
  }

  RoomCallScreen* screen = nullptr;
  int minimizes = 0;
};

TEST_F(RoomCallScreenTest, AloneTheClockReadsOnePersonWithAnHourClockAndTheEmptyRoomLineShows) {
  start();
  // 3725 seconds are 3600 + 2 × 60 + 5, which the clock below shows as 1:02:05.
  joinOwn(1, 3725);
  showScreen();
  EXPECT_EQ(textOf("room-clock"), "1 người · 1:02:05");
  EXPECT_EQ(textOf("room-title"), "Nhóm bạn");
  EXPECT_TRUE(has("room-person-" + kOwn));
  EXPECT_TRUE(has("room-mic-off-" + kOwn)) << "the own microphone waits for the key";
  EXPECT_TRUE(has("room-grid"));
  EXPECT_TRUE(shown(findKey(screen, "room-grid")));
  auto* alone = findWidget(*screen, [](Gtk::Widget& w) {
    auto* l = dynamic_cast<Gtk::Label*>(&w);
    return l != nullptr && l->get_text() == "Chưa có ai trong phòng";
  });
  ASSERT_NE(alone, nullptr);
  EXPECT_TRUE(shown(alone));
  EXPECT_TRUE(enabled("room-minimize"));
  EXPECT_TRUE(enabled("room-lock"));
  picture("room-screen-alone");
  click("room-minimize");
  EXPECT_EQ(minimizes, 1);
  // Until here the controller was in waitingKey, where joinOwn leaves it. Only after the key may
  // the microphone go on, so the muted mark is checked before this and its absence after.
  keyArrives();
  idle();
  EXPECT_FALSE(has("room-mic-off-" + kOwn));
  EXPECT_EQ(micLabel(), "Tắt mic");
  click("room-mic");
  ASSERT_TRUE(waitFor([&] { return !calls->micOn(); }));
  idle();
  EXPECT_EQ(micLabel(), "Bật mic");
}

TEST_F(RoomCallScreenTest, TwelvePeopleTakeThreeColumnsThirteenFourAndOnlyChangedTilesAreRebuilt) {
  start();
  // The 12 is only the count in the room frame and the join answer; the people themselves come
  // with the roster that fill sends.
  joinOwn(12);
  keyArrives();
  showScreen();
  fill(11);
  EXPECT_EQ(calls->people().size(), 12u);
  EXPECT_EQ(screen->columns(), 3);
  picture("room-screen-twelve");
  fill(12);
  EXPECT_EQ(screen->columns(), 4);
  EXPECT_TRUE(has("room-person-" + identityOf(11)));
  picture("room-screen-thirteen");
  // Read once the four-column grid stands, so the counts below cover only what the next two
  // rosters cause.
  const int before = screen->tileBuilds();
  fill(12);
  EXPECT_EQ(screen->tileBuilds(), before) << "the same people, the same tiles";
  fill(11);
  EXPECT_EQ(screen->columns(), 3);
  EXPECT_FALSE(has("room-person-" + identityOf(11)));
  // Going from thirteen to twelve people changes the column count and with it the avatar size, so
  // the twelve tiles that remain are each built once more.
  EXPECT_EQ(screen->tileBuilds(), before + 12) << "the smaller avatars of three columns; the tile that went is not rebuilt";
}

TEST_F(RoomCallScreenTest, ReconnectingKeepsGridAndControlsWithItsNotice) {
  start();
  joinOwn(2);
  keyArrives();
  showScreen();
  fill(1);
  // Called directly on the listener, as the media client would on a dropped connection. The phase
  // need not change within the call, so the test waits for it.
  client.room->listener->onReconnecting();
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::reconnecting; }));
  idle();
  EXPECT_TRUE(has("room-grid"));
  EXPECT_TRUE(has("room-mic"));
  EXPECT_TRUE(has("room-leave"));
  EXPECT_TRUE(enabled("room-minimize"));
  EXPECT_TRUE(enabled("room-lock"));
  // Searches anew at each call, because the notice goes away after the reconnection and a kept
  // pointer could then dangle.
  auto line = [&] {
    return findWidget(*screen, [](Gtk::Widget& w) {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      return l != nullptr && l->get_text() == "Đang nối lại…";
    });
  };
  ASSERT_NE(line(), nullptr);
  EXPECT_TRUE(shown(line()));
  picture("room-screen-reconnecting");
  client.room->listener->onReconnected();
  ASSERT_TRUE(waitFor([&] { return calls->phase() != RoomPhase::reconnecting; }));
  idle();
  EXPECT_EQ(line(), nullptr);
}

TEST_F(RoomCallScreenTest, TheEndCardFollowsItsTableRowByRow) {
  start();
  showScreen();
  EXPECT_FALSE(has("room-end-card")) << "idle: nothing";
  struct Case {
    unsigned status;
    Json body;
    std::string title;
    std::string second;
  };
  // For not_allowed the server's own text becomes the title, unless it is blank as in the second
  // row. The other known codes have fixed titles that ignore the "x", and the unknown code
  // brand_new gets the general one.
  for (const Case& c : {
           Case{403, {{"error", "Chỉ quản trị viên được gọi"}, {"code", "not_allowed"}}, "Chỉ quản trị viên được gọi", ""},
           Case{403, {{"error", " "}, {"code", "not_allowed"}}, "Bạn chưa được phép vào phòng này.", ""},
           Case{409, {{"error", "x"}, {"code", "room_full"}}, "Phòng đã đủ 32 người", "Khi có người rời, bạn có thể vào."},
           Case{409, {{"error", "x"}, {"code", "machine_full"}}, "Máy gọi đang đầy, thử lại sau ít phút", ""},
           Case{409, {{"error", "x"}, {"code", "locked"}}, "Phòng đã khoá", "Chủ phòng chưa cho thêm người vào."},
           Case{403, {{"error", "x"}, {"code", "group_calls_off"}}, "Gọi nhóm chưa mở cho tài khoản này.", ""},
           Case{429, {{"error", "x"}, {"code", "starts_limit"}}, "Bạn vào quá nhiều lần, chờ một lát rồi thử lại.", ""},
           Case{400, {{"error", "x"}, {"code", "brand_new"}}, "Chưa gọi được, thử lại sau", ""},
       }) {
    SCOPED_TRACE(c.body.dump());
    // The frame tells the controller the room's id before the join, so the request goes to
    // joinPath(kRoom), where the prepared refusal waits.
    calls->onFrame(roomState(kGroup, kRoom, kSession, 1, 10));
    service.failNext("POST", joinPath(kRoom), c.status, {}, c.body);
    runStep(calls->startOrJoin(chatOf(kGroup)));
    ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::ended; }));
    idle();
    ASSERT_TRUE(has("room-end-card"));
    EXPECT_EQ(textOf("room-end-title"), c.title);
    // An absent second line is compared as an empty string, so rows with "" also prove that no
    // such line is shown.
    EXPECT_EQ(has("room-end-second") ? textOf("room-end-second") : "", c.second);
    EXPECT_FALSE(has("room-rejoin"));
    EXPECT_FALSE(has("room-update"));
    // Two rows share the not_allowed code; the title check leaves out the second, so the picture
    // is taken once.
    if (c.body["code"] == "not_allowed" && c.title != "Bạn chưa được phép vào phòng này.") picture("room-screen-refused");
    // Closing returns the controller to idle, from which the next row's join starts on the same
    // screen.
    click("room-close");
    EXPECT_EQ(calls->phase(), RoomPhase::idle);
    EXPECT_FALSE(has("room-end-card"));
  }
}

TEST_F(RoomCallScreenTest, ALostCallOffersRejoinAndAFailedLibraryTheUpdateOnlyWhenOneIsKnown) {
  start();
  showScreen();
  // Makes the fixture's loadMediaClient throw, so the join fails on loading the library.
  mediaAvailable = false;
  calls->onFrame(roomState(kGroup, kRoom, kSession, 1, 10));
  runStep(calls->startOrJoin(chatOf(kGroup)));
  ASSERT_TRUE(waitFor([&] { return calls->libraryLoadFailed(); }));
  idle();
  // The card depends on whether an update is known, so this has to hold for the expectations that
  // follow.
  ASSERT_FALSE(state->updates().updateAvailable());
  EXPECT_EQ(textOf("room-end-title"), "Mất kết nối") << "no update known: the lost card";
  EXPECT_TRUE(has("room-rejoin"));
  EXPECT_FALSE(has("room-update"));
  click("room-close");
  // Loading must work again before joinOwn, which expects the join to reach waitingKey.
  mediaAvailable = true;
  joinOwn(1);
  client.room->listener->onDisconnected("signalClose");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::lost; }));
  idle();
  EXPECT_EQ(textOf("room-end-title"), "Mất kết nối");
  EXPECT_FALSE(has("room-end-second"));
  picture("room-screen-lost");
  // Prepared before the click, which sends the join. The answer's key mode is "wait", so the
  // rejoined room stops in waitingKey.
  service.failNext("POST", joinPath(kRoom), 200, {}, answer(kOwn, 1));
  click("room-rejoin");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::waitingKey; })) << "Vào lại joins again";
}

TEST_F(RoomCallScreenTest, ARemovedUserSeesTheOwnersCardWithItsSecondLine) {
  start();
  joinOwn(2);
  showScreen();
  // This reason ends the call as `ended`, whereas "signalClose" in the test above leads to `lost`
  // and its rejoin offer.
  client.room->listener->onDisconnected("participantRemoved");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::ended; }));
  idle();
  EXPECT_EQ(textOf("room-end-title"), "Chủ phòng đã mời bạn ra");
  EXPECT_EQ(textOf("room-end-second"), "Cuộc gọi đã kết thúc với bạn.");
}

TEST_F(RoomCallScreenTest, AChipWhoseDeviceIsGoneReadsDefault) {
  start();
  voice::AudioDevices& devices = state->playback().audioDevices();
  // The choice is kept although the device is absent: chosenInput still holds it while
  // inputForOpen yields nothing, and the label follows the latter.
  runStep(devices.chooseInput(voice::MicDevice{"alsa_input.usb-gone", "USB Headset (Gone)"}));
  ASSERT_TRUE(devices.chosenInput().has_value());
  ASSERT_FALSE(devices.inputForOpen()) << "the chosen microphone is not among the devices there are";
  EXPECT_EQ(rooms_view::roomChipLabel(devices, true), "Mặc định");
  EXPECT_EQ(rooms_view::roomChipLabel(devices, false), "Mặc định");
  joinOwn(1);
  showScreen();
  // Takes the first chip in the widget tree, which is the input one: the click on room-device-in
  // below sets this very chip watching.
  auto* chip = findWidget(*screen, [](Gtk::Widget& w) { return dynamic_cast<rooms_view::RoomDeviceChip*>(&w) != nullptr; });
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(dynamic_cast<rooms_view::RoomDeviceChip*>(chip)->label(), "Mặc định");
  EXPECT_TRUE(has("room-device-in"));
  EXPECT_TRUE(has("room-device-out"));
  click("room-device-in");
  auto* in = dynamic_cast<rooms_view::RoomDeviceChip*>(chip);
  EXPECT_TRUE(in->watching());
  EXPECT_TRUE(has("room-device-in-default"));
  click("room-device-in-default");
  EXPECT_FALSE(in->menuOpen());
  ASSERT_TRUE(waitFor([&] { return !devices.chosenInput(); })) << "the default chosen";
}

}  // namespace
}  // namespace plimo::testing
