// The room verification sheet and the member menu on a navigator in a real window, over the
// fixture's live room.

#include <gtest/gtest.h>

#include "app/calls/verify_emoji.h"
#include "app/screens/rooms/room_key_sheet.h"
#include "app/screens/rooms/room_member_menu.h"
#include "tests/app/screens/rooms/room_views_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

using rooms_view::showRoomKeySheet;
using rooms_view::showRoomMemberMenu;

// An's identity within the room. The roster ties it to account id 5; the keeper's requests use
// this identity, while a block uses the account id.
const std::string kOther = "p_00000000000000bb";

class RoomSheetsTest : public RoomViewsTest {
 protected:
  // The navigator must leave the window before it is destroyed. As a member of this class it would
  // go before the base destructor empties the window, so the same clearing is done here first.
  ~RoomSheetsTest() override {
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    navigator.reset();
  }
  // In a live room with An, on a navigator whose first page stands for the room screen.
  void startOnScreen(bool keeper) {
    // The order matters: start() makes the controller, the join creates the fake keys that
    // keyArrives() drives, and the roster frame names the session just joined.
    start();
    joinOwn(2);
    keyArrives();
    roster(Json::array({member(kOwn, chi.id, "Chi", keeper), member(kOther, 5, "An")}));
    navigator = std::make_unique<toolkit::Navigator>(clock);
    auto page = std::make_unique<Gtk::Label>("room screen");
    // Taken before the page is moved into its route. It dangles once the stack is replaced, so
    // tests that do that set it to null.
    screen = page.get();
    navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::move(page), false));
    show(*navigator);
  }
  // Returns a copy of the controller's current entry. ASSERT cannot be used in a function that
  // returns a value, so a missing An is recorded as a failure and an empty person is returned.
  RoomPerson an() {
    for (const RoomPerson& p : calls->people()) {
      if (p.identity == kOther) return p;
    }
    ADD_FAILURE() << "An is not in the room";
    return {};
  }
  // Gives a sheet or menu 300 ms of frames to open or close before its widgets are looked up.
  void settle() { frames(std::chrono::milliseconds(300)); }
  // Returns while the menu is still open; the outcome's `done` turns true when the menu's task
  // ends, so a test can click in between.
  std::shared_ptr<Outcome<bool>> openMenu() {
    auto done = beginStep(showRoomMemberMenu(*screen, *calls, an(), *state));
    settle();
    return done;
  }
  // The result follows the order of this list and not the layout on screen, so it proves which
  // entries are shown but not how they are arranged.
  std::vector<std::string> shownEntries() {
    std::vector<std::string> keys;
    for (const char* k : {"room-member-mute", "room-member-remove", "room-member-report", "room-member-block"}) {
      if (has(k)) keys.emplace_back(k);
    }
    return keys;
  }
  // Mute and remove share this path; the "action" field in the body tells them apart.
  std::string managePath() { return "/api/v1/call-rooms/" + kRoom + "/manage"; }

  std::unique_ptr<toolkit::Navigator> navigator;
  Gtk::Widget* screen = nullptr;
};

TEST_F(RoomSheetsTest, TheSheetWaitsForTheKeyThenShowsTheFourSymbolsInPlace) {
  startOnScreen(false);
  auto done = beginStep(showRoomKeySheet(*screen, *calls));
  settle();
  ASSERT_TRUE(has("room-key-sheet"));
  // Searched by type because the test needs the sheet's own code(), which a plain widget does not
  // offer.
  auto* sheet = findWidget(*host, [](Gtk::Widget& w) { return dynamic_cast<rooms_view::RoomKeySheet*>(&w) != nullptr; });
  ASSERT_NE(sheet, nullptr);
  auto& keySheet = dynamic_cast<rooms_view::RoomKeySheet&>(*sheet);
  EXPECT_EQ(keySheet.code(), "Đang lấy khoá…");
  EXPECT_FALSE(has("room-key-changed"));
  room_crypto::KeyClientEvent verify{.kind = room_crypto::KeyClientEvent::Kind::verify};
  verify.indexes = {0, 255, 7, 128};
  // Emitted while the sheet is open, so the placeholder must give way to the symbols in the same
  // widget without reopening it.
  keys->emit(verify);
  idle();
  // The symbols are joined in the order of the event's indexes, with nothing between them.
  const std::string expected = std::string(calls::verifySymbol(0)) + std::string(calls::verifySymbol(255)) +
                               std::string(calls::verifySymbol(7)) + std::string(calls::verifySymbol(128));
  EXPECT_EQ(keySheet.code(), expected) << "the first and last symbols of the alphabet for 0 and 255";
  // Guards the comparison above: a lookup that gave one symbol for every index would pass it as
  // well.
  EXPECT_NE(calls::verifySymbol(0), calls::verifySymbol(255));
  picture("room-key-sheet");
  click("room-key-close");
  settle();
  EXPECT_TRUE(done->done);
  EXPECT_EQ(calls->phase(), RoomPhase::active) << "closing the sheet changes nothing in the room";
}

