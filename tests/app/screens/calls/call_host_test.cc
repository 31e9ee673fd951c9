// The call host in real windows over a controller on fakes and the virtual clock: cover, column and
// bar, Escape, the close after the end and the tones it plays.

#include "app/screens/calls/call_host.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/appearance/plimo_palette.h"
#include "app/appearance/theme_controller.h"
#include "app/controls/theme_css.h"
#include "app/localisation/localisation.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "app/controls/paced_loop.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

// As toolkit/implicit_animation.h declares it (that header cannot share a unit with the navigator's).
namespace toolkit {
// Used below to check that the application's own button stops animating while the call covers it
// and may animate again beside the column.
bool animationsAllowed(const Gtk::Widget& widget);
}

namespace plimo::testing {
namespace {

using calls::CallPhase;
using calls::CallTone;
using calls::testing::CallSide;
using calls::testing::FakePeer;
using calls_view::CallHost;
using std::chrono::milliseconds;

// A user as the frames carry it. The username comes from the id, so person(7, "Lan") has the
// username "u7"; the avatar is left empty.
Json person(int64_t id, const std::string& name) {
  return Json{{"id", id}, {"username", "u" + std::to_string(id)}, {"name", name}, {"avatar", ""}};
}

// Writes the tones into the test's vector instead of playing them. The log is held by reference
// and lives in the fixture, so the order of tones is kept even if the host asks its factory for
// more than one player.
class Tones : public calls::TonePlayer {
 public:
  explicit Tones(std::vector<CallTone>& log) : _log(log) {}
  async::Task<void> play(CallTone tone) override {
    _log.push_back(tone);
    co_return;
  }
  async::Task<void> stop() override { co_return; }
  async::Task<void> dispose() override { co_return; }

 private:
  std::vector<CallTone>& _log;
};

// Drives a call by handing frames to the controller in place(), recv() and toActive(), and looks
// at the result in a real window made by show() or showWithNavigator(). Call time is virtual and
// moves in run(), while GTK works off its own events in pump(), so a change usually needs both
// before it can be seen.
class CallHostTest : public ::testing::Test {
 protected:
  // GTK is up before any style work, and the theme controller is booted before the style sheet is
  // built over it. The language is fixed because tests compare Vietnamese text.
  CallHostTest() {
    initGtk();
    setCurrentLanguage("vi");
    controller.boot();
    css = std::make_unique<ThemeCss>(controller);
  }
  // The window goes first by hand: routes and played are declared after it, so plain member
  // destruction would take them away while the host still refers to them. The current palette is
  // shared by the whole process, hence its return to dark for the next test.
  ~CallHostTest() override {
    window.reset();
    css.reset();
    PlimoPalette::setCurrent(PlimoPalette::dark());
  }

  calls::CallController& c() { return *side.controller; }
  std::string id() { return c().callId().value_or(""); }
  // With the default of zero no virtual time passes, so a test can let the views catch up without
  // shifting a later time check.
  void run(milliseconds d = milliseconds(0)) {
    clock.advance(d);
    pump();
  }
  void recv(Json frame) {
    c().onFrame(frame);
    run();
  }
  // Leaves an outgoing call to person 7 in progress. The connection must come first; afterwards
  // id() gives the call id the controller chose, which the peer's frames have to repeat.
  void place() {
    side.connect(true);
    c().start(BotInfo::fromPerson(person(7, "Lan")));
    run();
  }
  // Takes a fresh outgoing call through ringing, the peer's session answer, a connected path and
  // the pick-up, all from the one device B1. The assertion at the end leaves just this helper when
  // it fails; the test itself runs on.
  void toActive() {
    place();
    recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B1"}});
    FakePeer b1("CA:11");
    recv(Json{{"type", "call_sdp"}, {"call_id", id()}, {"device_id", "B1"},
              {"sdp", Json{{"type", "answer"}, {"sdp", b1.sdp("answer")}}}});
    // The device answered the offer while it rang: the path is up before the call is answered.
    side.engine.peers.back()->iceState().emit("connected");
    recv(Json{{"type", "call_answer"}, {"call_id", id()}, {"device_id", "B1"}, {"p2p", false}});
    ASSERT_EQ(c().phase(), CallPhase::active);
  }
  // The window owns the host and the button, so the host pointer is good only as long as this
  // window lives.
  void show(int width) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, 700);
    auto* child = Gtk::make_managed<Gtk::Button>("Ứng dụng");
    toolkit::setControlKey(*child, "app-button");
    child->signal_clicked().connect([this] { ++childClicks; });
    host = Gtk::make_managed<CallHost>(clock, *child, CallHost::Inputs{
        .controller = [this] { return side.controller.get(); },
        .tones = [this] { return std::make_shared<Tones>(played); },
        .screen = {},
        .haptic = {}});
    window->add(*host);
    window->show_all();
    // The layout depends on the width really allocated, which GTK may settle some time after the
    // window is shown, so the test waits for it before it looks at anything.
    waitFor([&] { return window->get_allocated_width() == width; });
    run();
  }
  // The application child is a navigator with one page, followed by `routes`.
  void showWithNavigator(int width) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, 700);
    navigator = Gtk::make_managed<toolkit::Navigator>(clock);
    // The page is in place before the tracker starts observing, and the tracker is expected to
    // report it without a further change of route.
    navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("Trang"), false));
    routes.observe(*navigator);
    host = Gtk::make_managed<CallHost>(clock, *navigator, CallHost::Inputs{
        .controller = [this] { return side.controller.get(); },
        .tones = [this] { return std::make_shared<Tones>(played); },
        .screen = {},
        .haptic = {},
        .routes = &routes});
    window->add(*host);
    window->show_all();
    waitFor([&] { return window->get_allocated_width() == width; });
    run();
  }
  // A missing widget, a hidden one and one inside an unmapped parent all count as not visible, so
  // a false result does not tell which of them it is.
  bool visible(const std::string& k) {
    Gtk::Widget* w = findByKey(*window, k);
    return w != nullptr && w->is_visible() && w->get_mapped();
  }

  ContextScope scope;
  MemoryThemeStore store;
  FixedPlatformBrightness platform{Brightness::dark};
  ThemeController controller{store, platform};
  std::unique_ptr<ThemeCss> css;
  // Declared ahead of the beat and the call side, which refer to it, so it outlives them.
  async::VirtualClock clock;
  PacedBeat beat{clock};  // the shared tickers of the views, as the application has
  CallSide side{clock, "OWNDEVICE1", "0A:0B"};
  std::unique_ptr<Gtk::Window> window;
  CallHost* host = nullptr;
  int childClicks = 0;
  std::vector<CallTone> played;
  VoiceChatRoutes routes;
  toolkit::Navigator* navigator = nullptr;
};

