// The call screen in real windows over a real call controller on fakes: the controls of each phase
// with their keys (a picture of each under <build>/shots, drawn dark while the light theme is in
// force), the panels, and the quick reply that declines only the call it was written for.

#include "app/screens/calls/call_screen.h"
#include "app/screens/calls/call_bar.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/appearance/plimo_palette.h"
#include "app/appearance/theme_controller.h"
#include "app/async/deferred.h"
#include "app/controls/theme_css.h"
#include "app/controls/paced_loop.h"
#include "app/localisation/localisation.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/support/gtk/hidden_window.h"
#include "tests/support/gtk/spoken.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using calls::CallPhase;
using calls::testing::CallSide;
using calls::testing::FakePeer;
using calls::testing::typesOf;
using calls_view::CallPanel;
using calls_view::CallScreen;
using std::chrono::milliseconds;

Json person(int64_t id, const std::string& name) {
  return Json{{"id", id}, {"username", "u" + std::to_string(id)}, {"name", name}, {"avatar", ""}};
}

// The application's light theme with its style sheet (the icon font among it).
struct LightTheme {
  LightTheme() {
    initGtk();
    store.write(AppTheme::light);
    controller.boot();
    css = std::make_unique<ThemeCss>(controller);
  }
  ~LightTheme() {
    css.reset();
    PlimoPalette::setCurrent(PlimoPalette::dark());
  }
  MemoryThemeStore store;
  FixedPlatformBrightness platform{Brightness::light};
  ThemeController controller{store, platform};
  std::unique_ptr<ThemeCss> css;
};

class CallScreenTest : public ::testing::Test {
 protected:
  CallScreenTest() {
    setCurrentLanguage("vi");
    EXPECT_EQ(PlimoPalette::current().brightness, Brightness::light);
  }
  ~CallScreenTest() override { window.reset(); }

  calls::CallController& c() { return *side.controller; }
  std::string id() { return c().callId().value_or(""); }
  void recv(Json frame) {
    c().onFrame(frame);
    clock.advance(milliseconds(0));
    pump();
  }
  void place() {
    side.connect(true);
    c().start(BotInfo::fromPerson(person(7, "Lan")));
    clock.advance(milliseconds(0));
    side.take();
  }
  void ring(const std::string& callId) {
    side.connect(true);
    recv(Json{{"type", "call_invite"}, {"call_id", callId}, {"from", person(9, "Minh")}, {"expires_in", 45}});
  }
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

  void show(int width = 420, int height = 720) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    screen = Gtk::make_managed<CallScreen>(clock, c(), CallScreen::Hooks{
        .minimise = [this] { ++minimised; },
        .dismissMicHelp = [this] { ++dismissed; },
        .sendReply = [this](int64_t chat, std::string text) -> async::Task<void> {
          replies.push_back(std::to_string(chat) + ": " + text);
          co_await sent.wait();
        },
        .deviceChip = {}});
    window->add(*screen);
    window->show_all();
    waitFor([&] { return window->get_allocated_width() == width; });
    pump();
  }
  // The screen under the minimised call bar, both in one column of a new window.
  calls_view::CallBar& showWithBar() {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(420, 760);
    column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    auto* bar = Gtk::make_managed<calls_view::CallBar>(clock, c(), [] {});
    screen = Gtk::make_managed<CallScreen>(clock, c(), CallScreen::Hooks{});
    column->pack_start(*bar, Gtk::PACK_SHRINK);
    column->pack_start(*screen, Gtk::PACK_EXPAND_WIDGET);
    window->add(*column);
    window->show_all();
    waitFor([&] { return window->get_mapped(); });
    pump();
    return *bar;
  }
  Gtk::Widget* key(const std::string& k) { return findByKey(*window, k); }
  std::string status() { return dynamic_cast<Gtk::Label*>(key("call-status"))->get_text(); }

  ContextScope scope;
  LightTheme theme;
  async::VirtualClock clock;
  PacedBeat beat{clock};  // the shared tickers and loops of the views
  CallSide side{clock, "OWNDEVICE1", "0A:0B"};
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Box> column;
  CallScreen* screen = nullptr;
  int minimised = 0;
  int dismissed = 0;
  std::vector<std::string> replies;
  async::Deferred<void> sent;
};