// The entry rules are checked first on the plain function and then once in the real menu, which is
// dismissed to show that closing it sends no request.
TEST_F(RoomSheetsTest, AKeeperSeesFourEntriesOrThreeOnAMutedPersonOthersTwo) {
  startOnScreen(true);
  ASSERT_TRUE(calls->iAmKeeper());
  EXPECT_EQ(rooms_view::roomMemberEntries(true, RoomPerson{.muted = true}),
            (std::vector<std::string>{"room-member-remove", "room-member-report", "room-member-block"}));
  EXPECT_EQ(rooms_view::roomMemberEntries(false, RoomPerson{}),
            (std::vector<std::string>{"room-member-report", "room-member-block"}));
  ASSERT_TRUE(an().muted) << "a person without a published microphone counts as muted";
  auto done = openMenu();
  EXPECT_EQ(shownEntries().size(), 3u);
  // Leaves the menu through the navigator, without touching any entry.
  navigator->maybePop();
  settle();
  EXPECT_TRUE(done->done) << "a dismissed menu chooses nothing";
  EXPECT_TRUE(service.requestsTo("POST", managePath()).empty());
}

TEST_F(RoomSheetsTest, MuteIsSentAtOnceAndARefusedRemovalShowsItsNotice) {
  startOnScreen(true);
  // An has no microphone in this room and so counts as muted. The menu goes by the person it is
  // handed, so clearing the flag on a copy is enough to bring out the mute entry.
  RoomPerson unmuted = an();
  unmuted.muted = false;
  auto done = beginStep(showRoomMemberMenu(*screen, *calls, unmuted, *state));
  settle();
  EXPECT_EQ(shownEntries().size(), 4u);
  picture("room-member-menu");
  service.failNext("POST", managePath(), 200, {}, Json::object());
  click("room-member-mute");
  ASSERT_TRUE(waitFor([&] { return done->done; }));
  auto sent = service.requestsTo("POST", managePath());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["action"], "mute");
  // The request names the identity in the room, not account id 5.
  EXPECT_EQ(sent[0].json()["identity"], kOther);

  // This menu gets An straight from the controller, still muted, so it has no mute entry but does
  // offer removal.
  done = openMenu();
  click("room-member-remove");
  settle();
  ASSERT_TRUE(has("room-remove-confirm"));
  click("room-remove-cancel");
  ASSERT_TRUE(waitFor([&] { return done->done; }));
  // The one request is the earlier mute.
  EXPECT_EQ(service.requestsTo("POST", managePath()).size(), 1u) << "cancelling the removal sends nothing";

  done = openMenu();
  click("room-member-remove");
  settle();
  // Queued just before the confirmation, because choosing removal in the menu sends nothing by
  // itself.
  service.failNext("POST", managePath(), 409, {}, {{"error", "x"}, {"code", "bad_target"}});
  click("room-remove-confirm");
  ASSERT_TRUE(waitFor([&] { return done->done; }));
  settle();
  EXPECT_EQ(notice(), "Không thể tắt tiếng hoặc mời chủ phòng ra.");
  // The refused request is recorded too, so the last entry shows that the removal did go out
  // before the notice appeared.
  EXPECT_EQ(service.requestsTo("POST", managePath()).back().json()["action"], "remove");
}

TEST_F(RoomSheetsTest, AFailedBlockShowsItsNotice) {
  startOnScreen(false);
  auto done = openMenu();
  EXPECT_EQ(shownEntries(), (std::vector<std::string>{"room-member-report", "room-member-block"}));
  // The 5 is An's account id from the roster. Blocking needs no keeper rights, so this test runs
  // as an ordinary member.
  service.failNext("PUT", "/api/v1/blocks/5", 500, {}, {{"error", "x"}});
  click("room-member-block");
  ASSERT_TRUE(waitFor([&] { return done->done; }));
  settle();
  EXPECT_EQ(notice(), "Chưa chặn được, thử lại sau");
}

// The menu's task is waiting on the confirmation when its screen is destroyed. It must still
// finish, and it must treat the lost question as no consent.
TEST_F(RoomSheetsTest, TheScreenGoingWhileTheRemovalIsAskedSendsNothing) {
  startOnScreen(true);
  auto done = openMenu();
  click("room-member-remove");
  settle();
  ASSERT_TRUE(has("room-remove-confirm"));
  // The room screen goes with its whole stack.
  navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("gone"), false));
  screen = nullptr;
  ASSERT_TRUE(waitFor([&] { return done->done; })) << "the menu's step ends";
  // Runs more frames after the step has ended, so that a request sent late would still be caught
  // by the check below.
  settle();
  EXPECT_TRUE(service.requestsTo("POST", managePath()).empty());
}

// Nobody closes the sheet here: replacing the stack alone has to complete the waiting task, or
// whoever awaits it would hang.
TEST_F(RoomSheetsTest, TheSheetsStepEndsWhenTheScreenGoes) {
  startOnScreen(false);
  auto done = beginStep(showRoomKeySheet(*screen, *calls));
  settle();
  ASSERT_TRUE(has("room-key-sheet"));
  navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("gone"), false));
  screen = nullptr;
  EXPECT_TRUE(waitFor([&] { return done->done; }));
}

}  // namespace
}  // namespace plimo::testing