// Tests both sides of the width limit: 999 pixels gives the cover, 1000 the column. Without a call
// neither width matters, as the first checks show.
TEST_F(CallHostTest, NarrowWindowsAreCoveredWideOnesGetTheColumnAndTheAppStaysUsable) {
  show(999);
  EXPECT_FALSE(host->shown());
  EXPECT_FALSE(visible("call-cover"));
  place();
  EXPECT_TRUE(host->covering());
  EXPECT_TRUE(visible("call-cover"));
  EXPECT_FALSE(visible("call-column"));
  EXPECT_FALSE(toolkit::animationsAllowed(*findByKey(*window, "app-button"))) << "the covered app animates";
  saveScreenshot(*window, "call-host-999");

  window->resize(1000, 700);
  // The column may appear in a later layout pass than the new width, so both are waited for.
  waitFor([&] { return window->get_allocated_width() == 1000 && visible("call-column"); });
  run();
  EXPECT_FALSE(host->covering());
  EXPECT_FALSE(visible("call-cover"));
  Gtk::Widget* column = findByKey(*window, "call-column");
  ASSERT_NE(column, nullptr);
  // The tolerance admits 379 to 383 pixels.
  EXPECT_NEAR(column->get_allocated_width(), 381, 2);
  EXPECT_TRUE(toolkit::animationsAllowed(*findByKey(*window, "app-button"))) << "beside the column the app animates";
  // A counted click shows that the call beside the application does not take its input.
  click(*findByKey(*window, "app-button"));
  EXPECT_EQ(childClicks, 1);
  saveScreenshot(*window, "call-host-1000");
}

// Escape is tried in three phases of a call: incoming and ended calls ignore it, an active one
// shrinks to the bar.
TEST_F(CallHostTest, EscapeMinimisesALiveCallToTheBarWhichRestoresIt) {
  show(600);
  side.connect(true);
  recv(Json{{"type", "call_invite"}, {"call_id", "in1"}, {"from", person(9, "Minh")}, {"expires_in", 45}});
  ASSERT_EQ(c().phase(), CallPhase::incoming);
  pressKey(*window, GDK_KEY_Escape);
  run();
  EXPECT_FALSE(host->minimised());
  c().decline();
  run();
  pressKey(*window, GDK_KEY_Escape);
  run();
  EXPECT_FALSE(host->minimised()) << "ended";
  // An ended call still occupies the controller; dismissing it makes room for the call that
  // toActive() places.
  c().dismiss();
  run();

  toActive();
  pressKey(*window, GDK_KEY_Escape);
  run();
  EXPECT_TRUE(host->minimised());
  EXPECT_TRUE(visible("call-bar"));
  EXPECT_FALSE(visible("call-cover"));
  // Since the answer every run() advanced by zero, so these 3000 ms are the whole length of the
  // call and the bar reads 0:03.
  run(milliseconds(3000));
  auto* words = dynamic_cast<Gtk::Label*>(findByKey(*window, "call-bar-words"));
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->get_text(), "Lan · 0:03");
  saveScreenshot(*window, "call-host-bar");
  click(*findByKey(*window, "call-bar-open"));
  run();
  EXPECT_FALSE(host->minimised());
  EXPECT_TRUE(visible("call-cover"));
  EXPECT_FALSE(visible("call-bar"));
}