TEST_F(CallScreenTest, ThePeersMutedLineIsReadAloud) {
  place();
  show();
  recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B1"}});
  FakePeer b1("CA:11");
  recv(Json{{"type", "call_sdp"}, {"call_id", id()}, {"device_id", "B1"},
            {"sdp", Json{{"type", "answer"}, {"sdp", b1.sdp("answer")}}}});
  recv(Json{{"type", "call_answer"}, {"call_id", id()}, {"device_id", "B1"}, {"p2p", false}});
  ASSERT_EQ(c().phase(), CallPhase::active);
  recv(Json{{"type", "call_update"}, {"call_id", id()}, {"device_id", "B1"}, {"muted", true}});
  pump();
  ASSERT_NE(key("call-peer-muted"), nullptr);
  EXPECT_EQ(spokenName(*key("call-peer-muted")), "Lan đã tắt mic");
}

TEST_F(CallScreenTest, EachPhaseShowsItsControls) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  place();
  show();
  saveScreenshot(*window, "call-screen-outgoing");
  EXPECT_EQ(status(), "Đang gọi…");
  for (const char* k : {"call-minimize", "call-name", "call-mute", "call-cancel"}) EXPECT_NE(key(k), nullptr) << k;
  for (const char* k : {"call-video", "call-end", "call-accept"}) EXPECT_EQ(key(k), nullptr) << k;
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(key("call-name"))->get_text(), "Lan");

  // The screen is dark though the light palette is in force: its top-left pixel is near black.
  const uint32_t pixel = pixelAt(*window, 2, 2);
  EXPECT_LT(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF), 3 * 80u) << std::hex << pixel;

  click(*key("call-mute"));
  pump();
  EXPECT_TRUE(c().muted());
  EXPECT_EQ(key("call-mute")->get_accessible()->get_name(), "Bật mic");
  click(*key("call-minimize"));
  EXPECT_EQ(minimised, 1);

  recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B1"}});
  EXPECT_EQ(status(), "Đang đổ chuông…");
  FakePeer b1("CA:11");
  recv(Json{{"type", "call_sdp"}, {"call_id", id()}, {"device_id", "B1"},
            {"sdp", Json{{"type", "answer"}, {"sdp", b1.sdp("answer")}}}});
  side.engine.peers.back()->iceState().emit("connected");
  recv(Json{{"type", "call_answer"}, {"call_id", id()}, {"device_id", "B1"}, {"p2p", false}});
  ASSERT_EQ(c().phase(), CallPhase::active);
  EXPECT_EQ(status(), "0:00");
  clock.advance(milliseconds(65000));
  pump();
  EXPECT_EQ(status(), "1:05");
  for (const char* k : {"call-mute", "call-video", "call-end", "call-emoji", "call-quality"}) EXPECT_NE(key(k), nullptr) << k;
  EXPECT_EQ(key("call-cancel"), nullptr);
  EXPECT_FALSE(key("call-video")->get_sensitive());
  EXPECT_EQ(key("call-video")->get_accessible()->get_name(), "Video, Có ở bản sau");
  saveScreenshot(*window, "call-screen-active");

  click(*key("call-quality"));
  pump();
  EXPECT_EQ(screen->panel(), CallPanel::quality);
  ASSERT_NE(key("call-quality-lines"), nullptr);
  saveScreenshot(*window, "call-screen-quality");
  click(*key("call-panel-close"));
  pump();
  EXPECT_EQ(screen->panel(), CallPanel::none);
  click(*key("call-emoji"));
  pump();
  ASSERT_NE(key("call-emoji-text"), nullptr);
  saveScreenshot(*window, "call-screen-emoji");
  click(*key("call-panel-close"));
  pump();

  click(*key("call-end"));
  clock.advance(milliseconds(0));
  pump();
  ASSERT_EQ(c().phase(), CallPhase::ended);
  EXPECT_EQ(status(), "Đã kết thúc · 1:05");
  EXPECT_NE(key("call-close"), nullptr);
  EXPECT_EQ(key("call-minimize"), nullptr);
  saveScreenshot(*window, "call-screen-ended");
}

