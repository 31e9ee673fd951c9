// The room call host in a real window over the fixture's controller, the application under it a
// navigator with one page: column or cover, the mini bar, Escape and Back, the close after the end,
// the ring card and ring binder, and the question before a room replaces a one-to-one call.

#include <gtest/gtest.h>

#include "app/controls/menu_guard.h"
#include "app/screens/rooms/room_call_host.h"
#include "app/screens/rooms/room_call_screen.h"
#include "app/screens/rooms/room_join_bar.h"
#include "app/screens/rooms/room_mini_bar.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/app/screens/rooms/room_views_fixture.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

using rooms_view::RoomCallHost;
using rooms_view::RoomRingBinder;
using std::chrono::milliseconds;

// The host's ringer forwards to the test's log, which outlives it.
class LoggingRinger final : public RoomRingBinder::Ringer {
 public:
  // Both references point to members of the test. The host gets its ringer from a factory and may
  // drop it, yet the entries stay readable and presses remains the same signal for each ringer
  // made.
  explicit LoggingRinger(std::vector<std::string>& log, sigc::signal<void(bool, std::string)>& presses)
      : _log(log), _presses(presses) {}
  async::Task<void> ring(RoomRingBinder::RingCall call) override {
    // Entries have the form "ring", call id, body, and "stop", call id. The tests compare them as
    // whole strings, so a change of wording here breaks them.
    _log.push_back("ring " + call.callId + " " + call.body);
    co_return;
  }
  async::Task<void> stop(std::string callId) override {
    _log.push_back("stop " + callId);
    co_return;
  }
  sigc::signal<void(bool, std::string)>& actions() override { return _presses; }

 private:
  std::vector<std::string>& _log;
  sigc::signal<void(bool, std::string)>& _presses;
};

class RoomHostTest : public RoomViewsTest {
 protected:
  // A destructor's body runs before the members are destroyed. Taking the content out of the
  // window here lets the room host go while the routes, the ringer's log and the signal it refers
  // to still exist.
  ~RoomHostTest() override {
    if (window.get_child() != nullptr) window.remove();
    host.reset();
  }

  // The host at `width` around a navigator whose page holds a menu under a guard and the join bar
  // of the other group.
  void showHost(int width) {
    // The default size is only a request to the window, which is why the end of this method waits
    // until the width has really been allocated. The choice between column and cover depends on
    // it.
    window.set_default_size(width, 720);
    navigator = Gtk::make_managed<toolkit::Navigator>(clock);
    auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    otherBar = Gtk::make_managed<rooms_view::RoomJoinBar>(*calls, chatOf(kOtherGroup), clock);
    page->pack_start(*otherBar, Gtk::PACK_SHRINK);
    auto* opener = Gtk::make_managed<Gtk::Button>("Trình đơn");
    page->pack_start(*guard.escapeCloses(*guard.anchor(menu, std::make_unique<Gtk::Label>("Mục"), *opener)),
                     Gtk::PACK_SHRINK);
    page->pack_start(*Gtk::make_managed<Gtk::Label>("Ứng dụng"), Gtk::PACK_EXPAND_WIDGET);
    // Leaves the navigator with exactly one page, so its depth is 1 before a test pushes anything.
    navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::move(page), false));
    routes.observe(*navigator);
    // The controllers are passed as functions, not as pointers, so a test can flip signedIn and
    // have the host get null when it asks again. The ringer is passed as a factory for the same
    // reason that it may come and go with rings.
    roomHost = Gtk::make_managed<RoomCallHost>(
        *state, clock, *navigator,
        RoomCallHost::Inputs{
            .controller = [this] { return signedIn ? calls.get() : nullptr; },
            .callController = [this] { return call ? call->controller.get() : nullptr; },
            .putAwayMicHelp = {},
            .routes = &routes,
            .ringer = [this] { return std::make_unique<LoggingRinger>(rung, presses); },
            .cues = {},
            .bringToFront = [this] { ++raised; }});
    show(*roomHost);
    ASSERT_TRUE(waitFor([&] { return window.get_allocated_width() == width; }));
    idle();
  }
  // Stricter than has(): a widget that exists but is hidden, has a hidden parent or is not mapped
  // reads as not visible.
  bool visible(const std::string& name) {
    Gtk::Widget* w = key(name);
    return w != nullptr && w->is_visible() && w->get_mapped();
  }
  // An Escape press through the window's key handling, as the keyboard sends it.
  void escape() {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the event's window, so one is taken here. Without it the
    // window would lose a reference that it still needs. The window must already be realised, as
    // it is after showHost.
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    gtk_widget_event(GTK_WIDGET(window.gobj()), event);
    gdk_event_free(event);
    idle();
  }
  // An rings the other group's room.
  void ringFromAn() {
    calls->onFrame(Json{{"type", "room_ring"}, {"room_id", kOtherRoom}, {"session", ringSession}, {"title", "Nhóm khác"},
                        {"from", {{"id", 9}, {"name", "An"}}}, {"expires_in", 300}});
  }
  // Frames of virtual time until `done` (the navigator's transitions run on the clock).
  bool framesUntil(const std::function<bool()>& done) {
    // At most 200 frames of 16 ms, so 3200 ms of virtual time. The condition is checked before
    // each frame, so one that already holds costs no time.
    for (int i = 0; i < 200 && !done(); ++i) pass(16);
    return done();
  }
  // Advancing the clock fires the timers; idle() then lets the main loop carry their effects into
  // the widgets before a test looks at them.
  void pass(int64_t ms) {
    clock.advance(milliseconds(ms));
    idle();
  }

  VoiceChatRoutes routes;
  // These three are borrowed: the widget tree owns them, and they are valid only after showHost
  // and while the window holds its content.
  toolkit::Navigator* navigator = nullptr;
  RoomCallHost* roomHost = nullptr;
  rooms_view::RoomJoinBar* otherBar = nullptr;
  MenuGuard guard{clock};
  toolkit::MenuController menu;
  std::vector<std::string> rung;
  sigc::signal<void(bool, std::string)> presses;
  int raised = 0;
  // When false the host is told that there is no controller, but calls itself lives on, so a test
  // can still read its phase.
  bool signedIn = true;
  const std::string ringSession = "gc_" + std::string(32, 'a');
  // Empty in most tests here, in which case the host gets null for the one-to-one controller.
  std::unique_ptr<calls::testing::CallSide> call;
};

