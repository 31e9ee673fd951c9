// The video views in real windows over a real state (against the service double) whose video
// engine is scripted: the player view's time text, seek bar, rows, hiding controls and keys; the
// bubble's still, start, one playing video in the application, learned lengths, the full-screen
// page and a gone file. Pictures go to <build>/screenshots/screens.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/controls/video_picture.h"
#include "app/kit/base64.h"
#include "app/localisation/localisation.h"
#include "app/screens/video/video_bubble.h"
#include "app/screens/video/video_player_view.h"
#include "app/state/storage/storage_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/video_frames.h"
#include "tests/app/screens/state_window.h"
#include "tests/app/voice/video_fixture.h"
#include "tests/support/gtk/left_behind.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/route_motion.h"

namespace plimo::testing {

// The real pointer (home_list_pointer.cc), through the X server as a person's hand.
void fakePointerMove(Gtk::Window& window, int x, int y);
void fakePointerButton(bool down, unsigned button);

namespace {

using std::chrono::seconds;
using video::VideoBubble;
using video::VideoPlayerView;
using voice::VideoStatus;
using voice::VideoTime;

// Draws one solid colour and keeps the frame callback. No test here calls the callback; they only
// ask whether one is set, which tells them that some picture is attached to the engine.
class FlatFrames : public voice::VideoFrames {
 public:
  // The last caller wins: a new callback replaces the former one and an empty function clears it.
  // When a picture is handed from one widget to another, the old widget must therefore not clear
  // the callback after the new one has set its own.
  void setOnFrame(std::function<void()> onFrame) override { ready = std::move(onFrame); }
  void render(unsigned char* pixels, int width, int height, size_t stride) override {
    for (int y = 0; y < height; ++y) {
      // The stride counts bytes, so the row's start is found on the byte pointer before the cast
      // to 32-bit pixels. A stride wider than the row leaves its padding untouched.
      auto* line = reinterpret_cast<uint32_t*>(pixels + stride * static_cast<size_t>(y));
      for (int x = 0; x < width; ++x) line[x] = 0x3366cc;
    }
  }
  std::function<void()> ready;
};

// An engine that does at once what it is told, on a status the test may also set.
class ScriptedVideo : public voice::VideoEngine {
 public:
  voice::VideoStatusHolder& status() override { return holder; }
  // The headers and the start position are ignored. Whatever the URL, the video is 12 s long and
  // 320 × 180, and later tests count on that: seeks stop at 12 s and a still that has been played
  // reads "0:12".
  async::Task<void> open(std::string url, voice::HeaderPairs, VideoTime, bool play) override {
    opened.push_back(std::move(url));
    change([&](VideoStatus& s) {
      s.playing = play;
      s.buffering = false;
      s.duration = seconds(12);
      s.width = 320;
      s.height = 180;
    });
    co_return;
  }
  async::Task<void> play() override {
    change([](VideoStatus& s) { s.playing = true; });
    co_return;
  }
  async::Task<void> pause() override {
    change([](VideoStatus& s) { s.playing = false; });
    co_return;
  }
  async::Task<void> seek(VideoTime position) override {
    // The position is recorded as it was asked for, with no limit applied here, so a target held
    // to the video's length shows that the view did the limiting.
    seeks.push_back(position);
    change([&](VideoStatus& s) { s.position = position; });
    co_return;
  }
  async::Task<void> setMuted(bool muted) override {
    change([&](VideoStatus& s) { s.muted = muted; });
    co_return;
  }
  voice::VideoFrames* frames() override { return &picture; }
  // The flag stays readable after the state has let its own engine go, because the test holds this
  // object through a shared pointer.
  async::Task<void> dispose() override {
    disposed = true;
    holder.release();
    co_return;
  }
  // Edits a copy of the status and sets it once, so fields that belong together, such as a cleared
  // buffering flag and a new duration, arrive as one change and no half-edited status is seen.
  template <class F>
  void change(F f) {
    VideoStatus s = holder.value();
    f(s);
    holder.set(s);
  }

  voice::VideoStatusHolder holder;
  FlatFrames picture;
  std::vector<std::string> opened;
  std::vector<VideoTime> seeks;
  bool disposed = false;
};

std::string labelText(Gtk::Widget* widget) {
  auto* label = dynamic_cast<Gtk::Label*>(widget);
  return label != nullptr ? std::string(label->get_text()) : "<none>";
}

// Holds one scripted engine and one window. The view under test and the test share the engine, so
// a test drives the view by changing the engine's status and reads back what the view asked of it.
// The box is declared after the window, so it is destroyed first.
class VideoViewsTest : public StateWindowTest {
 protected:
  void SetUp() override {
    // The tests compare Vietnamese texts, so the language is set before any view is built.
    setCurrentLanguage("vi");
    window.set_default_size(480, 640);
  }
  // Call it once per test, since it adds the box to a window that can hold only one child. The
  // assertion inside ends only this helper, not the test that called it.
  void showIn(Gtk::Widget& child, int width, int height) {
    // A size request is only a minimum. Together with the shrink packing and the start alignments
    // below it becomes the real size, which the tests on the bar's width depend on.
    child.set_size_request(width, height);
    box.pack_start(child, Gtk::PACK_SHRINK);
    box.set_halign(Gtk::ALIGN_START);
    box.set_valign(Gtk::ALIGN_START);
    window.add(box);
    window.show_all();
    ASSERT_TRUE(pump([&] { return window.get_mapped(); }));
    idle();
  }
  // The view is managed, so the box owns it and the reference holds only as long as the view stays
  // in the window.
  VideoPlayerView& player(int width, int height, VideoPlayerView::Options options = {}) {
    auto* view = Gtk::make_managed<VideoPlayerView>(clock, engine, std::move(options));
    showIn(*view, width, height);
    return *view;
  }
  // Searches the whole window and gives null when nothing has the name; several tests use that to
  // show that a control is absent.
  Gtk::Widget* key(const std::string& name) { return findKey(&window, name); }