// The running clock of the call screen and of the minimised call bar: nothing of them stays on the
// clock while the window is out of sight, and both read the right time once it is back.
TEST_F(CallScreenTest, TheCallClocksSleepWhileTheWindowIsHidden) {
  toActive();
  calls_view::CallBar* bar = &showWithBar();
  ASSERT_EQ(status(), "0:00");
  clock.advance(milliseconds(1000));
  pump();
  EXPECT_EQ(status(), "0:01");
  EXPECT_EQ(bar->words(), "Lan · 0:01");
  for (HiddenHow how : {HiddenHow::minimised, HiddenHow::toTray}) {
    hideWindow(*window, beat, clock, how);
    EXPECT_FALSE(beat.second().ticking()) << hiddenName(how);
    EXPECT_FALSE(beat.timerArmed()) << hiddenName(how);
    clock.advance(milliseconds(10000));
    pump();
    showWindow(*window, beat, clock);
    clock.advance(milliseconds(1000));
    pump();
    EXPECT_EQ(status(), "0:" + std::to_string(how == HiddenHow::minimised ? 12 : 23)) << hiddenName(how);
    EXPECT_EQ(bar->words(), "Lan · " + status()) << hiddenName(how);
  }
  // What stays on the clock while the window is hidden belongs to the call, not to its views: it is
  // the same once the views are gone.
  const size_t hidden = hideWindow(*window, beat, clock, HiddenHow::minimised);
  window->remove();
  column.reset();  // the views go
  clock.drain();
  EXPECT_EQ(clock.pendingTimers(), hidden);
}

// A call answered on the other side whose audio never gets through (no candidates, so no path, no
// packets) reads as still connecting on the screen and on the call bar, with no clock and no
// figures; once the path comes up (ICE, or audio that arrives) the clock shows the time since the
// answer and the panel the measured figures.
TEST_F(CallScreenTest, ACallWhoseAudioNeverFlowsStaysConnectingWithoutClockOrFigures) {
  struct Case {
    const char* how;
    std::function<void(FakePeer&)> pathComesUp;
    const char* lines;
  };
  const Case cases[] = {
      {"ICE connects, the peer muted",
       [](FakePeer& peer) {
         peer.fullAnswer["rtt_ms"] = 80;
         peer.iceState().emit("connected");
       },
       "Độ trễ (RTT): 80 ms\nQua máy chuyển tiếp: không"},
      {"audio arrives",
       [](FakePeer& peer) {
         peer.fullAnswer = Json{{"rtt_ms", 80}, {"loss_pct", 0.0}, {"jitter_ms", 3}, {"relay", 0}, {"packets_in", 150}};
       },
       "Độ trễ (RTT): 80 ms\nMất gói: 0.0%\nJitter: 3 ms\nQua máy chuyển tiếp: không"},
  };
  calls_view::CallBar* bar = &showWithBar();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    c().dismiss();
    clock.advance(milliseconds(0));
    place();
    recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B1"}});
    FakePeer b1("CA:11");
    recv(Json{{"type", "call_sdp"}, {"call_id", id()}, {"device_id", "B1"},
              {"sdp", Json{{"type", "answer"}, {"sdp", b1.sdp("answer")}}}});
    FakePeer& peer = *side.engine.peers.back();
    // What the stack reports of a connection that never carried anything.
    peer.fullAnswer = Json{{"rtt_ms", 0}, {"loss_pct", 0.0}, {"jitter_ms", 0}, {"relay", 0}};
    recv(Json{{"type", "call_answer"}, {"call_id", id()}, {"device_id", "B1"}, {"p2p", false}});
    ASSERT_EQ(c().phase(), CallPhase::active);
    EXPECT_EQ(status(), "Đang nối…");
    clock.advance(milliseconds(65000));
    pump();
    ASSERT_GT(peer.fullStats, 30);
    EXPECT_EQ(status(), "Đang nối…");
    EXPECT_EQ(bar->words(), "Lan · Đang nối…");
    EXPECT_EQ(c().bars(), 0) << "a sample that measured nothing lights no bar";
    click(*key("call-quality"));
    pump();
    ASSERT_NE(key("call-quality-lines"), nullptr);
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(key("call-quality-lines"))->get_text(), "Chưa đo được");
    saveScreenshot(*window, "call-screen-no-media-quality");
    click(*key("call-panel-close"));
    pump();

    k.pathComesUp(peer);
    clock.advance(milliseconds(2000));
    pump();
    EXPECT_EQ(status(), "1:07");
    EXPECT_EQ(bar->words(), "Lan · 1:07");
    EXPECT_EQ(c().bars(), 3);
    click(*key("call-quality"));
    pump();
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(key("call-quality-lines"))->get_text(), k.lines);
    click(*key("call-panel-close"));
    pump();
    c().hangup();
    clock.advance(milliseconds(0));
    pump();
  }
}