TEST_F(RoomHostTest, FromAThousandWideTheScreenIsAColumnBelowItCoversTheStillApplication) {
  start();
  // Gives the other group's bar a live session, so that its ticking shows whether the application
  // underneath is running or held still.
  calls->onFrame(roomState(kOtherGroup, kOtherRoom, "gc_" + std::string(32, 'f'), 2, 30, "Nhóm khác"));
  showHost(999);
  EXPECT_FALSE(visible("room-cover"));
  EXPECT_TRUE(otherBar->ticking());
  joinOwn(2);
  idle();
  EXPECT_TRUE(roomHost->covering());
  EXPECT_TRUE(visible("room-cover"));
  EXPECT_FALSE(visible("room-column"));
  EXPECT_FALSE(otherBar->ticking()) << "the covered application stands still";
  picture("room-host-999");

  // At 1000 the column fits: 380 for the screen and 1 for its line leave 1000 - 381 = 619 for the
  // application.
  window.resize(1000, 720);
  ASSERT_TRUE(waitFor([&] { return window.get_allocated_width() == 1000 && visible("room-column"); }));
  idle();
  EXPECT_FALSE(roomHost->covering());
  EXPECT_FALSE(visible("room-cover"));
  EXPECT_EQ(key("room-screen")->get_allocated_width(), 380);
  EXPECT_EQ(key("room-column")->get_allocated_width(), 381) << "the screen and its line";
  EXPECT_EQ(key("room-app-child")->get_allocated_width(), 619);
  EXPECT_TRUE(otherBar->ticking());
  picture("room-host-1000");
}