  std::shared_ptr<ScriptedVideo> engine = std::make_shared<ScriptedVideo>();
  Gtk::Window window;
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
};

// Part seconds are dropped, so 7.9 s reads 0:07. 754 s is 12 × 60 + 34. 3599 s is the last value
// without hours, and at 3605 s the minutes gain a leading zero: 1:00:05. A negative time reads as
// zero.
TEST(VideoTimeTest, WholeSecondsInMinutesOrHours) {
  struct Case {
    int64_t micros;
    const char* text;
  } cases[] = {{0, "0:00"},           {7900000, "0:07"},         {754000000, "12:34"},
               {3599000000, "59:59"}, {3605000000, "1:00:05"},   {-5, "0:00"}};
  for (const auto& c : cases) EXPECT_EQ(video::videoTime(VideoTime{c.micros}), c.text) << c.micros;
}

// 1920 × 1080 at width 300 gives 300 × 1080 / 1920 = 168.75. 720 × 1280 would be 533 high, so the
// height stops at 420 and the width shrinks to 420 × 720 / 1280 = 236.25. An unknown size is taken
// as 16:9. 4000 × 500 would be only 37.5 high, so the height is raised to 120 while the width
// stays 300.
TEST(VideoBubbleSizeTest, ShapeLimitsAndTheWideFallback) {
  struct Case {
    int64_t w, h;
    double width, wantW, wantH;
  } cases[] = {{1920, 1080, 300, 300, 168.75}, {720, 1280, 300, 236.25, 420},
               {0, 0, 300, 300, 168.75},       {4000, 500, 300, 300, 120}};
  for (const auto& c : cases) {
    ChatFile file;
    file.width = c.w;
    file.height = c.h;
    const auto [w, h] = video::videoBubbleSize(file, c.width);
    EXPECT_DOUBLE_EQ(w, c.wantW) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(h, c.wantH) << c.w << "x" << c.h;
  }
}

TEST_F(VideoViewsTest, BeforeADurationTheTimeReadsZeroAndTheSeekBarIsOff) {
  // The status is set before the view exists, so this checks what the view reads when it is built
  // and not only how it follows later changes.
  engine->change([](VideoStatus& s) {
    s.position = seconds(4);  // a position before any duration is not shown
    s.buffering = true;
  });
  VideoPlayerView& view = player(480, 270);
  EXPECT_EQ(labelText(key("video-time")), "0:00 / 0:00");
  EXPECT_FALSE(key("video-seek")->get_sensitive());
  EXPECT_FALSE(view.twoRows());
  picture(window, "video-player-buffering");

  // The position set earlier was kept and shows now that there is a duration to measure it
  // against. 65.4 s loses its part second and reads 1:05.
  engine->change([](VideoStatus& s) {
    s.buffering = false;
    s.duration = VideoTime{65400000};
  });
  idle();
  EXPECT_EQ(labelText(key("video-time")), "0:04 / 1:05");
  EXPECT_TRUE(key("video-seek")->get_sensitive());
}

TEST_F(VideoViewsTest, ABarNarrowerThan330ShowsTheSeekBarAboveTheButtons) {
  engine->change([](VideoStatus& s) { s.duration = seconds(30); });
  VideoPlayerView& view = player(300, 200);
  // Waited for and not read at once, since the choice of rows follows the width that GTK gives the
  // bar.
  ASSERT_TRUE(pump([&] { return view.twoRows(); }));
  Gtk::Widget* seek = key("video-seek");
  Gtk::Widget* toggle = key("video-toggle");
  int sx = 0, sy = 0, tx = 0, ty = 0;
  // Each widget's coordinates start at its own corner, so both corners are brought into the
  // window's coordinates before their heights are compared.
  seek->translate_coordinates(window, 0, 0, sx, sy);
  toggle->translate_coordinates(window, 0, 0, tx, ty);
  EXPECT_LT(sy, ty) << "the seek bar stands above the buttons";
  picture(window, "video-player-two-rows");
}

TEST_F(VideoViewsTest, ControlsHideAfterPlayStayWhilePausedAndHeldRightSeeksToTheEnd) {
  VideoPlayerView& view = player(480, 270);
  // Opening with play set gives the running video of 12 s that both the hiding and the seek
  // targets below depend on.
  runStep(engine->open("x", {}, VideoTime{0}, true));
  idle();
  EXPECT_TRUE(view.controlsShown());
  // The two steps stand on either side of the limit: at 2599 ms the controls are still there, at
  // 2600 ms they are not.
  clock.advance(async::Millis(2599));
  EXPECT_TRUE(view.controlsShown());
  clock.advance(async::Millis(1));
  EXPECT_FALSE(view.controlsShown()) << "hidden 2.6 s after play";
  clock.advance(async::Millis(90));
  // The next frame shows the fade where the clock stands.
  ASSERT_TRUE(pump([&] { return key("video-bar-shield")->get_opacity() < 1.0; }));
  const double halfWay = key("video-bar-shield")->get_opacity();
  EXPECT_GT(halfWay, 0.2);
  EXPECT_LT(halfWay, 0.8) << "the bar fades out";
  EXPECT_NEAR(halfWay, 0.5, 0.01) << "half of its 180 ms";
  // 90 + 120 = 210 ms is past the 180 ms fade. The opacity is read with no wait for a frame, so
  // the end of the fade has to come with the clock itself.
  clock.advance(async::Millis(120));
  EXPECT_EQ(key("video-bar-shield")->get_opacity(), 0.0);
  picture(window, "video-player-playing-bare");

  // Held Right: the press and each auto-repeat seek 5 s on, never past the end.
  EXPECT_TRUE(view.key(GDK_KEY_Right, false));
  // No idle turn runs between the presses, yet each target builds on the one before: 5, 10, then
  // 15 held to 12, and 12 once more.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(view.key(GDK_KEY_Right, true));
  idle();
  // Stops the test on a wrong count, because the lines below index the list. The fourth press is
  // still sent to the engine although the position is already at the end.
  ASSERT_EQ(engine->seeks.size(), 4u);
  EXPECT_EQ(engine->seeks[0], seconds(5));
  EXPECT_EQ(engine->seeks[1], seconds(10));
  EXPECT_EQ(engine->seeks[2], seconds(12));
  EXPECT_EQ(engine->seeks[3], seconds(12));
  EXPECT_TRUE(view.controlsShown()) << "a seek shows the controls";
  clock.advance(async::Millis(200));
  EXPECT_EQ(key("video-bar-shield")->get_opacity(), 1.0);

  // Space toggles on its press only; pausing keeps the controls.
  EXPECT_TRUE(view.key(GDK_KEY_space, false));
  // The result tells whether the view took the key. Were the auto-repeat to toggle as well, the
  // video would be playing again at the check below.
  EXPECT_FALSE(view.key(GDK_KEY_space, true));
  idle();
  EXPECT_FALSE(engine->status().value().playing);
  // Far beyond the 2.6 s after which a playing video hides its controls.
  clock.advance(async::Millis(5000));
  EXPECT_TRUE(view.controlsShown()) << "paused: the controls stay";
  EXPECT_FALSE(view.key(GDK_KEY_Escape, false)) << "outside full screen Escape is the chat's";
  picture(window, "video-player-paused");
}

TEST_F(VideoViewsTest, EscapeLeavesFullScreenOnTheFullScreenPage) {
  int left = 0;
  VideoPlayerView::Options options;
  options.compact = false;
  options.inFullScreen = true;
  // The same callback serves the button and Escape. On the full-screen page it means leaving, so
  // the test counts its calls.
  options.fullScreen = [&] { ++left; };
  VideoPlayerView& view = player(640, 360, std::move(options));
  EXPECT_TRUE(view.key(GDK_KEY_Escape, false));
  idle();
  EXPECT_EQ(left, 1);
  EXPECT_EQ(key("video-download"), nullptr) << "the page has its own download button";
}

TEST_F(VideoViewsTest, AnEngineFailureReplacesTheWholeOverlayByThePanelWithoutRetry) {
  player(480, 270);
  // The engine's own English text must not reach the user; the panel shows the translated message
  // instead. The view alone offers no retry, while the bubble around it does.
  engine->change([](VideoStatus& s) { s.error = "Could not decode"; });
  idle();
  // Ends the test when the panel is missing, before the next checks use it.
  ASSERT_NE(key("video-failed"), nullptr);
  EXPECT_TRUE(shown(key("video-failed")));
  EXPECT_EQ(labelText(key("video-failed-text")), "Không phát được video này.");
  EXPECT_EQ(key("video-retry"), nullptr);
  EXPECT_FALSE(shown(key("video-bar-shield")));
  picture(window, "video-player-failed");
}

// The pointer goes to the middle of `widget` (the views see it move there).
void moveTo(Gtk::Widget& widget) {
  // Casting to a reference throws when the widget is in no window, so a widget that was never
  // placed fails here and not inside the pointer call.
  auto& top = dynamic_cast<Gtk::Window&>(*widget.get_toplevel());
  int x = 0, y = 0;
  widget.translate_coordinates(top, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  fakePointerMove(top, x, y);
}

// A left press and release where the pointer is, without moving it.
void tapHere() {
  // Nothing is moved, because a real move would bring hidden controls back and the tap would then
  // land on the bar.
  fakePointerButton(true, 1);
  fakePointerButton(false, 1);
}

TEST_F(VideoViewsTest, TheBarFadesOverItsTimeAndOnceHiddenLetsTapsThroughToTheVideo) {
  VideoPlayerView& view = player(480, 270);
  runStep(engine->open("x", {}, VideoTime{0}, true));
  idle();
  // Both widgets are looked up once and kept, so the same two are used for the whole loop of taps.
  Gtk::Widget& mute = *key("video-mute");
  Gtk::Widget& time = *key("video-time");
  struct Tap {
    Gtk::Widget* on;
    bool muted;
    bool playing;
  };
  // Shown, the bar takes its taps: its buttons act, its area swallows the rest.
  for (const Tap& tap : {Tap{&mute, true, true}, Tap{&time, true, true}}) {
    // The order matters. The tap on the mute button turns muting on and leaves the video playing;
    // the tap on the time label must then change neither.
    moveTo(*tap.on);
    tapHere();
    ASSERT_TRUE(pump([&] { return engine->status().value().muted == tap.muted; })) << tap.on->get_name();
    idle();
    EXPECT_EQ(engine->status().value().playing, tap.playing) << tap.on->get_name();
  }
  // The pointer rests on the bar while it hides.
  clock.advance(VideoPlayerView::kHideAfter);
  ASSERT_FALSE(view.controlsShown());
  EXPECT_TRUE(view.barFade().ticking()) << "the frame clock shows the fade while it moves";
  clock.advance(async::Millis(90));
  ASSERT_TRUE(pump([&] { return key("video-bar-shield")->get_opacity() < 1.0; }));
  EXPECT_NEAR(key("video-bar-shield")->get_opacity(), 0.5, 0.01);
  // The second half of the 180 ms brings the fade exactly to its end, where both its movement and
  // its requests for frames must stop.
  clock.advance(async::Millis(90));
  EXPECT_EQ(key("video-bar-shield")->get_opacity(), 0.0);
  EXPECT_FALSE(view.barFade().moving());
  EXPECT_FALSE(view.barFade().ticking()) << "a finished fade asks for no more frames";
  // Hidden, a tap where the bar was is the view's: it pauses.
  tapHere();
  ASSERT_TRUE(pump([&] { return !engine->status().value().playing; })) << "the hidden bar swallowed the tap";
  EXPECT_TRUE(engine->status().value().muted);
}

// The display may report a motion of a pointer that did not move (a window under it changed, a grab
// ended): that is no move, and the hidden bar stays hidden for the tap that follows.
TEST_F(VideoViewsTest, AMotionReportWhereThePointerRestsLeavesTheBarHidden) {
  VideoPlayerView& view = player(480, 270);
  runStep(engine->open("x", {}, VideoTime{0}, true));
  idle();
  // Hands a made-up motion straight to the view. The handlers run before the call returns, so the
  // checks need no idle turn between reports.
  auto report = [&](double x, double y) {
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    // Freeing the event also drops a reference to its window, so the event is given one of its
    // own; without it the view's window would lose a reference it still needs.
    event->motion.window = GDK_WINDOW(g_object_ref(view.get_window()->gobj()));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    // Only the root coordinates are filled in. The event's own x and y stay zero in each report,
    // so the view can tell a move from a rest only by comparing root positions.
    event->motion.x_root = x;
    event->motion.y_root = y;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view.gobj()), event);
    gdk_event_free(event);
  };
  report(300, 200);  // the pointer comes to rest over the bar
  clock.advance(VideoPlayerView::kHideAfter);
  ASSERT_FALSE(view.controlsShown());
  report(300, 200);
  EXPECT_FALSE(view.controlsShown()) << "a report of the resting pointer showed the bar";
  // Five pixels to the side of the resting place is enough to count as a move.
  report(305, 200);
  EXPECT_TRUE(view.controlsShown()) << "a real move shows the bar";
}

// ---- The bubble over the real state ----

class VideoBubbleTest : public VideoViewsTest {
 protected:
  // The engine factory is replaced before the state boots, so each video engine the state makes
  // goes through it.
  void SetUp() override {
    VideoViewsTest::SetUp();
    if (!realEngine()) {
      state->playback().makeVideoEngine = [this] {
        // The state owns the forwarding engine and may destroy it at will; the scripted one behind
        // it is shared with the test and can still be examined. The list grows by one for each
        // engine made, so its size tells whether a playback was opened anew.
        auto made = std::make_unique<ForwardingVideo>(engines.emplace_back(std::make_shared<ScriptedVideo>()));
        return std::unique_ptr<voice::VideoEngine>(std::move(made));
      };
    }
    runStep(state->boot());
    signIn();
    lan = service.createAccount("lan", "Lan");
  }
  // Whether the state keeps its own engine over the real media playback module.
  virtual bool realEngine() const { return false; }
  // The engine the state builds on, handing every call to a scripted engine the test keeps.
  class ForwardingVideo : public voice::VideoEngine {
   public:
    // Keeps no status of its own: status and frames come from the scripted engine, so a change the
    // test makes there is what the view sees.
    explicit ForwardingVideo(std::shared_ptr<ScriptedVideo> to) : to(std::move(to)) {}
    voice::VideoStatusHolder& status() override { return to->status(); }
    async::Task<void> open(std::string u, voice::HeaderPairs h, VideoTime s, bool p) override {
      return to->open(std::move(u), std::move(h), s, p);
    }
    async::Task<void> play() override { return to->play(); }
    async::Task<void> pause() override { return to->pause(); }
    async::Task<void> seek(VideoTime t) override { return to->seek(t); }
    async::Task<void> setMuted(bool m) override { return to->setMuted(m); }
    voice::VideoFrames* frames() override { return to->frames(); }
    async::Task<void> dispose() override { return to->dispose(); }
    std::shared_ptr<ScriptedVideo> to;
  };
  // Puts a file from lan to anna on the service double and returns the matching description. The
  // default 2048 bytes agree with the "2 KB" label. The size is declared as 320 × 180 whatever the
  // bytes hold.
  ChatFile post(const std::string& name, const std::string& bytes = std::string(2048, 'v')) {
    const Json made = service.control("POST", "/_control/files",
                                      {{"account", lan.id}, {"peer", anna.id}, {"name", name}, {"mime", "video/mp4"},
                                       {"bytes_base64", kit::base64Encode(bytes)},
                                       {"width", 320}, {"height", 180}});
    ChatFile file;
    file.id = made.at("id").get<std::string>();
    file.name = name;
    file.mime = "video/mp4";
    file.size = static_cast<int64_t>(bytes.size());
    file.width = 320;
    file.height = 180;
    // The owner's id and the file's id together make the URL that the engine is asked to open.
    file.botId = lan.id;
    return file;
  }
  // May be called again with the same file to stand for a rebuilt row. The result is managed and
  // belongs to the box, so the reference ends when the bubble is taken out and destroyed.
  VideoBubble& bubble(const ChatFile& file) {
    video::VideoBubbleInput in;
    in.file = file;
    // At this width a 320 × 180 file is 300 × 168.75.
    in.width = 300;
    in.label = "2 KB";
    in.download = [this] { ++downloads; };
    auto* made = Gtk::make_managed<VideoBubble>(*state, clock, in);
    bubbles.pack_start(*made, Gtk::PACK_SHRINK);
    return *made;
  }
  // The bubbles on the first page of a navigator, as in the application.
  void showBubbles() {
    auto navigator = Gtk::make_managed<toolkit::Navigator>(clock);
    // The route takes ownership of the box through the pointer, so this can be called only once
    // per test and the fixture must not delete the box itself.
    navigator->push(std::make_unique<toolkit::PageRoute>(std::unique_ptr<Gtk::Widget>(&bubbles)), false);
    showIn(*navigator, 480, 600);
  }
  // Looks inside one bubble only. Bubbles use the same names for their parts, so a search of the
  // whole window could find the wrong one's.
  Gtk::Widget* in(VideoBubble& b, const std::string& name) { return findKey(&b, name); }