TEST_F(CallScreenTest, AnIncomingCallAnswersDeclinesOrRepliesAndTheReplyPanelsCloseWhenItStopsRinging) {
  ring("c0ffee");
  show();
  EXPECT_EQ(status(), "Gọi thoại PLIMO Chat");
  for (const char* k : {"call-accept", "call-decline", "call-reply"}) EXPECT_NE(key(k), nullptr) << k;
  EXPECT_EQ(key("call-minimize"), nullptr);
  saveScreenshot(*window, "call-screen-incoming");
  click(*key("call-reply"));
  pump();
  ASSERT_NE(key("call-reply-2"), nullptr);
  saveScreenshot(*window, "call-screen-reply");
  click(*key("call-reply-2"));
  pump();
  EXPECT_EQ(screen->panel(), CallPanel::compose);
  // Spaces only keep the send button off; what is sent is trimmed.
  screen->ownText()->set_text("   ");
  pump();
  EXPECT_FALSE(key("call-reply-send")->get_sensitive());
  saveScreenshot(*window, "call-screen-compose");
  recv(Json{{"type", "call_end"}, {"call_id", "c0ffee"}, {"reason", "cancel"}});
  EXPECT_EQ(screen->panel(), CallPanel::none);
  EXPECT_EQ(status(), "Cuộc gọi nhỡ");
}

// The own message's field grows with what is typed from one line to four, then scrolls: the send
// button under it stops moving.
TEST_F(CallScreenTest, TheOwnMessageFieldGrowsToFourLinesThenScrolls) {
  ring("c0ffee");
  show();
  click(*key("call-reply"));
  pump();
  click(*key("call-reply-2"));
  pump();
  Gtk::Widget* field = key("call-reply-text");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(waitFor([&] { return field->has_focus(); })) << "focused at once";
  const auto sendTop = [&] {
    window->check_resize();
    pump();
    int x = 0, y = 0;
    key("call-reply-send")->translate_coordinates(*window, 0, 0, x, y);
    return y;
  };
  std::vector<int> tops;
  for (int line = 1; line <= 7; ++line) {
    // Enter starts a new line.
    if (line > 1) pressKey(*window, GDK_KEY_Return);
    for (char ch : std::string("line")) pressKey(*window, gdk_unicode_to_keyval(static_cast<gunichar>(ch)));
    tops.push_back(sendTop());
  }
  EXPECT_EQ(screen->ownText()->get_line_count(), 7);
  saveScreenshot(*window, "call-screen-compose-seven-lines");
  EXPECT_LT(tops[0], tops[1]);
  EXPECT_LT(tops[1], tops[2]);
  EXPECT_LT(tops[2], tops[3]);
  EXPECT_EQ(tops[4], tops[3]) << "past four lines the field scrolls";
  EXPECT_EQ(tops[6], tops[3]);

  // The caret's line shows whole, and so does every other line in view: after typing the last line,
  // and after the caret went up past the top of what shows.
  auto* view = dynamic_cast<Gtk::TextView*>(field);
  ASSERT_NE(view, nullptr);
  Glib::RefPtr<Gtk::Adjustment> scroll = view->get_vadjustment();
  const auto lineAt = [&](const Gtk::TextIter& iter) {
    Gdk::Rectangle r;
    view->get_iter_location(iter, r);
    return std::pair<double, double>(r.get_y(), r.get_y() + r.get_height());
  };
  const auto caretShown = [&] {
    const auto caret = lineAt(screen->ownText()->get_insert()->get_iter());
    return caret.first >= scroll->get_value() && caret.second <= scroll->get_value() + scroll->get_page_size();
  };
  const auto expectWholeLines = [&] {
    const double shownTop = scroll->get_value(), shownBottom = shownTop + scroll->get_page_size();
    for (const double edge : {shownTop, shownBottom - 1}) {
      Gtk::TextIter at;
      view->get_iter_at_location(at, 0, static_cast<int>(edge));
      const auto line = lineAt(at);
      EXPECT_GE(line.first, shownTop) << "a line cut at the top edge";
      EXPECT_LE(line.second, shownBottom) << "a line cut at the bottom edge";
    }
  };
  EXPECT_TRUE(waitFor([&] { return scroll->get_value() > 0 && caretShown(); })) << "the caret's last line is cut";
  expectWholeLines();
  saveScreenshot(*window, "call-screen-compose-seven-lines-caret");
  for (int up = 0; up < 5; ++up) pressKey(*window, GDK_KEY_Up);
  EXPECT_EQ(screen->ownText()->get_insert()->get_iter().get_line(), 1);
  EXPECT_TRUE(waitFor([&] { return caretShown(); })) << "the caret went up out of view";
  expectWholeLines();
}