TEST_F(RoomHostTest, EscapeClosesAnOpenMenuFirstThenMinimisesToTheBarWhichRestores) {
  start();
  showHost(600);
  joinOwn(2);
  keyArrives();
  idle();
  // The menu belongs to the application's page, so the first Escape has both an open menu and the
  // covering room as possible targets.
  menu.open();
  idle();
  ASSERT_TRUE(menu.isOpen());
  escape();
  EXPECT_FALSE(menu.isOpen());
  EXPECT_FALSE(calls->minimized()) << "the first Escape only closes the menu";
  // The guard runs on this clock, so the second press must come at a later moment than the one
  // that closed the menu.
  pass(100);
  escape();
  EXPECT_TRUE(calls->minimized());
  EXPECT_TRUE(visible("room-bar-open"));
  EXPECT_FALSE(visible("room-cover"));
  // Minimising removes the screen altogether, so a pointer to it must not be kept across this
  // step.
  EXPECT_EQ(roomHost->screen(), nullptr);
  // No roster is sent in this test, so the bar counts one person only.
  EXPECT_EQ(roomHost->bar()->words(), "Nhóm bạn · 1 người · 1:02:05");
  picture("room-host-bar");
  click("room-bar-open");
  EXPECT_FALSE(calls->minimized());
  EXPECT_TRUE(visible("room-cover"));
  EXPECT_FALSE(visible("room-bar-open"));
}

TEST_F(RoomHostTest, EscapeInTheColumnOnlyClosesTheScreensOwnPopup) {
  start();
  showHost(1100);
  joinOwn(2);
  idle();
  // At 1100 wide the room stands beside the application, where Escape has nothing of the room to
  // minimise.
  escape();
  EXPECT_FALSE(calls->minimized()) << "beside the application the room stays";
  // The popup goes on the room screen's own stack and not on the application's navigator. Even so
  // Back on the application must reach it, which is what backRoute reports.
  roomHost->screen()->stack().push(std::make_unique<toolkit::PopupRoute>(std::make_unique<Gtk::Label>("Trình đơn")),
                                   false);
  idle();
  EXPECT_NE(roomHost->backRoute(), nullptr) << "Back on the application closes the popup";
  escape();
  // The popup is gone once the stack's top is a plain page again; the null check keeps the
  // condition from reading through an empty stack.
  ASSERT_TRUE(waitFor([&] { return roomHost->screen()->stack().top() != nullptr &&
                                   !roomHost->screen()->stack().top()->isPopup(); }));
  EXPECT_FALSE(calls->minimized());
  idle();
  EXPECT_EQ(roomHost->backRoute(), nullptr);
}

TEST_F(RoomHostTest, BackWhileCoveringMinimisesButADialogOfTheApplicationTakesIt) {
  start();
  showHost(600);
  // A second page gives Back something to pop. If the room did not take it, the depth would fall
  // from 2 to 1.
  navigator->push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("Trang hai"), false), false);
  idle();
  joinOwn(2);
  idle();
  // maybePop returns true although no page leaves: the press is used up by minimising the room.
  EXPECT_TRUE(navigator->maybePop()) << "Back was taken";
  idle();
  EXPECT_TRUE(calls->minimized());
  EXPECT_EQ(navigator->depth(), 2u) << "the page under the room stays";
  EXPECT_EQ(roomHost->backRoute(), nullptr) << "minimised, nothing covers: Back is the application's again";
  calls->showScreen();
  idle();
  // The dialog raises the depth to 3. It lies above the page that carried Back for the room, so
  // the next Escape must close the dialog and leave the room as it is.
  navigator->push(std::make_unique<toolkit::PopupRoute>(std::make_unique<Gtk::Label>("Hộp thoại")), false);
  idle();
  EXPECT_EQ(roomHost->backRoute(), nullptr) << "a dialog of the application takes Back";
  escape();
  ASSERT_TRUE(waitFor([&] { return navigator->depth() == 2u; })) << "Escape closed the dialog";
  idle();
  EXPECT_FALSE(calls->minimized());
  // With the dialog gone, the top page carries Back for the covering room again.
  EXPECT_EQ(roomHost->backRoute(), navigator->top());
}