  DevService::Account lan;
  std::vector<std::shared_ptr<ScriptedVideo>> engines;
  // Made on the heap and held by reference because a page route takes it over later; as a plain
  // member it would be destroyed twice.
  Gtk::Box& bubbles = *new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
  int downloads = 0;
};

TEST_F(VideoBubbleTest, AStartPlaysInPlaceASecondStopsTheFirstWhoseStillShowsItsLength) {
  const ChatFile first = post("a.mp4"), second = post("b.mp4");
  VideoBubble& one = bubble(first);
  VideoBubble& two = bubble(second);
  showBubbles();
  EXPECT_EQ(labelText(in(one, "video-chip")), "2 KB");
  EXPECT_NE(in(one, "video-download"), nullptr);
  EXPECT_EQ(one.get_allocated_width(), 300);
  // The height of 168.75 takes up 169 whole pixels.
  EXPECT_EQ(one.get_allocated_height(), 169);
  picture(bubbles, "video-bubble-stills");

  one.start();
  // The list is checked before its first entry is read, and the recorded URL shows that the open
  // has really reached the engine.
  ASSERT_TRUE(pump([&] { return one.playing() && !engines.empty() && !engines[0]->opened.empty(); }));
  EXPECT_EQ(engines[0]->opened[0], state->storage().fileUrl(first.botId, first.id));
  EXPECT_NE(in(one, "video-player"), nullptr);
  idle();
  picture(bubbles, "video-bubble-playing");

  // Nobody stops the first bubble by hand: starting the second must do it, and the engine is
  // disposed of as a step of its own, waited for separately.
  two.start();
  ASSERT_TRUE(pump([&] { return two.playing() && !one.playing(); }));
  ASSERT_TRUE(pump([&] { return engines[0]->disposed; })) << "the first engine goes once its view has";
  idle();
  // The file's description carries no length. The 12 s came from the engine while the first bubble
  // played and must survive its return to the still.
  EXPECT_EQ(labelText(in(one, "video-chip")), "0:12 · 2 KB") << "the learned length before the size";
  picture(bubbles, "video-bubble-second-started");
}

TEST_F(VideoBubbleTest, FullScreenShowsThePageAndAPlaceholderAndEscapeComesBackWithFades) {
  const ChatFile file = post("a.mp4");
  VideoBubble& one = bubble(file);
  showBubbles();
  one.start();
  ASSERT_TRUE(pump([&] { return one.playing() && !engines.empty() && !engines[0]->opened.empty(); }));
  idle();
  auto* full = dynamic_cast<Gtk::Button*>(in(one, "video-fullscreen"));
  ASSERT_NE(full, nullptr);
  full->clicked();
  ASSERT_TRUE(pump([&] { return one.fullScreen() && key("video-full") != nullptr; }));
  // The page fades in over 140 ms; the next frame shows it where the clock stands.
  Gtk::Widget* shown = key("video-full");
  // The clock has not moved yet, so the page must begin fully transparent.
  EXPECT_EQ(shown->get_opacity(), 0.0);
  clock.advance(VideoBubble::kPageIn / 2);
  ASSERT_TRUE(pump([&] { return shown->get_opacity() > 0.0; }));
  // Half of the time is not half of the opacity here: unlike the control bar's fade, the page
  // follows a curve.
  EXPECT_NEAR(shown->get_opacity(), toolkit::easeOutCubic(0.5), 0.01);
  clock.advance(VideoBubble::kPageIn / 2);
  EXPECT_EQ(shown->get_opacity(), 1.0) << "in after 140 ms";
  idle();
  EXPECT_EQ(labelText(in(one, "video-placeholder-text")), "Đang phát toàn màn hình");
  EXPECT_NE(key("video-full-download"), nullptr);
  EXPECT_TRUE(engines[0]->picture.ready) << "the page's picture follows the frames";
  picture(window, "video-full-screen");
  // Searched for inside the page, so that the player found is the page's and not one in a bubble.
  auto* page = dynamic_cast<VideoPlayerView*>(findKey(key("video-full"), "video-player"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->key(GDK_KEY_Escape, false));
  // The bubble has its player back while the page is still there, before any of the fade out has
  // run.
  ASSERT_TRUE(pump([&] { return !one.fullScreen() && in(one, "video-player") != nullptr; }));
  // And out over 180 ms.
  clock.advance(VideoBubble::kPageOut / 2);
  ASSERT_TRUE(pump([&] { return shown->get_opacity() < 1.0; }));
  EXPECT_NEAR(shown->get_opacity(), toolkit::easeInCubicFlipped(0.5), 0.01);
  // Stops at 179 ms, one short of the end, to show that the page is not taken away early.
  clock.advance(VideoBubble::kPageOut / 2 - async::Millis(1));
  idle();
  EXPECT_EQ(key("video-full"), shown) << "still fading out";
  clock.advance(async::Millis(1));
  idle();
  // The page has been destroyed, so the pointer kept to it must not be used from here on.
  EXPECT_EQ(key("video-full"), nullptr) << "the page has gone after 180 ms";
  EXPECT_TRUE(one.playing());
  EXPECT_FALSE(engines[0]->disposed);
  EXPECT_TRUE(engines[0]->picture.ready) << "the bubble's picture follows the frames again";
}

// A row rebuilt around its video (another look of the same message) keeps the playback; a bubble
// that leaves for good takes its engine with it.
TEST_F(VideoBubbleTest, ARebuiltRowKeepsThePlaybackEvenInFullScreenAndARowThatGoesStopsIt) {
  const ChatFile file = post("a.mp4");
  VideoBubble* one = &bubble(file);
  showBubbles();
  one->start();
  ASSERT_TRUE(pump([&] { return one->playing() && !engines.empty() && !engines[0]->opened.empty(); }));
  // The old bubble is deleted before the new one exists, so the playback has to outlive a moment
  // with no bubble at all. No idle turn runs in between, and the checks after it rely on that.
  auto rebuildRow = [&] {
    bubbles.remove(*one);
    delete one;
    one = &bubble(file);
    // The window was shown long ago, so a widget added now has to be shown by itself.
    one->show_all();
  };
  rebuildRow();
  EXPECT_TRUE(one->playing()) << "the new bubble took the playback over";
  idle();
  EXPECT_FALSE(engines[0]->disposed);
  EXPECT_NE(in(*one, "video-player"), nullptr);
  EXPECT_EQ(engines.size(), 1u) << "nothing was opened again";

  dynamic_cast<Gtk::Button*>(in(*one, "video-fullscreen"))->clicked();
  ASSERT_TRUE(pump([&] { return one->fullScreen(); }));
  clock.advance(async::Millis(300));
  idle();
  // The page was opened by the bubble that goes here. Escape must later find the new bubble, not
  // the one that opened it.
  rebuildRow();
  idle();
  EXPECT_TRUE(one->fullScreen());
  EXPECT_NE(in(*one, "video-placeholder"), nullptr);
  ASSERT_NE(key("video-full"), nullptr) << "the page stayed open";
  auto* page = dynamic_cast<VideoPlayerView*>(findKey(key("video-full"), "video-player"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->key(GDK_KEY_Escape, false));
  ASSERT_TRUE(pump([&] { return !one->fullScreen() && in(*one, "video-player") != nullptr; }))
      << "Escape brings the player back into the new bubble";

  dynamic_cast<Gtk::Button*>(in(*one, "video-fullscreen"))->clicked();
  ASSERT_TRUE(pump([&] { return one->fullScreen(); }));
  clock.advance(async::Millis(300));
  idle();
  // The same removal as in a rebuild, but no bubble for the file follows, and that alone marks it
  // as final. The end is waited for because the state can tell the two apart only after some time.
  bubbles.remove(*one);
  delete one;
  ASSERT_TRUE(pump([&] { return engines[0]->disposed; })) << "a bubble gone for good stops its video";
  clock.advance(async::Millis(300));
  idle();
  EXPECT_EQ(key("video-full"), nullptr) << "and closes its page";
}

// A row rebuilt from inside its own handlers takes its old bubble out at once but destroys it only
// after the turn: the row's new bubble of the same file takes the playback over at once all the
// same, in place or in full screen, and its picture keeps the frames once the old one has gone.
TEST_F(VideoBubbleTest, ARowsBubbleTakenOutForLaterHandsThePlaybackToItsNewBubbleAtOnce) {
  const ChatFile file = post("a.mp4");
  VideoBubble* one = &bubble(file);
  showBubbles();
  one->start();
  ASSERT_TRUE(pump([&] { return one->playing() && !engines.empty() && !engines[0]->opened.empty(); }));
  idle();
  // Both rounds use the same playback. The second leaves it in full screen, where the checks after
  // the loop pick it up.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full screen" : "in place");
    if (full) {
      dynamic_cast<Gtk::Button*>(in(*one, "video-fullscreen"))->clicked();
      ASSERT_TRUE(pump([&] { return one->fullScreen(); }));
      clock.advance(async::Millis(300));
      idle();
    }
    bool oldGone = false;
    // GObject calls this when the old bubble's widget is disposed of, which gives the exact moment
    // without touching the bubble through a pointer that may be stale.
    g_object_weak_ref(G_OBJECT(one->gobj()), [](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }, &oldGone);
    toolkit::dropChild(*one);
    one = &bubble(file);
    one->show_all();
    EXPECT_TRUE(one->playing()) << "taken over before the old bubble goes";
    EXPECT_EQ(one->fullScreen(), full);
    // Old and new bubble exist together here, so the new one cannot have waited for the old one's
    // destructor to hand the playback over.
    EXPECT_FALSE(oldGone);
    idle();
    EXPECT_TRUE(oldGone);
    EXPECT_TRUE(one->playing());
    EXPECT_FALSE(engines[0]->disposed);
    EXPECT_EQ(engines.size(), 1u) << "nothing was opened again";
    // The old bubble's picture goes after the new one has attached itself. Were it to clear the
    // callback on its way out, the new picture would stand still.
    EXPECT_TRUE(engines[0]->picture.ready) << "a picture still follows the frames";
    EXPECT_NE(in(*one, full ? "video-placeholder" : "video-player"), nullptr);
  }
  ASSERT_NE(key("video-full"), nullptr) << "the page stayed open";
  auto* page = dynamic_cast<VideoPlayerView*>(findKey(key("video-full"), "video-player"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->key(GDK_KEY_Escape, false));
  ASSERT_TRUE(pump([&] { return !one->fullScreen() && in(*one, "video-player") != nullptr; }));
  idle();
  EXPECT_TRUE(engines[0]->picture.ready) << "the new bubble's picture follows the frames";
  picture(bubbles, "video-bubble-taken-over");
}

// Each of the bubble's own rebuilds (the still to the player, to full screen and back, a failure, its
// retry) destroys what it took out by the next idle turn; nothing stays alive out of the bubble.
TEST_F(VideoBubbleTest, EveryRebuildOfTheBubbleLeavesNothingBehind) {
  const ChatFile file = post("a.mp4");
  VideoBubble& one = bubble(file);
  showBubbles();
  LeftBehind left(one);
  struct Step {
    const char* name;
    std::function<void()> run;
    std::function<bool()> done;
  };
  // The steps form a chain and cannot be reordered: each starts from what the one before left, and
  // the retry needs the failure to show its button.
  const std::vector<Step> steps = {
      {"start", [&] { one.start(); }, [&] { return one.playing() && in(one, "video-player") != nullptr; }},
      {"full screen", [&] { dynamic_cast<Gtk::Button*>(in(one, "video-fullscreen"))->clicked(); },
       [&] { return one.fullScreen() && in(one, "video-placeholder") != nullptr; }},
      {"back", [&] {
         clock.advance(async::Millis(300));
         idle();
         dynamic_cast<VideoPlayerView*>(findKey(key("video-full"), "video-player"))->key(GDK_KEY_Escape, false);
       },
       [&] { return !one.fullScreen() && in(one, "video-player") != nullptr; }},
      {"failure", [&] { engines[0]->change([](VideoStatus& s) { s.error = "Failed to open x"; }); },
       [&] { return in(one, "video-retry") != nullptr; }},
      {"retry", [&] { dynamic_cast<Gtk::Button*>(in(one, "video-retry"))->clicked(); },
       [&] { return one.playing() && engines.size() == 2 && in(one, "video-player") != nullptr; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t before = left.destroyed();
    // Noted before the step runs, so that whatever the step takes out is already being watched.
    left.note();
    step.run();
    ASSERT_TRUE(pump(step.done));
    idle();
    EXPECT_EQ(left.strays(), 0u) << "taken out but kept alive";
    // Without this, a step that rebuilt nothing would pass the check for strays with no work done.
    EXPECT_GT(left.destroyed(), before) << "nothing was rebuilt";
  }
}

TEST_F(VideoBubbleTest, AGoneFileLeavesTheStillAndIsMarkedGone) {
  const ChatFile file = post("a.mp4");
  VideoBubble& one = bubble(file);
  showBubbles();
  // Set before the start, so the bubble's very first request for the file is answered with 410.
  service.failNext("GET", "/api/v1/files/" + file.id, 410, {},
                   Json{{"error", "Tệp không còn nữa."}, {"code", "file_gone"}, {"gone", true}});
  one.start();
  ASSERT_TRUE(pump([&] { return !service.requestsTo("GET", "/api/v1/files/" + file.id).empty(); }));
  idle();
  EXPECT_FALSE(one.playing());
  EXPECT_TRUE(engines.empty()) << "no engine for a gone file";
  EXPECT_NE(in(one, "video-play"), nullptr);
  // A gone file is not a failed playback: the failure text stays empty and the still keeps its
  // play button, with no offer to retry.
  EXPECT_EQ(one.failure(), "");
}

TEST_F(VideoBubbleTest, AFailedPlaybackShowsTheFailureWithRetryAndDownload) {
  const ChatFile file = post("a.mp4");
  VideoBubble& one = bubble(file);
  showBubbles();
  one.start();
  ASSERT_TRUE(pump([&] { return one.playing() && !engines.empty(); }));
  // The engine fails after the playback has begun, so the bubble has to go from its player to the
  // failure by itself.
  engines[0]->change([](VideoStatus& s) { s.error = "Failed to open x"; });
  ASSERT_TRUE(pump([&] { return !one.failure().empty(); }));
  idle();
  EXPECT_EQ(one.failure(), "Không phát được video này.");
  EXPECT_NE(in(one, "video-retry"), nullptr);
  EXPECT_NE(in(one, "video-failed-download"), nullptr);
  EXPECT_NE(in(one, "video-download"), nullptr);
  picture(bubbles, "video-bubble-failed");
  dynamic_cast<Gtk::Button*>(in(one, "video-retry"))->clicked();
  // The retry gets a second engine; the one that failed is not used again.
  ASSERT_TRUE(pump([&] { return one.playing() && engines.size() == 2; }));
}

// ---- The bubble over the real media playback module ----

class VideoBubbleRealEngineTest : public VideoBubbleTest {
 protected:
  // The scripted factory is not installed, so the list of engines stays empty and tests of this
  // class must look at the widgets instead.
  bool realEngine() const override { return true; }
};

// Searches depth first and returns the first picture, or null. A null widget is fine, since both
// casts then give null.
VideoPicture* pictureIn(Gtk::Widget* widget) {
  if (auto* picture = dynamic_cast<VideoPicture*>(widget)) return picture;
  auto* container = dynamic_cast<Gtk::Container*>(widget);
  if (container == nullptr) return nullptr;
  for (Gtk::Widget* child : container->get_children()) {
    if (VideoPicture* found = pictureIn(child)) return found;
  }
  return nullptr;
}

TEST_F(VideoBubbleRealEngineTest, AVideoOfAHugeSizeIsRenderedAtTheBubblesSize) {
  // A peer's file whose picture is 4096 × 4096: its frames must be rendered at the bubble's size,
  // not at the video's (which a file may claim up to 32767 a side).
  const ChatFile file = post("big.mp4", silentVideoBytes(home.root(), 4096, 4096));
  VideoBubble& one = bubble(file);
  showBubbles();
  one.start();
  VideoPicture* picture = nullptr;
  ASSERT_TRUE(pump([&] {
    // Looked up afresh on each turn, because the picture does not exist until the still has given
    // way to the player.
    picture = pictureIn(&one);
    return picture != nullptr && picture->renderWidth() > 0;
  }, std::chrono::seconds(30)));
  // Allocations are in logical pixels and rendering is in device pixels: a picture 300 wide may be
  // rendered up to 600 wide at scale 2.
  const int scale = picture->get_scale_factor();
  EXPECT_LE(picture->renderWidth(), picture->get_allocated_width() * scale);
  EXPECT_LE(picture->renderHeight(), picture->get_allocated_height() * scale);
  EXPECT_GT(picture->renderWidth(), 0);
}

}  // namespace
}  // namespace plimo::testing