// The keyboard's focus on a control of the screen shows as a white ring at its edge.
TEST_F(CallScreenTest, TheKeyboardFocusShowsAWhiteRingOnTheControl) {
  toActive();
  show();
  pressKey(*window, GDK_KEY_Tab);
  pump();
  Gtk::Widget* focused = window->get_focus();
  ASSERT_NE(focused, nullptr);
  ASSERT_TRUE(focused->get_style_context()->has_class("call-tap")) << focused->get_name();
  int x = 0, y = 0;
  focused->translate_coordinates(*window, 0, 0, x, y);
  const auto whiteAt = [&](int px, int py) {
    const uint32_t pixel = pixelAt(*window, px, py);
    return ((pixel >> 16) & 0xFF) > 0xE0 && ((pixel >> 8) & 0xFF) > 0xE0 && (pixel & 0xFF) > 0xE0;
  };
  const int middle = y + focused->get_allocated_height() / 2;
  saveScreenshot(*window, "call-screen-focus-ring");
  EXPECT_TRUE(whiteAt(x + 1, middle)) << focused->get_name() << " left edge";
  EXPECT_TRUE(whiteAt(x + focused->get_allocated_width() - 2, middle)) << focused->get_name() << " right edge";
  // Another control, without the focus, has none.
  Gtk::Widget* end = key("call-end");
  ASSERT_NE(end, focused);
  end->translate_coordinates(*window, 0, 0, x, y);
  EXPECT_FALSE(whiteAt(x + 1, y + end->get_allocated_height() / 2));
}

// The bar's small buttons take a press a few pixels beside their disc: to the right of the end
// button, and in the gap between the two, the nearer one.
TEST_F(CallScreenTest, TheCallBarButtonsAnswerBesideTheirDiscs) {
  toActive();
  calls_view::CallBar& bar = showWithBar();
  Gtk::Widget* mic = findByKey(bar, "call-bar-mic");
  Gtk::Widget* end = findByKey(bar, "call-bar-end");
  ASSERT_NE(mic, nullptr);
  ASSERT_NE(end, nullptr);
  int micX = 0, endX = 0, y = 0;
  mic->translate_coordinates(*window, 0, 0, micX, y);
  end->translate_coordinates(*window, 0, 0, endX, y);
  const int middle = y + end->get_allocated_height() / 2;
  ASSERT_GT(endX - (micX + mic->get_allocated_width()), 2) << "a gap between the buttons";
  clickAt(*window, micX + mic->get_allocated_width() + 1, middle);
  pump();
  EXPECT_TRUE(c().muted()) << "the gap's side nearer the mic";
  clickAt(*window, endX + end->get_allocated_width() + 4, middle);
  clock.advance(milliseconds(0));
  pump();
  EXPECT_EQ(c().phase(), CallPhase::ended) << "right of the end button";
}

// A reply still on its way when its call stopped ringing and another rang in must not decline the
// new call; a second tap while the first reply is sending does nothing.
TEST_F(CallScreenTest, AQuickReplyDeclinesOnlyTheCallItWasWrittenFor) {
  ring("first");
  show();
  click(*key("call-reply"));
  pump();
  click(*key("call-reply-0"));
  pump();
  EXPECT_TRUE(screen->sending());
  EXPECT_EQ(replies, std::vector<std::string>{"9: Mình đang bận, gọi lại sau nhé"});
  recv(Json{{"type", "call_end"}, {"call_id", "first"}, {"reason", "cancel"}});
  side.take();
  ring("second");
  ASSERT_EQ(c().phase(), CallPhase::incoming);
  click(*key("call-reply"));
  pump();
  click(*key("call-reply-1"));
  pump();
  EXPECT_EQ(replies.size(), 1u);
  sent.resolve();
  clock.advance(milliseconds(0));
  pump();
  EXPECT_FALSE(screen->sending());
  EXPECT_EQ(c().phase(), CallPhase::incoming);
  EXPECT_EQ(id(), "second");
  for (const Json& frame : side.take()) EXPECT_NE(frame["type"], "call_end") << frame.dump();
}

TEST_F(CallScreenTest, TheReplyDeclinesTheCallThatIsStillRinging) {
  ring("ringing");
  show();
  click(*key("call-reply"));
  pump();
  click(*key("call-reply-1"));
  pump();
  side.take();
  sent.resolve();
  clock.advance(milliseconds(0));
  pump();
  EXPECT_EQ(c().phase(), CallPhase::ended);
  EXPECT_EQ(typesOf(side.take()), std::vector<std::string>{"call_end"});
}

}  // namespace
}  // namespace plimo::testing