TEST_F(RoomHostTest, AnEndedRoomClosesAfterItsDelayAndALostOneStays) {
  start();
  showHost(600);
  struct Case {
    std::string how;  // "leave", or the media connection's reason
    int64_t closesAfter;  // 0: stays
  };
  // Leaving and a deleted room close after 1.5 s, a removal after 4 s, and a lost connection waits
  // for the user.
  for (const Case& c : {Case{"leave", 1500}, Case{"roomDeleted", 1500}, Case{"participantRemoved", 4000},
                        Case{"signalClose", 0}}) {
    joinOwn(2);
    // Minimised on purpose, so that the checks below show the end bringing the cover back by
    // itself.
    calls->minimize();
    idle();
    if (c.how == "leave") {
      runStep(calls->leave());
    } else {
      client.room->listener->onDisconnected(c.how);
    }
    ASSERT_TRUE(waitFor([&] { return !calls->busy(); })) << c.how;
    idle();
    EXPECT_TRUE(visible("room-cover")) << c.how << ": a minimised room comes back to show its end";
    EXPECT_FALSE(visible("room-bar-open")) << c.how;
    if (c.closesAfter == 0) {
      // Well beyond the longest delay of 4000 ms, so a timer started by mistake would have fired.
      pass(10000);
      EXPECT_EQ(calls->phase(), RoomPhase::lost) << c.how;
      EXPECT_TRUE(visible("room-cover")) << c.how;
      picture("room-host-lost");
      calls->dismiss();
      idle();
      continue;
    }
    // Stops 100 ms short of the delay and then passes the rest. For 4000 that is 3900, still
    // ended, and then 4000, idle.
    pass(c.closesAfter - 100);
    EXPECT_EQ(calls->phase(), RoomPhase::ended) << c.how;
    pass(100);
    EXPECT_EQ(calls->phase(), RoomPhase::idle) << c.how;
    EXPECT_FALSE(visible("room-cover")) << c.how;
  }
}

TEST_F(RoomHostTest, AJoinBeforeTheEndTimerFiresCancelsIt) {
  start();
  showHost(600);
  joinOwn(2);
  client.room->listener->onDisconnected("participantRemoved");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::ended; }));
  pass(1000);  // of the 4 s
  // The screen the ended room showed goes with this join; its header must not be read after that.
  joinOwn(2);
  // 1000 + 5000 is 6000 ms after the end, past the 4000 at which the first room's timer was due.
  // Had it survived the join, it would have dismissed the new room.
  pass(5000);
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey) << "nothing was dismissed";
  EXPECT_TRUE(visible("room-cover"));
}

TEST_F(RoomHostTest, ARingShowsItsCardAboveTheScreenAndRingsOnTheDesktopUntilDeclined) {
  start();
  showHost(600);
  // A lost room stays on screen, and rings reach a user who is in no live room.
  joinOwn(2);
  client.room->listener->onDisconnected("signalClose");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::lost; }));
  idle();
  ASSERT_TRUE(roomHost->covering());
  // The room's state comes before the ring, because the card takes its count of 3 people from it;
  // the ring frame has no count.
  calls->onFrame(roomState(kOtherGroup, kOtherRoom, ringSession, 3, 20, "Nhóm khác"));
  ringFromAn();
  idle();
  ASSERT_TRUE(visible("room-ring-join"));
  EXPECT_EQ(textOf("room-ring-subtitle"), "An đang gọi nhóm · 3 người đã vào");
  ASSERT_NE(roomHost->binder(), nullptr);
  // Comparing the whole log also proves that the desktop rang once and nothing was stopped yet.
  EXPECT_EQ(rung, std::vector<std::string>{"ring " + ringSession + " An đang gọi nhóm · 3 người đã vào"});
  // The card stands at the top right, above the covering screen.
  Gtk::Widget* card = key("room-ring-card");
  ASSERT_NE(card, nullptr);
  int x = 0, y = 0;
  // Gives the card's top left corner in the host's coordinates. At 600 wide its right edge must be
  // at 600 - 16 = 584.
  ASSERT_TRUE(card->translate_coordinates(*roomHost, 0, 0, x, y));
  EXPECT_EQ(y, 16);
  EXPECT_EQ(x + card->get_allocated_width(), roomHost->get_allocated_width() - 16);
  picture("room-host-ring");
  click("room-ring-decline");
  ASSERT_TRUE(waitFor([&] {
    return service.requestsTo("POST", "/api/v1/group-calls/" + kOtherRoom + "/decline").size() == 1;
  }));
  idle();
  EXPECT_FALSE(visible("room-ring-join"));
  EXPECT_EQ(roomHost->binder(), nullptr);
  EXPECT_EQ(rung.back(), "stop " + ringSession) << "the desktop notification is withdrawn";
}