TEST_F(CallHostTest, BackOnTheCoveredAppMinimisesALiveCallAndIsRefusedOtherwise) {
  showWithNavigator(600);
  // The navigator has a single page and nothing to pop, so false means that Back was left to
  // others.
  EXPECT_FALSE(navigator->maybePop()) << "without a call Back is the application's";
  place();
  ASSERT_TRUE(host->covering());
  pump();
  EXPECT_EQ(routes.value(), navigator->top());
  // True means that Back was consumed, not that a page went: the host turned it into minimising
  // the call.
  EXPECT_TRUE(navigator->maybePop()) << "the covered route refuses Back";
  run();
  EXPECT_TRUE(host->minimised());
  EXPECT_TRUE(visible("call-bar"));
  // Minimised, nothing covers: Back goes to the application again.
  pump();
  EXPECT_FALSE(navigator->maybePop());

  click(*findByKey(*window, "call-bar-open"));
  run();
  pump();
  ASSERT_TRUE(host->covering());
  c().hangup();
  run();
  ASSERT_EQ(c().phase(), CallPhase::ended);
  // Back is swallowed here as well, so the hidden application does not react, but the call stays
  // where it is.
  EXPECT_TRUE(navigator->maybePop()) << "still refused while covering";
  run();
  EXPECT_FALSE(host->minimised()) << "an ended call is not minimised";
}

// At 1200 pixels the call sits in the column, so the application can still open a dialog. The same
// key is pressed with and without that dialog, and the top route alone makes the difference.
TEST_F(CallHostTest, EscapeWithADialogOverTheCallColumnIsTheDialogsAndTheCallStays) {
  showWithNavigator(1200);
  toActive();
  ASSERT_TRUE(visible("call-column"));
  toolkit::Route& dialog =
      navigator->push(std::make_unique<toolkit::PopupRoute>(std::make_unique<Gtk::Label>("Hộp thoại")), false);
  ASSERT_EQ(routes.value(), &dialog);
  pressKey(*window, GDK_KEY_Escape);
  run();
  EXPECT_FALSE(host->minimised()) << "the dialog on top takes Escape";
  EXPECT_TRUE(visible("call-column"));
  navigator->pop();
  run();
  pressKey(*window, GDK_KEY_Escape);
  run();
  EXPECT_TRUE(host->minimised()) << "without the dialog Escape minimises the call";
}

TEST_F(CallHostTest, TheRouteTrackerFollowsTheTopRoute) {
  showWithNavigator(600);
  toolkit::Route* page = navigator->top();
  EXPECT_EQ(routes.value(), page);
  // Counting starts after the observation began and is checked before forget(), so the two changes
  // are one push and one pop.
  int changes = 0;
  routes.signalChanged().connect([&] { ++changes; });
  toolkit::Route& dialog =
      navigator->push(std::make_unique<toolkit::PopupRoute>(std::make_unique<Gtk::Label>("Hộp thoại")), false);
  EXPECT_EQ(routes.value(), &dialog);
  navigator->pop();
  EXPECT_EQ(routes.value(), page);
  EXPECT_EQ(changes, 2);
  // The page is still in the navigator, but a forgotten navigator must leave no route pointer
  // behind.
  routes.forget(*navigator);
  EXPECT_EQ(routes.value(), nullptr);
}

TEST_F(CallHostTest, AnEndedCallClosesAfterOneAndAHalfOrFourSeconds) {
  show(600);
  toActive();
  c().hangup();
  run();
  ASSERT_EQ(c().phase(), CallPhase::ended);
  // 1499 ms leave the ended call on screen and one more closes it, which pins the delay after an
  // active call to exactly 1500 ms.
  run(milliseconds(1499));
  EXPECT_EQ(c().phase(), CallPhase::ended);
  run(milliseconds(1));
  EXPECT_EQ(c().phase(), CallPhase::idle);
  EXPECT_FALSE(host->shown());

  place();
  // This call never became active and gets the longer delay: 3999 + 1 = 4000 ms, counted from the
  // hang-up.
  c().hangup();  // never active
  run(milliseconds(3999));
  EXPECT_EQ(c().phase(), CallPhase::ended);
  run(milliseconds(1));
  EXPECT_EQ(c().phase(), CallPhase::idle);
}

TEST_F(CallHostTest, TonesFollowTheCall) {
  show(600);
  toActive();
  c().hangup();
  run();
  // The whole list is compared, so a tone played twice or out of order fails as well.
  EXPECT_EQ(played, (std::vector<CallTone>{CallTone::ring, CallTone::connected, CallTone::ended}));
}

}  // namespace
}  // namespace plimo::testing