TEST_F(RoomHostTest, AJoinDuringAOneToOneCallAsksFirstCancelSendsNothingSwitchJoins) {
  start();
  showHost(600);
  otherBusy = true;
  calls->onFrame(roomState(kGroup, kRoom, kSession, 1, 10));
  // Spawned and not run to its end, since the join stays suspended on the question until one of
  // the dialog's buttons is clicked.
  async::spawn(calls->startOrJoin(chatOf(kGroup)), "join");
  ASSERT_TRUE(waitFor([&] { return visible("confirm-ok"); }));
  // 30 frames of 16 ms, 480 ms in all, so the picture shows the dialog at rest.
  for (int i = 0; i < 30; ++i) pass(16);  // the dialog's entrance
  EXPECT_EQ(joinRequests(kRoom), 0u) << "nothing is sent while the user decides";
  picture("room-host-switch");
  click("confirm-cancel");
  // The dialog's exit is a transition on the virtual clock, so frames have to be passed for it to
  // vanish.
  ASSERT_TRUE(framesUntil([&] { return !visible("confirm-ok"); }));
  idle();
  EXPECT_EQ(calls->phase(), RoomPhase::idle);
  EXPECT_EQ(joinRequests(kRoom), 0u);
  EXPECT_EQ(hangups, 0) << "the call in progress goes on";

  // Queued only now, for the second attempt: the cancelled one sent no request that could have
  // used it.
  service.failNext("POST", joinPath(kRoom), 200, {}, answer(kOwn, 1));
  async::spawn(calls->startOrJoin(chatOf(kGroup)), "join");
  ASSERT_TRUE(waitFor([&] { return visible("confirm-ok"); }));
  click("confirm-ok");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::waitingKey; }));
  EXPECT_EQ(hangups, 1) << "the call in progress was hung up first";
  EXPECT_EQ(joinRequests(kRoom), 1u);
}

}  // namespace
}  // namespace plimo::testing

namespace plimo::testing {
namespace {

TEST_F(RoomHostTest, AOneToOneCallThatEndsWhileARoomIsLiveIsClearedAtOnce) {
  start();
  // Made before showHost, so that the host finds a one-to-one controller when it first asks for
  // one.
  call = std::make_unique<calls::testing::CallSide>(clock, "OWNDEVICE1", "0A:0B");
  showHost(600);
  call->connect(true);
  calls::CallController& c = *call->controller;
  // The first call is the control case: with no room live, hanging up leaves it in ended until it
  // is dismissed by hand.
  c.start(BotInfo::fromPerson(Json{{"id", 7}, {"username", "u7"}, {"name", "Lan"}, {"avatar", ""}}));
  idle();
  c.hangup();
  idle();
  ASSERT_EQ(c.phase(), calls::CallPhase::ended) << "without a room the ended call keeps its screen";
  c.dismiss();
  joinOwn(2);
  idle();
  // The same call again, this time with a room live. Its end card would compete with the room's
  // screen, so the host must clear it without a dismiss from the test.
  c.start(BotInfo::fromPerson(Json{{"id", 7}, {"username", "u7"}, {"name", "Lan"}, {"avatar", ""}}));
  idle();
  c.hangup();
  ASSERT_TRUE(waitFor([&] { return c.phase() == calls::CallPhase::idle; })) << "the ended call is dismissed";
  // Clearing the call must not touch the room, which still waits for its key.
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
}

TEST_F(RoomHostTest, SigningOutDropsTheRingAndTheTimerWithoutDismissing) {
  start();
  showHost(600);
  // A removal starts the longest closing delay, 4 s, which leaves time to sign out while the timer
  // is pending.
  joinOwn(2);
  client.room->listener->onDisconnected("participantRemoved");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::ended; }));
  idle();
  ASSERT_NE(roomHost->screen(), nullptr);
  ringFromAn();
  idle();
  ASSERT_NE(roomHost->binder(), nullptr);
  signedIn = false;
  // Makes the host ask for its controllers again; it now gets null and has to let go of everything
  // it hung on the old one.
  roomHost->bind();
  idle();
  EXPECT_EQ(roomHost->screen(), nullptr);
  EXPECT_FALSE(visible("room-cover"));
  EXPECT_FALSE(calls->confirmSwitch) << "the host's question is taken back";
  EXPECT_EQ(roomHost->binder(), nullptr);
  EXPECT_EQ(rung.back(), "stop " + ringSession) << "the desktop notification is withdrawn";
  EXPECT_FALSE(visible("room-ring-join"));
  // Beyond the 4000 ms delay. The controller is still alive, so a timer left running would have
  // moved it to idle.
  pass(5000);
  EXPECT_EQ(calls->phase(), RoomPhase::ended) << "nothing was dismissed";
}

}  // namespace
}  // namespace plimo::testing
