// The playback views in real windows over a real state whose voice engine drives a scripted player:
// the painters' bars for short, exact and long level lists, the bubble's words block for each
// transcript state, a long transcript cut under "Xem thêm", playing from the bubble (only the current
// bubble repaints while it plays) and the now-playing bar that hides for previews. Pictures go to
// <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/microtask.h"
#include "app/controls/paced_loop.h"
#include "app/localisation/localisation.h"
#include "app/localstores/local_store.h"
#include "app/screens/voice/audio_device_chip.h"
#include "app/screens/voice/audio_device_notices.h"
#include "app/screens/voice/audio_devices_section.h"
#include "app/screens/voice/chat_voice_actions.h"
#include "app/screens/voice/mic_fault_card.h"
#include "app/screens/voice/record_bar.h"
#include "app/screens/voice/speaker_button.h"
#include "app/screens/voice/now_playing_bar.h"
#include "app/screens/voice/voice_bubble.h"
#include "app/screens/voice/voice_menu_actions.h"
#include "app/screens/voice/voice_painters.h"
#include "app/state/events/live_events.h"
#include "app/state/highlighted_text.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/playback_texts.h"
#include "app/voice/voice_player.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/app/screens/state_window.h"
#include "tests/app/state/app_state_voice_fixture.h"
#include "tests/app/voice/fake_recorder_backend.h"
#include "tests/support/gtk/top_notice_text.h"
#include "tests/support/pulse_server.h"
#include "toolkit/overlay_host.h"

namespace plimo::testing {

// These two stand in the named namespace on purpose: declared inside the unnamed one below, they
// would be different functions with internal linkage, and the link to their definitions would
// fail.
void fakePointerMove(Gtk::Window& window, int x, int y);
void fakePointerButton(bool down, unsigned button);

namespace {

using voice::Playable;
using voice_views::Bar;

// Base of the tests here that need widgets. The views stand in a column inside a painted box
// inside a real window, so they get sizes, GDK windows and paint calls. The inherited constructor
// lets a derived fixture hand over its own device store. Tests that need notices or menus take the
// box out of the window and put an overlay host between the two.
class VoiceViewsTest : public VoiceStateTest {
 protected:
  using VoiceStateTest::VoiceStateTest;
  // The base setup runs first because the lines after it use the state it leaves behind. The
  // recorder factory captures the fixture and hands the shared script to the backend it makes, so
  // a test can feed sound levels to a recorder it never holds itself.
  void SetUp() override {
    VoiceStateTest::SetUp();
    state->voiceOutbox().makeRecorderBackend = [this] {
      return std::make_unique<voice::testing::FakeRecorderBackend>(script);
    };
    // The expected tooltips, labels and notices in these tests are the Vietnamese texts, so the
    // language is fixed before a view is built.
    setCurrentLanguage("vi");
    _window.set_default_size(420, 640);
    // The bubble's own fill, as the message row paints it under the bubble.
    _paper.override_background_color(Gdk::RGBA("#1c2433"));
    _paper.add(_column);
    _window.add(_paper);
  }
  void TearDown() override {
    // Takes the box out of the window before the base class tears down, so that the views are no
    // longer mapped while that runs. The widgets themselves live on until the fixture's members
    // are destroyed.
    _window.remove();
    VoiceStateTest::TearDown();
  }

  // Runs the program until `done` holds, and returns false once the limit has passed. The limit is
  // real time, apart from the virtual `clock` that tests advance by hand. `done` is asked before
  // the deadline is looked at, so a condition that already holds succeeds without a turn of the
  // loops. It is asked again on each turn, so a condition with side effects must allow for that.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // Each turn serves three queues: the microtasks, the test's own main context and GTK's
      // default context. Leaving one out would stall the coroutines or the drawing. Neither
      // iteration blocks, and the thread sleeps for 1 ms only when both contexts had nothing to
      // do.
      async::drainMicrotasks();
      const bool mine = g_main_context_iteration(scope.context(), FALSE);
      const bool gtk = g_main_context_iteration(nullptr, FALSE);
      if (!mine && !gtk) g_usleep(1000);
    }
    return true;
  }
  // Runs the loops for 150 ms of real time, whatever happens meanwhile. Besides letting layout and
  // painting finish, it gives an unwanted effect time to show up before a test checks that it did
  // not happen.
  void settleViews() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    pump([&] { return std::chrono::steady_clock::now() > until; });
  }
  // Shows the window and waits until it is mapped, since allocated widths and GDK windows are
  // needed by the event helpers. A failed assertion here leaves only this helper: the calling test
  // goes on with the failure recorded.
  void show() {
    _window.show_all();
    ASSERT_TRUE(pump([&] { return _window.get_mapped(); }));
    settleViews();
  }
  // Saves what the widget looks like now, after letting it settle. The folder is made when absent
  // and a picture of the same name is replaced, so names have to differ between tests, themes and
  // widths.
  void picture(Gtk::Widget& widget, const std::string& name) {
    settleViews();
    const auto folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens";
    std::filesystem::create_directories(folder);
    snapshot(widget)->write_to_png((folder / (name + ".png")).string());
  }
  // Returns the message with another transcript state and text. The message must carry a file with
  // a voice part, since both are followed without a check; the ones from voiceIn do.
  ChatMessage withWords(ChatMessage m, std::string status, std::string text = "") const {
    m.file->voice->transcript.status = std::move(status);
    m.file->voice->transcript.text = std::move(text);
    return m;
  }
  // A drag's move (the first button held) or its release at `fraction` of the width of `strip`.
  static void drag(Gtk::Widget& strip, GdkEventType type, double fraction) {
    // The place is a fraction of the allocated width, so the strip must have been shown first:
    // before layout the width would not be the one the seek is worked out from. At 0.8 of a strip
    // 200 px wide, x is 160.
    const double x = fraction * strip.get_allocated_width();
    GdkEvent* event = gdk_event_new(type);
    // The event owns a reference to its window and gdk_event_free gives it back, so one is taken
    // here. Without it the strip's window would lose a reference with each event sent.
    event->any.window = GDK_WINDOW(g_object_ref(strip.get_window()->gobj()));
    // A motion event tells of a held button through its state mask, while a release names the
    // button itself. Without the mask the move would read as plain hovering and not as a drag.
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.x = x;
      event->motion.state = GDK_BUTTON1_MASK;
    } else {
      event->button.x = x;
      event->button.button = 1;
    }
    // Hands the event straight to the strip, past the display server and the real pointer, so the
    // handlers have run by the time this returns.
    gtk_widget_event(strip.gobj(), event);
    gdk_event_free(event);
  }
  // The column owns the bubble, as it is a managed widget. The returned reference holds for as
  // long as the bubble stays in the column.
  voice_views::VoiceBubble& add(ChatMessage m) {
    auto* bubble = Gtk::make_managed<voice_views::VoiceBubble>(*state, std::move(m), false, 300);
    _column.pack_start(*bubble, Gtk::PACK_SHRINK);
    return *bubble;
  }

  // Shared with the recorder backends the factory makes: what a test tells the script is what the
  // recording hears.
  std::shared_ptr<voice::testing::RecorderScript> script = std::make_shared<voice::testing::RecorderScript>();
  ThemeOnScreen theme;
  Gtk::Window _window;
  Gtk::EventBox _paper;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 12};
};

// Checks that a level list of whatever length becomes 100 columns, and which of them count as
// played. The empty list is among the cases: it still gives a full row of bars at the least
// height.
TEST_F(VoiceViewsTest, WaveformColumnsForShortExactAndLongLevelLists) {
  for (size_t count : {0u, 1u, 50u, 100u}) {
    std::vector<int> levels;
    // Spreads the levels over 0 to 31 without a long run of equal ones: index 4 gives 28, and
    // index 5 gives 35, which wraps to 3.
    for (size_t i = 0; i < count; ++i) levels.push_back(static_cast<int>((i * 7) % 32));
    const std::vector<int> columns = voice::waveColumnLevels(levels);
    ASSERT_EQ(columns.size(), 100u);
    const std::vector<Bar> bars = voice_views::waveformBars(columns, 0.5, 0xFF00AA88, 0xFF202020, 300, 26);
    ASSERT_EQ(bars.size(), 100u) << count;
    // Half played: columns 0..49 in the played colour, the rest dimmed.
    EXPECT_EQ(bars[49].colour, 0xFF00AA88u);
    // The boundary falls between these two. The middle of column 49 is at 49.5 / 100 = 0.495,
    // already behind the half, and that of column 50 is at 0.505, still ahead of it.
    EXPECT_NE(bars[50].colour, 0xFF00AA88u);
    for (const Bar& bar : bars) EXPECT_GE(bar.height, 2.0);
    auto* wave = Gtk::make_managed<voice_views::WaveformPainter>();
    wave->set(columns, 0xFF00AA88, 0xFF202020);
    // The painter takes a function for the progress and not a number, so it can ask for the
    // current value when it needs it.
    wave->setPlayed([] { return 0.5; });
    wave->set_size_request(300, 26);
    _column.pack_start(*wave, Gtk::PACK_SHRINK);
  }
  show();
  picture(_paper, "voice_waveform_levels_0_1_50_100");
  // The first column counts as played from 0.005 on, the second only from 0.015.
  const std::vector<Bar> early = voice_views::waveformBars(std::vector<int>(100, 10), 0.005, 1, 2, 100, 26);
  // Pins the rounding at the start of the clip: the middle of the first column is at 0.5 / 100 =
  // 0.005, which counts as reached when the progress is exactly that.
  EXPECT_EQ(early[0].colour, 1u);
  EXPECT_NE(early[1].colour, 1u);
  // 50 px: slots of half a pixel, bars of the 1 px minimum.
  EXPECT_DOUBLE_EQ(voice_views::waveformBars({}, 0, 1, 2, 50, 26)[0].width, 1.0);
}

// Checks how a running recording is drawn. The newest level is the last in the list and the
// rightmost on screen, and levels that are not finite numbers must still give a bar.
TEST_F(VoiceViewsTest, LiveWaveShowsTheNewestLevelsThatFitAndSilenceAsTheSmallestBar) {
  std::vector<double> levels(30, -20.0);
  // Digital silence measures as minus infinity, and a broken reading may be no number at all. They
  // sit at the end of the list so that both fall inside the part that is shown.
  levels[29] = -std::numeric_limits<double>::infinity();
  levels[28] = std::nan("");
  const std::vector<Bar> bars = voice_views::liveWaveBars(levels, 0xFFFF0000, 100, 30);
  // Bars stand 5 px apart, so 100 px hold 20 of the 30 levels: those with index 10 to 29. The
  // first ten are dropped from the old end.
  ASSERT_EQ(bars.size(), 20u);
  EXPECT_DOUBLE_EQ(bars[0].x, 0);
  // The last bar starts at 19 * 5 = 95 px and shows level 29, the infinite one. Bar 18 shows level
  // 28, the NaN. Both get the 3 px minimum, where a plain conversion would give a height that
  // cannot be drawn.
  EXPECT_DOUBLE_EQ(bars[19].x, 95);
  EXPECT_DOUBLE_EQ(bars[19].height, 3);
  EXPECT_DOUBLE_EQ(bars[18].height, 3);
  // Bar 0 shows level 10, at -20 dB, which stands at 18 of the 30 px: six tenths of the height.
  EXPECT_DOUBLE_EQ(bars[0].height, 18);
  // The clip under review: played bars up to the progress, the rest at 0.4 opacity.
  const std::vector<Bar> review = voice_views::staticWaveBars({31, 31, 31, 31}, 0.5, 0xFF112233, 0xFF445566, 40, 20);
  ASSERT_EQ(review.size(), 4u);
  // Four bars half played: bars 0 and 1 have the played colour and bar 2 is the first of the rest.
  EXPECT_EQ(review[1].colour, 0xFF112233u);
  // The top byte of a colour is its opacity, and 0.4 * 255 = 102.
  EXPECT_EQ(review[2].colour >> 24, 102u);
  EXPECT_TRUE(voice_views::staticWaveBars({}, 1, 1, 2, 40, 20).empty());
}

// Puts one bubble per transcript state in the window and checks which block each shows. A
// transcript that succeeded but holds only spaces is treated as one without words, so the reader
// sees a reason and not an empty block.
TEST_F(VoiceViewsTest, WordsBlockShowsEachTranscriptState) {
  struct Case {
    // `key` is the start of the key of the widget expected inside the words block, to be followed
    // by the message id. Empty means that the whole block stays away.
    std::string status, text, key;
  };
  const std::vector<Case> cases = {
      {"off", "", ""},
      {"pending", "", "voice-pending-"},
      {"failed", "", "voice-fail-"},
      {"empty", "", "voice-fail-"},
      {"ok", "   ", "voice-fail-"},
      {"ok", "Xin chào, hẹn gặp lại ngày mai.", "voice-text-"},
  };
  std::vector<voice_views::VoiceBubble*> bubbles;
  int64_t id = 100;
  // The ids count up from 100 in the order of the cases, so case i has the id 100 + i; the lookups
  // below depend on that.
  for (const Case& c : cases) bubbles.push_back(&add(withWords(voiceIn(bot, id++), c.status, c.text)));
  show();
  picture(_paper, "voice_bubble_words_states");
  id = 100;
  for (size_t i = 0; i < cases.size(); ++i, ++id) {
    const std::string words = "voice-words-" + std::to_string(id);
    EXPECT_EQ(shown(findKey(bubbles[i], words)), !cases[i].key.empty()) << cases[i].status;
    // The key carries the id, so a match also proves that the block belongs to this message: for
    // the pending case it is voice-pending-101.
    if (!cases[i].key.empty()) EXPECT_TRUE(shown(findKey(bubbles[i], cases[i].key + std::to_string(id)))) << cases[i].status;
  }
  auto* fail = findKey(bubbles[2], "voice-fail-102");
  ASSERT_NE(fail, nullptr);
  // The failure block is a container whose first child is the text. Its wording tells a conversion
  // that failed (102) from one that ran and heard no speech (103).
  auto labels = dynamic_cast<Gtk::Container*>(fail)->get_children();
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(labels.front())->get_text(), "Chưa chuyển được");
  auto* empty = dynamic_cast<Gtk::Container*>(findKey(bubbles[3], "voice-fail-103"))->get_children().front();
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(empty)->get_text(), "Không nghe ra tiếng nói");
}

// A transcript past the limit is cut and gets a button that opens it for good. While it is cut its
// text cannot be selected; opened, it can.
TEST_F(VoiceViewsTest, LongTranscriptIsCutToFourLinesUntilShowMore) {
  std::string text;
  // Five sentences, each long enough to wrap in a bubble this narrow, so the text passes four
  // lines whatever the exact width of the font.
  for (int i = 0; i < 5; ++i) text += "Dòng thứ " + std::to_string(i + 1) + " của lời nói khá dài để xuống hàng. ";
  voice_views::VoiceBubble& bubble = add(withWords(voiceIn(bot, 200), "ok", text));
  ChatMessage edited = withWords(voiceIn(bot, 201), "ok", "Ngắn thôi.");
  // The second bubble is the counterpart: a short text marked as edited shows its mark and gets no
  // button to open it.
  edited.file->voice->transcript.edited = true;
  add(edited);
  show();
  picture(_paper, "voice_bubble_long_words");
  auto* more = dynamic_cast<Gtk::Button*>(findKey(&bubble, "voice-more-200"));
  ASSERT_NE(more, nullptr);
  ASSERT_TRUE(shown(more));
  auto* words = dynamic_cast<Gtk::Label*>(findKey(&bubble, "voice-text-200"));
  EXPECT_FALSE(words->get_selectable());
  EXPECT_TRUE(shown(findKey(&_column, "voice-edited-201")));
  EXPECT_EQ(findKey(&_column, "voice-more-201"), nullptr);
  // The click removes the button, so `more` must not be used after the views have settled.
  more->clicked();
  settleViews();
  EXPECT_EQ(findKey(&bubble, "voice-more-200"), nullptr);
  // The label is looked up again and not reused, as opening the text may build the block anew and
  // leave the old pointer behind.
  words = dynamic_cast<Gtk::Label*>(findKey(&bubble, "voice-text-200"));
  ASSERT_NE(words, nullptr);
  EXPECT_TRUE(words->get_selectable());
  picture(_paper, "voice_bubble_long_words_open");
}

// Follows one clip through play, progress and pause with five bubbles and the bar on screen. The
// paint counters prove that a position tick redraws the playing bubble and the bar and leaves the
// other four alone, which keeps long chats cheap to play in.
TEST_F(VoiceViewsTest, OnlyTheCurrentBubbleFollowsThePlayerAndTheBarShowsWhatPlays) {
  auto* bar = Gtk::make_managed<voice_views::NowPlayingBar>(*state, false, [](const Playable&) {});
  _column.pack_start(*bar, Gtk::PACK_SHRINK);
  std::vector<voice_views::VoiceBubble*> bubbles;
  for (int64_t id = 300; id < 305; ++id) bubbles.push_back(&add(voiceIn(bot, id)));
  show();
  EXPECT_FALSE(bar->get_visible()) << "nothing plays";
  auto* play = dynamic_cast<Gtk::Button*>(findKey(bubbles[2], "voice-play-302"));
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->get_tooltip_text(), "Phát");
  play->clicked();
  // The scripted player has no listener until the first play has made the engine, so the reports
  // below have to wait for one.
  ASSERT_TRUE(pump([&] { return fake.listener != nullptr && state->playback().voicePlayer().current() != nullptr; }));
  // The scripted player reports through its listener only what the test says: the clip is 5 s long
  // and sound is coming out. The button turns to its pause look on such a report, not on the click
  // alone.
  fake.listener->onDuration(5.0);
  fake.listener->onPlaying(true);
  ASSERT_TRUE(pump([&] { return state->playback().voicePlayer().playing().value(); }));
  settleViews();
  EXPECT_EQ(play->get_tooltip_text(), "Tạm dừng");
  EXPECT_TRUE(bubbles[2]->following());
  EXPECT_FALSE(bubbles[1]->following());
  EXPECT_TRUE(bar->get_visible());
  EXPECT_TRUE(shown(findKey(bubbles[2], "voice-rate-302")));
  EXPECT_FALSE(shown(findKey(bubbles[1], "voice-rate-301")));

  // The counts are taken after the views have settled, so that the repaints caused by starting do
  // not count as repaints caused by progress.
  std::vector<int> before;
  for (auto* b : bubbles) before.push_back(b->wave()->paints());
  const int barBefore = bar->progress().paints();
  for (double at : {1.0, 2.0, 3.0}) {
    fake.listener->onPosition(at);
    settleViews();
  }
  for (size_t i = 0; i < bubbles.size(); ++i) {
    if (i == 2) {
      EXPECT_GT(bubbles[i]->wave()->paints(), before[i]);
    } else {
      EXPECT_EQ(bubbles[i]->wave()->paints(), before[i]) << "bubble " << i << " repainted";
    }
  }
  EXPECT_GT(bar->progress().paints(), barBefore);
  // The last position told is 3 s of 5 s, which is 0.6.
  EXPECT_NEAR(bar->progress().done(), 0.6, 1e-9);
  auto* time = dynamic_cast<Gtk::Label*>(findKey(bubbles[2], "voice-time-302"));
  // The playing bubble counts down: 5 - 3 = 2 s are left. A bubble at rest shows its full length,
  // 0:05.
  EXPECT_EQ(time->get_text(), "0:02");
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findKey(bubbles[1], "voice-time-301"))->get_text(), "0:05");
  picture(_paper, "voice_bubbles_one_playing");

  // The bar's toggle pauses what plays.
  dynamic_cast<Gtk::Button*>(findKey(bar, "now-playing-toggle"))->clicked();
  // Seen at the player itself and not at the button's look, which proves that the request went all
  // the way through.
  ASSERT_TRUE(pump([&] { return fake.paused; }));
  // A preview never shows the bar.
  runStep(state->playback().voicePlayer().play(voice::Playable::preview(voice::PlaySource{})));
  settleViews();
  EXPECT_FALSE(bar->get_visible());
}

// A drag over a bubble that is not playing starts it once, and its moves seek in turn, so the place
// the drag ends at is where the playback goes.
TEST_F(VoiceViewsTest, ADragOverAStillBubbleStartsItOnceAndTheReleaseHasTheLastWord) {
  // The bubble has not been played, so the first move has to start the playback while the later
  // events already ask for other places.
  voice_views::VoiceBubble& bubble = add(voiceIn(bot, 310));
  show();
  Gtk::Widget* strip = findKey(&bubble, "voice-wave-310");
  ASSERT_NE(strip, nullptr);
  const double width = strip->get_allocated_width();
  ASSERT_GT(width, 0);
  auto send = [&](GdkEventType type, double fraction) { drag(*strip, type, fraction); };
  // Three moves and the release, one after another.
  send(GDK_MOTION_NOTIFY, 0.2);
  send(GDK_MOTION_NOTIFY, 0.4);
  send(GDK_MOTION_NOTIFY, 0.6);
  send(GDK_BUTTON_RELEASE, 0.8);
  // The release at 0.8 of a 5 s clip asks for 4.0 s. Only the last seek is compared, because the
  // moves before it may seek on their own; what matters is that none of them lands after the
  // release.
  ASSERT_TRUE(pump([&] { return !fake.seeks.empty() && std::abs(fake.seeks.back() - 4.0) < 1e-6; }))
      << "the release's place was not sought; seeks: " << fake.seeks.size();
  EXPECT_EQ(fake.loads.size(), 1u) << "the drag started the playback more than once";
}

// A device store whose read of the voice player's rate waits until the test lets it go, as on a
// slow disk: the player's first start waits for that read.
class HeldRateStore final : public LocalStore {
 public:
  // Holds back one key and passes the rest at once, so the other reads go on while the voice
  // player's start stands still.
  async::Task<std::optional<std::string>> read(std::string key) override {
    if (key == voice::VoicePlayer::kRateKey) {
      // The coroutine waits on a handle in its own frame. Resolving the member lets it go, so the
      // copy and the member have to share one state.
      const async::Deferred<void> letGo = this->letGo;
      co_await letGo.wait();
    }
    co_return co_await _values.read(std::move(key));
  }
  async::Task<void> write(std::string key, std::string value) override {
    co_await _values.write(std::move(key), std::move(value));
  }
  async::Task<void> removeLegacyUploads() override { co_await _values.removeLegacyUploads(); }

  // Public so that the test can decide when the read may finish.
  async::Deferred<void> letGo;

 private:
  MemoryStore _values;
};

// The same fixture over a store that holds back the player's start, which opens a window of time
// for a test to act in.
class VoiceViewsSlowStartTest : public VoiceViewsTest {
 protected:
  VoiceViewsSlowStartTest() : VoiceViewsTest(std::make_unique<HeldRateStore>()) {}
  // A test that stops at a failed assertion may leave the read still waiting. It is let go here,
  // before the base teardown, so that the start can finish; the check keeps the deferred from
  // being resolved twice.
  void TearDown() override {
    if (!held().letGo.settled()) held().letGo.resolve();
    VoiceViewsTest::TearDown();
  }
  // The environment owns the store and knows it only by its base type. The cast to a reference
  // throws if another kind of store was put in, so a wrong setup shows itself at once.
  HeldRateStore& held() { return dynamic_cast<HeldRateStore&>(environment->keyValues()); }
};

// The drag's moves and its release all come while the start still waits: each waits for that one
// start and then seeks in turn, so the release's place is where the playback goes.
TEST_F(VoiceViewsSlowStartTest, MovesMadeWhileTheStartWaitsSeekOnceItHasStarted) {
  voice_views::VoiceBubble& bubble = add(voiceIn(bot, 312));
  show();
  Gtk::Widget* strip = findKey(&bubble, "voice-wave-312");
  ASSERT_NE(strip, nullptr);
  ASSERT_GT(strip->get_allocated_width(), 0);
  drag(*strip, GDK_MOTION_NOTIFY, 0.2);
  // The first move alone must bring the player into its start. The three events after it then come
  // while that start is under way, which is the case to be tested.
  ASSERT_TRUE(pump([&] { return state->playback().voicePlayer().starting(); }));
  drag(*strip, GDK_MOTION_NOTIFY, 0.4);
  drag(*strip, GDK_MOTION_NOTIFY, 0.6);
  drag(*strip, GDK_BUTTON_RELEASE, 0.8);
  // Lets the continuations that are ready run, so the empty lists below mean that the events are
  // waiting and not merely that they had no turn yet.
  async::drainMicrotasks();
  EXPECT_TRUE(fake.loads.empty()) << "started before the player was ready";
  EXPECT_TRUE(fake.seeks.empty());
  held().letGo.resolve();
  // Once the rate has been read, the waiting events go on in the order they came. The last one, at
  // 0.8 of 5 s, ends at 4.0 s, and the single load shows that the later events joined the first
  // start.
  ASSERT_TRUE(pump([&] { return !fake.seeks.empty() && std::abs(fake.seeks.back() - 4.0) < 1e-6; }))
      << "the release's place was not sought; seeks: " << fake.seeks.size();
  EXPECT_EQ(fake.loads.size(), 1u) << "the drag started the playback more than once";
}

// Find marks its words in the transcript, and a secondary click on the transcript opens the row's
// menu in place of the text's own; without the row's menu the text keeps its own.
TEST_F(VoiceViewsTest, TheTranscriptMarksFoundWordsAndItsSecondaryClickOpensTheRowsMenu) {
  std::vector<std::pair<int, int>> asked;
  // The word to find is written without its tone mark and still has to match "hẹn". The callback
  // stands in for the row's menu and records where it was asked to open.
  voice_views::VoiceBubble::Extras extras{FindHighlight{{"hen"}, true}, [&](Gtk::Widget&, int x, int y) {
                                            asked.emplace_back(x, y);
                                          }};
  auto* found = Gtk::make_managed<voice_views::VoiceBubble>(
      *state, withWords(voiceIn(bot, 320), "ok", "Xin chào, hẹn gặp lại."), false, 300, nullptr, extras);
  // The counterpart has neither a word to find nor a row menu, so its label should carry no mark.
  auto* plain = Gtk::make_managed<voice_views::VoiceBubble>(*state, withWords(voiceIn(bot, 321), "ok", "Hẹn mai."),
                                                            false, 300);
  _column.pack_start(*found, Gtk::PACK_SHRINK);
  _column.pack_start(*plain, Gtk::PACK_SHRINK);
  show();
  auto* text = dynamic_cast<Gtk::Label*>(findKey(found, "voice-text-320"));
  auto* other = dynamic_cast<Gtk::Label*>(findKey(plain, "voice-text-321"));
  ASSERT_NE(text, nullptr);
  ASSERT_NE(other, nullptr);
  // A marked word carries attributes of its own, starting inside the text.
  auto marked = [](Gtk::Label& label) {
    // The list belongs to the label and is not freed here. It is null when the label has no
    // attributes, which counts as unmarked.
    PangoAttrList* list = gtk_label_get_attributes(label.gobj());
    if (list == nullptr) return false;
    // This call gives copies: the attributes and the list nodes are the caller's, so each
    // attribute is destroyed in the loop and the nodes are freed after it.
    GSList* all = pango_attr_list_get_attributes(list);
    bool inside = false;
    for (GSList* at = all; at != nullptr; at = at->next) {
      auto* attribute = static_cast<PangoAttribute*>(at->data);
      // An attribute set on the whole text starts at 0 and is passed over. The found word starts
      // further in, at byte 11: Pango counts bytes, and "à" takes two in UTF-8.
      inside = inside || attribute->start_index > 0;
      pango_attribute_destroy(attribute);
    }
    g_slist_free(all);
    return inside;
  };
  EXPECT_TRUE(marked(*text)) << "the found word is not marked";
  EXPECT_FALSE(marked(*other));

  // Sends a button press directly to the label at (5, 4) and returns whether a handler took it. A
  // press that is taken does not go on to the label's own menu.
  auto click = [](Gtk::Label& label, guint button) {
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(label.get_window()->gobj()));
    event->button.button = button;
    event->button.x = 5;
    event->button.y = 4;
    const gboolean taken = gtk_widget_event(GTK_WIDGET(label.gobj()), event);
    gdk_event_free(event);
    return taken != FALSE;
  };
  EXPECT_TRUE(click(*text, GDK_BUTTON_SECONDARY));
  ASSERT_EQ(asked.size(), 1u);
  // The place of the click reaches the menu's callback as it was, in the label's own coordinates.
  EXPECT_EQ(asked[0], std::make_pair(5, 4));
  // The label may take a primary press for itself, for instance to select text, so being taken is
  // not a failure. It fails only if the press also asked for the row's menu.
  EXPECT_FALSE(click(*text, GDK_BUTTON_PRIMARY) && asked.size() > 1) << "a primary press opened the menu";
  EXPECT_EQ(asked.size(), 1u);
}

// Builds a card for each of the five faults in one column, and checks the one action that leaves
// the app: copying the command that installs the missing tools.
TEST_F(VoiceViewsTest, FaultCardTellsEachFaultAndCopiesTheInstallCommand) {
  int closed = 0;
  for (voice::MicFault fault : {voice::MicFault::missingTools, voice::MicFault::noDevice, voice::MicFault::lost,
                                voice::MicFault::empty, voice::MicFault::denied}) {
    _column.pack_start(*Gtk::make_managed<voice_views::MicFaultCard>(fault, [&] { ++closed; }), Gtk::PACK_SHRINK);
  }
  show();
  picture(_paper, "voice_mic_fault_cards");
  // Linux has no permission prompt: a refused microphone reads like a missing one.
  EXPECT_EQ(voice_views::micFaultTexts(voice::MicFault::denied, voice::micHelp()).title, "Không thấy micro");
  auto* command = dynamic_cast<Gtk::Label*>(findKey(&_column, "mic-fault-command"));
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->get_text(), "sudo apt install ffmpeg pulseaudio-utils");
  EXPECT_TRUE(command->get_selectable());
  auto clipboard = Gtk::Clipboard::get();
  // Something else is put on the clipboard first, so that the text found afterwards can only have
  // come from the button.
  clipboard->set_text("something else");
  dynamic_cast<Gtk::Button*>(findKey(&_column, "mic-fault-copy"))->clicked();
  ASSERT_TRUE(pump([&] { return clipboard->wait_for_text() == "sudo apt install ffmpeg pulseaudio-utils"; }));
  dynamic_cast<Gtk::Button*>(findKey(&_column, "mic-fault-close"))->clicked();
  // The cards share one counter, so a single click must close one card and not tell the others.
  EXPECT_EQ(closed, 1);
}

// Takes milliseconds and lets the minutes run past 59: 3,661,000 ms are 3,661 s, which is 61 * 60
// + 1 and reads 61:01. A negative length is shown as zero.
TEST_F(VoiceViewsTest, ClockTextCountsMinutesWithoutHours) {
  EXPECT_EQ(voice_views::clockText(0), "0:00");
  EXPECT_EQ(voice_views::clockText(65'000), "1:05");
  EXPECT_EQ(voice_views::clockText(900'000), "15:00");
  EXPECT_EQ(voice_views::clockText(3'661'000), "61:01");
  EXPECT_EQ(voice_views::clockText(-5), "0:00");
}

// Takes one recording through its three phases and builds the bar for each at 599 and 600 px, the
// two sides of the width where it changes from stacked to a single row.
TEST_F(VoiceViewsTest, RecordBarPerPhaseOnNarrowAndWideWindows) {
  voice_views::PreviewItems previews;
  voice::VoiceSession& session = state->voiceOutbox().voice();
  struct Phase {
    std::string name;
    std::string second;  // the second button's key; "" for none
  };
  // The order matters: the same take goes from locked to paused to held. The later phases use the
  // take the first one started, so they cannot be run on their own.
  for (const Phase& phase : std::vector<Phase>{{"locked", "record-pause"}, {"paused", "record-resume"}, {"held", ""}}) {
    if (phase.name == "locked" || phase.name == "paused") {
      // Only the first phase finds no take and starts one. The 65 s pass on the virtual clock,
      // which is why the bar reads 1:05 in all three phases.
      if (!session.phase()) {
        ASSERT_TRUE(run(session.start(bot, true))->get());
        clock.advance(Millis(65'000));
      }
      // The levels come once per phase and before the pause, while the recording still takes them
      // in.
      for (double level : {-40.0, -20.0, -5.0, -30.0}) script->level(level);
      if (phase.name == "paused") runStep(session.pause());
    } else {
      // Ends the recording and keeps it as the chat's held clip, which then stands in the bar
      // without a pause or resume button.
      runStep(session.stopToReview());
      ASSERT_NE(session.held(bot), nullptr);
    }
    for (int width : {599, 600}) {
      SCOPED_TRACE(phase.name + " at " + std::to_string(width));
      // Takes away the bar of the pass before. Deleting a widget also removes it from its parent,
      // and the loop runs over a list of its own, so the deletions do not disturb it.
      for (Gtk::Widget* child : _column.get_children()) delete child;
      auto* bar = Gtk::make_managed<voice_views::RecordBar>(session, bot, width >= 600, voice_views::RecordActions{},
                                                            state->playback().voicePlayer(), previews);
      // The bar fits a chat pane of any usual width: it never widens the window.
      int minimum = 0, natural = 0;
      bar->get_preferred_width(minimum, natural);
      // The fixture's window is 420 px wide by default. A bar that needs more would push the
      // window wider, whatever its natural size is.
      EXPECT_LE(minimum, 420) << "natural " << natural;
      EXPECT_LE(natural, 560) << "minimum " << minimum;
      bar->set_size_request(width - 24, -1);
      _column.pack_start(*bar, Gtk::PACK_SHRINK);
      show();
      EXPECT_EQ(bar->get_orientation(), width >= 600 ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
      EXPECT_TRUE(shown(findKey(bar, "record-cancel")));
      EXPECT_TRUE(shown(findKey(bar, "record-send")));
      for (const char* key : {"record-pause", "record-resume"}) {
        // At most one of the two buttons shows. With a held clip the expected key is empty, so
        // neither may.
        EXPECT_EQ(shown(findKey(bar, key)), phase.second == key) << key;
      }
      // The live half, with its running clock and wave, belongs to recording alone. A paused take
      // can already be listened to, so it shows the review half just as a held one does.
      EXPECT_EQ(shown(findKey(bar, "record-live")), phase.name == "locked");
      EXPECT_EQ(shown(findKey(bar, "record-review")), phase.name != "locked");
      if (phase.name == "locked") {
        EXPECT_EQ(dynamic_cast<Gtk::Label*>(findKey(bar, "record-clock"))->get_text(), "1:05");
        // Four levels were told, so there are four bars, although 100 px have room for 20: the
        // wave is not padded.
        EXPECT_EQ(dynamic_cast<voice_views::LiveWave*>(findKey(bar, "record-wave"))->bars(100, 24).size(), 4u);
      } else {
        EXPECT_EQ(dynamic_cast<Gtk::Label*>(findKey(bar, "record-time"))->get_text(), "1:05");
      }
      picture(_paper, "voice_record_bar_" + phase.name + "_" + std::to_string(width));
    }
  }
}

// Takes the record button through a whole life: record, cancel, undo, send, and then a second take
// that is stopped because the screen goes away.
TEST_F(VoiceViewsTest, RecordButtonStartsALockedTakeAndSendHandsItToTheQueue) {
  // The user agreed to share with the bot before: its sends ask nothing.
  runStep(state->prefsState().giveConsent(bot))->get();
  // The button, the dock and the composer are declared outside the inner block because the actions
  // are built on them: the actions have to be destroyed first.
  Gtk::Button record;
  Gtk::Box dock(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label composer("composer");
  int cleared = 0;
  {
    voice_views::ChatVoiceActions actions(*state, bot, record, dock, composer,
                                          {.replyTarget = [] { return std::nullopt; },
                                           .clearReply = [&] { ++cleared; },
                                           .voiceAllowed = [] { return true; }});
    dock.pack_start(composer, Gtk::PACK_SHRINK);
    _column.pack_start(dock, Gtk::PACK_SHRINK);
    show();
    EXPECT_TRUE(record.get_sensitive());
    record.clicked();
    // The click only starts the recorder. The bar comes once the take is running, so it has to be
    // waited for.
    ASSERT_TRUE(pump([&] { return actions.bar() != nullptr; }));
    EXPECT_EQ(state->voiceOutbox().voice().phase(), voice::RecPhase::locked);
    EXPECT_TRUE(actions.here());
    EXPECT_FALSE(composer.get_visible()) << "the bar takes the composer's place";

    // Cancel bins the take; its undo brings it back as the chat's held clip.
    clock.advance(Millis(3000));
    dynamic_cast<Gtk::Button*>(findKey(actions.bar(), "record-cancel"))->clicked();
    // The condition also does the undo. The phase is asked first, so the undo is tried only after
    // the take has been given up, and the wait ends at the first success, so the take is brought
    // back once.
    ASSERT_TRUE(pump([&] {
      return !state->voiceOutbox().voice().phase() && state->voiceOutbox().voice().undoBin(bot);
    })) << "not binned";
    ASSERT_TRUE(pump([&] { return actions.bar() != nullptr; }));
    EXPECT_TRUE(actions.here());

    // Send hands the held clip to the voice queue: it shows at once as a staged message.
    dynamic_cast<Gtk::Button*>(findKey(actions.bar(), "record-send"))->clicked();
    // A staged message appears before the upload is done, so the chat can show it without waiting
    // for the server.
    ASSERT_TRUE(pump([&] { return !state->voiceOutbox().stagedVoice().empty(); })) << "nothing was queued";
    ASSERT_TRUE(pump([&] { return actions.bar() == nullptr; }));
    EXPECT_FALSE(actions.here());
    EXPECT_TRUE(composer.get_visible());
    // The take answered no message, so there was no reply to clear.
    EXPECT_EQ(cleared, 0);

    // Escape's turn and the screen going away: a live take stops for listening back.
    runStep(actions.start());
    ASSERT_TRUE(pump([&] { return state->voiceOutbox().voice().phase() == voice::RecPhase::locked; }));
    clock.advance(Millis(2000));
    actions.away();
    // Going away must not lose the recording: the phase ends and the clip is held for this chat,
    // still unsent.
    ASSERT_TRUE(pump(
        [&] { return !state->voiceOutbox().voice().phase() && state->voiceOutbox().voice().held(bot) != nullptr; }));
    // With no recording running, the same cancel drops the held clip.
    actions.cancel();
    ASSERT_TRUE(pump([&] { return state->voiceOutbox().voice().held(bot) == nullptr; }));
  }
}

// The actions are destroyed straight after the click on send, with no turn of the loops between.
// The sending must therefore belong to the state and not to the screen, and must neither get lost
// nor run twice.
TEST_F(VoiceViewsTest, ATakeSentAsTheChatIsLeftStillLeavesOnce) {
  runStep(state->prefsState().giveConsent(bot))->get();
  Gtk::Button record;
  Gtk::Box dock(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label composer("composer");
  _column.pack_start(dock, Gtk::PACK_SHRINK);
  {
    // Only the permission is given here; the callbacks for replies stay unset, so this path has to
    // work without them.
    voice_views::ChatVoiceActions actions(*state, bot, record, dock, composer, {.voiceAllowed = [] { return true; }});
    dock.pack_start(composer, Gtk::PACK_SHRINK);
    show();
    EXPECT_EQ(record.get_tooltip_text(), "Ghi âm (Ctrl+Shift+M)");
    record.clicked();
    ASSERT_TRUE(pump([&] { return actions.bar() != nullptr; }));
    clock.advance(Millis(2000));
    // Send without a review, and the screen goes at once.
    dynamic_cast<Gtk::Button*>(findKey(actions.bar(), "record-send"))->clicked();
  }
  const std::string path = "/api/v1/chats/" + std::to_string(bot) + "/voice";
  // Waiting for the request alone would be too early. The take must also have stopped sending, so
  // that a second request would have been seen by the count below.
  ASSERT_TRUE(
      pump([&] { return !service.requestsTo("POST", path).empty() && !state->voiceOutbox().voiceTakeSending(bot); }));
  EXPECT_EQ(service.requestsTo("POST", path).size(), 1u);
  EXPECT_FALSE(state->voiceOutbox().voice().phase().has_value());
  // A clip still held would be offered for sending again when the chat is opened next.
  EXPECT_EQ(state->voiceOutbox().voice().held(bot), nullptr);
}

// Checks the meter cell by cell, through the accessible descriptions, and then the device section
// while nothing has been chosen.
TEST_F(VoiceViewsTest, MeterLightsItsCellsAndTheSectionNamesTheDefaultDevices) {
  struct Case {
    double dbfs;
    int lit;
  };
  // The 28 cells cover the 60 dB up to full scale: -30 dBFS gives 30 / 60 * 28 = 14. At -58 the
  // result is 0.93, and the first cell is lit. At -60 none is.
  for (const Case& c : std::vector<Case>{{-60, 0}, {-58, 1}, {-30, 14}, {0, 28}}) {
    auto* meter = Gtk::make_managed<voice_views::LevelMeter>();
    // The pair is the level and the held peak, here the same. meterLit gives an optional, and the
    // values used here are ones it has an answer for.
    meter->set({*voice::meterLit(c.dbfs), *voice::meterLit(c.dbfs)});
    EXPECT_EQ(meter->value().first, c.lit);
    EXPECT_EQ(meter->get_accessible()->get_description(), std::to_string(c.lit) + " / 28");
    // Each cell tells whether it is lit, the peak mark among them.
    for (int i = 0; i < voice::kMeterCells; ++i) {
      Gtk::Widget* cell = findKey(meter, "set-audio-meter-cell-" + std::to_string(i));
      ASSERT_NE(cell, nullptr) << i;
      EXPECT_EQ(cell->get_accessible()->get_description(), i < c.lit ? "audio-meter-lit" : "audio-meter-unlit")
          << c.dbfs << " dBFS, cell " << i;
    }
    _column.pack_start(*meter, Gtk::PACK_SHRINK);
  }
  // A peak above the level lights its own cell and no other above the level.
  auto* held = Gtk::make_managed<voice_views::LevelMeter>();
  // Level 3 lights the cells 0 to 2. Peak 10 lights the tenth cell, whose index is 9, and the
  // cells between stay dark.
  held->set({3, 10});
  for (int i : {2, 9}) {
    EXPECT_EQ(findKey(held, "set-audio-meter-cell-" + std::to_string(i))->get_accessible()->get_description(),
              "audio-meter-lit") << i;
  }
  for (int i : {3, 8, 10}) {
    EXPECT_EQ(findKey(held, "set-audio-meter-cell-" + std::to_string(i))->get_accessible()->get_description(),
              "audio-meter-unlit") << i;
  }
  _column.pack_start(*held, Gtk::PACK_SHRINK);
  auto* section = Gtk::make_managed<voice_views::AudioDevicesSection>(*state);
  _column.pack_start(*section, Gtk::PACK_SHRINK);
  show();
  picture(_paper, "voice_audio_meter_and_section");
  // Reads the first label inside the control with this key. A key that is not found walks over
  // null and gives an empty text, so the comparison fails instead of the test crashing.
  auto label = [&](const char* key) {
    auto* button = dynamic_cast<Gtk::Button*>(findKey(section, key));
    std::vector<std::string> texts;
    std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
      if (auto* l = dynamic_cast<Gtk::Label*>(w)) texts.push_back(l->get_text());
      if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
        for (auto* child : c->get_children()) walk(child);
      }
    };
    walk(button);
    return texts.empty() ? std::string() : texts.front();
  };
  EXPECT_EQ(label("set-audio-in"), "Mặc định của hệ thống");
  EXPECT_EQ(label("set-audio-out"), "Mặc định của hệ thống");
  // Of the two hints the section shows one, chosen by whether speaking into a reading is turned
  // on.
  EXPECT_TRUE(shown(findKey(section, "set-audio-hint")));
  EXPECT_FALSE(shown(findKey(section, "set-audio-hint-off"))) << "barge-in is off";
}

// Progress is the number of finished segments plus the played part of the current one, over the
// number of segments: (2 + 1,000,000 / 2,000,000) / 4 = 0.625.
TEST_F(VoiceViewsTest, ReadAloudRingFillsSegmentBySegment) {
  ChatMessage text = message(700);
  text.botId = bot;
  text.fromBot = true;
  Playable reading = Playable::speech(text).withPlan(4, "v1");
  // Two segments read and half of the third: 0.625.
  EXPECT_DOUBLE_EQ(voice_views::speechProgress(&reading, 2, 1'000'000, 2'000'000), 0.625);
  // A length of zero, as before the sound is known, gives zero progress and not a division by
  // zero.
  EXPECT_DOUBLE_EQ(voice_views::speechProgress(&reading, 0, 0, 0), 0);
  Playable planless = Playable::speech(text);
  EXPECT_DOUBLE_EQ(voice_views::speechProgress(&planless, 1, 1'000'000, 2'000'000), 0) << "no plan yet";
  // A position past the end of the segment counts as its end, so the last one gives (3 + 1) / 4 =
  // 1 and the ring does not overrun.
  EXPECT_DOUBLE_EQ(voice_views::speechProgress(&reading, 3, 5'000'000, 2'000'000), 1);
}

// Covers the three places of the speaker button: a slot that is empty while idle, a slot that
// always shows it, and the one that shows it when the pointer is over the message.
TEST_F(VoiceViewsTest, SpeakerButtonIsIdleUntilItsOwnReadingAndTheHoverSlotKeepsItsSize) {
  ChatMessage text = message(701);
  text.botId = bot;
  text.fromBot = true;
  text.text = "Xin chào";
  auto* slot = Gtk::make_managed<voice_views::SpeakerSlot>(*state, text, false);
  auto* always = Gtk::make_managed<voice_views::SpeakerSlot>(*state, text, true);
  auto* bubble = Gtk::make_managed<Gtk::Label>("Tin của bot");
  auto* hover = Gtk::make_managed<voice_views::SpeakHover>(*state, text, *bubble);
  _column.pack_start(*slot, Gtk::PACK_SHRINK);
  _column.pack_start(*always, Gtk::PACK_SHRINK);
  _column.pack_start(*hover, Gtk::PACK_SHRINK);
  show();
  EXPECT_EQ(voice_views::speakerLook(*state, text), voice_views::SpeakerLook::idle);
  EXPECT_EQ(findKey(slot, voice_views::SpeakerButton::keyOf(text)), nullptr) << "an idle footer slot takes no space";
  auto* button = dynamic_cast<voice_views::SpeakerButton*>(findKey(always, voice_views::SpeakerButton::keyOf(text)));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->get_tooltip_text(), "Đọc to");
  EXPECT_TRUE(shown(findKey(button, "speaker-idle")));
  // Another message's reading leaves this button idle.
  ChatMessage other = text;
  other.id = 702;
  // The player is busy, but with message 702. The button compares the message and not merely
  // whether something is being read.
  runStep(state->playback().voicePlayer().play(Playable::speech(other).withPlan(1, "v1")));
  settleViews();
  EXPECT_EQ(button->look(), voice_views::SpeakerLook::idle);
  // Measured before the pointer comes, so the check at the end shows that the room for the button
  // was there from the start.
  const int width = hover->get_allocated_width();
  EXPECT_EQ(findKey(hover, "hover-speaker-" + std::to_string(bot) + "-701"), nullptr);
  // This event lives on the stack and is not freed through GDK, so unlike the events made with
  // gdk_event_new it takes no reference to the window.
  GdkEventCrossing enter{};
  enter.type = GDK_ENTER_NOTIFY;
  enter.window = hover->get_window()->gobj();
  enter.mode = GDK_CROSSING_NORMAL;
  // Says that the pointer came in from outside. The detail for a move between the widget and its
  // own child would not mean that the pointer has just arrived.
  enter.detail = GDK_NOTIFY_ANCESTOR;
  gtk_widget_event(GTK_WIDGET(hover->gobj()), reinterpret_cast<GdkEvent*>(&enter));
  settleViews();
  EXPECT_TRUE(shown(findKey(hover, "hover-speaker-" + std::to_string(bot) + "-701")));
  EXPECT_EQ(hover->get_allocated_width(), width) << "the message moved when the button showed";
  picture(_paper, "voice_speaker_buttons");
}

// A failed reading is told through the playback service's own changes: the speaker button of that
// message turns to its retry look.
TEST_F(VoiceViewsTest, SpeakerButtonShowsTheRetryLookOnceItsReadingFails) {
  // The message is really posted, so its id is known to the service, and the rule below can refuse
  // the reading of just this one.
  const int64_t id = post(1).at(0);
  ChatMessage text = message(id);
  text.text = "Một câu để đọc.";
  service.addRule(Rule{.method = "POST", .path = "*/messages/" + std::to_string(id) + "/speech", .status = 503,
                       .body = {{"error", "refused"}}});
  auto* slot = Gtk::make_managed<voice_views::SpeakerSlot>(*state, text, true);
  _column.pack_start(*slot, Gtk::PACK_SHRINK);
  show();
  auto* button = dynamic_cast<voice_views::SpeakerButton*>(findKey(slot, voice_views::SpeakerButton::keyOf(text)));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->look(), voice_views::SpeakerLook::idle);
  runStep(state->playback().speak(text));
  // The refusal comes back through the network layer, so the button changes some turns later. The
  // button must follow that by itself: nothing here tells it to look again.
  ASSERT_TRUE(pump([&] { return button->look() == voice_views::SpeakerLook::failed; }));
  EXPECT_EQ(button->get_tooltip_text(), "Thử lại");
}

// A speaker button clicked with the real pointer in its middle, where its glyph is, starts the
// reading: in the footer slot and in the slot the pointer over a bot's message shows.
TEST_F(VoiceViewsTest, APointerClickOnASpeakersGlyphStartsTheReading) {
  ChatMessage footer = message(721);
  ChatMessage hovered = message(722);
  for (ChatMessage* m : {&footer, &hovered}) {
    m->botId = bot;
    m->fromBot = true;
    m->text = "Xin chào";
  }
  auto* always = Gtk::make_managed<voice_views::SpeakerSlot>(*state, footer, true);
  auto* bubble = Gtk::make_managed<Gtk::Label>("Tin của bot");
  auto* hover = Gtk::make_managed<voice_views::SpeakHover>(*state, hovered, *bubble);
  _column.pack_start(*always, Gtk::PACK_SHRINK);
  _column.pack_start(*hover, Gtk::PACK_SHRINK);
  show();
  // Moves the pointer to the middle of a widget, in window coordinates, and lets the crossing
  // events and what they show take effect before the next step.
  auto middle = [&](Gtk::Widget& widget) {
    int x = 0, y = 0;
    widget.translate_coordinates(_window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
    fakePointerMove(_window, x, y);
    settleViews();
  };
  middle(*bubble);
  const std::string hoverKey = "hover-speaker-" + std::to_string(bot) + "-722";
  ASSERT_TRUE(shown(findKey(hover, hoverKey))) << "the pointer over the message shows its speaker";
  // The buttons are found anew through functions, since the hover one exists only while the
  // pointer is over its message. The hovered message comes first because the pointer is already
  // there; going to the footer leaves it.
  const std::vector<std::pair<ChatMessage, std::function<Gtk::Widget*()>>> cases{
      {hovered, [&] { return findKey(hover, hoverKey); }},
      {footer, [&] { return findKey(always, voice_views::SpeakerButton::keyOf(footer)); }},
  };
  for (const auto& [m, button] : cases) {
    ASSERT_NE(button(), nullptr) << m.id;
    middle(*button());
    fakePointerButton(true, 1);
    fakePointerButton(false, 1);
    settleViews();
    // Any look but idle proves that the click arrived, whatever becomes of the reading afterwards.
    EXPECT_NE(voice_views::speakerLook(*state, m), voice_views::SpeakerLook::idle) << "the click on " << m.id;
  }
}

// Clicks with the real pointer on the hover slot's speaker while its message is read: each click does
// one thing, on the release, by the look the button had (pause, then resume); holding the button down
// changes nothing.
TEST_F(VoiceViewsTest, EachPointerClickOnAReadingSpeakerDoesOneThing) {
  // A message the service has, so that it answers the reading's plan.
  const int64_t id =
      service.control("POST", "/_control/messages", {{"chat", chatKey()}, {"from", bot}, {"text", "Xin chào"}})["id"];
  ChatMessage text = message(id);
  text.botId = bot;
  text.fromBot = true;
  text.text = "Xin chào";
  auto* bubble = Gtk::make_managed<Gtk::Label>("Tin của bot");
  auto* hover = Gtk::make_managed<voice_views::SpeakHover>(*state, text, *bubble);
  _column.pack_start(*hover, Gtk::PACK_SHRINK);
  show();
  auto pointAt = [&](Gtk::Widget& widget) {
    int x = 0, y = 0;
    widget.translate_coordinates(_window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
    fakePointerMove(_window, x, y);
  };
  pointAt(*bubble);
  const std::string key = "hover-speaker-" + std::to_string(bot) + "-" + std::to_string(id);
  ASSERT_TRUE(pump([&] { return shown(findKey(hover, key)); })) << "the pointer over the message shows its speaker";
  pointAt(*findKey(hover, key));
  settleViews();
  const auto look = [&] { return voice_views::speakerLook(*state, text); };
  fakePointerButton(true, 1);
  fakePointerButton(false, 1);
  // The reading starts with the release of this first click. Its sound has to be loaded before the
  // reports below have a listener to go to.
  ASSERT_TRUE(pump([&] { return !fake.loads.empty() && state->playback().voicePlayer().current() != nullptr; }));
  // The sound starts: it plays and moves on.
  fake.listener->onDuration(5.0);
  fake.listener->onPlaying(true);
  fake.listener->onPosition(0.2);
  fake.listener->onPosition(0.5);
  ASSERT_TRUE(pump([&] { return look() == voice_views::SpeakerLook::reading; }));
  // Taken once the reading runs. Pausing and resuming must work on the loaded sound, so this
  // number may not grow.
  const size_t loads = fake.loads.size();
  struct Step {
    voice_views::SpeakerLook from, to;
    bool playing;  // what the player is asked for, reported back as the real one does
  };
  for (const Step& step : {Step{voice_views::SpeakerLook::reading, voice_views::SpeakerLook::paused, false},
                           Step{voice_views::SpeakerLook::paused, voice_views::SpeakerLook::reading, true}}) {
    SCOPED_TRACE(std::string("a click while ") + (step.playing ? "paused" : "reading"));
    // The button is waited for and pointed at again in each step, as the change of look may have
    // replaced the widget under the pointer.
    ASSERT_TRUE(pump([&] { return shown(findKey(hover, key)); }));
    pointAt(*findKey(hover, key));
    fakePointerButton(true, 1);
    settleViews();
    EXPECT_EQ(look(), step.from) << "the press alone changed the reading";
    // Before the release the player still has the state of the step before: not paused while
    // reading, paused while paused. Both equal `playing`, which is false in the first step and
    // true in the second.
    EXPECT_EQ(fake.paused, step.playing) << "the press alone asked the player";
    fakePointerButton(false, 1);
    // The release turns that over: the player is paused after the first step and runs after the
    // second.
    ASSERT_TRUE(pump([&] { return fake.paused == !step.playing; })) << "the click asked nothing of the player";
    // The scripted player does not confirm a request by itself. The look follows the report, so it
    // is given here.
    fake.listener->onPlaying(step.playing);
    ASSERT_TRUE(pump([&] { return look() == step.to; }));
    settleViews();
    EXPECT_EQ(look(), step.to);
    EXPECT_EQ(fake.loads.size(), loads) << "a click started the reading again";
  }
}

// The row menu's voice entries: which rows offer reading aloud, copying the words and correcting them,
// and what each choice does (the copy is trimmed and told; a recording refuses reading aloud).
TEST_F(VoiceViewsTest, RowMenuReadsAloudCopiesAndCorrectsTheWords) {
  // Reading aloud depends on a feature of the account, so the test changes to one that has it
  // before it builds a menu.
  service.createAccount("tien", "Tiến", {{"features", {{"tts", true}}}});
  runStep(state->signOut())->get();
  signIn("tien");
  ChatMessage text = message(801);
  text.botId = bot;
  text.fromBot = true;
  text.text = "Xin chào";
  ChatMessage blank = text;
  blank.text = "   ";
  // The same text sent by the user: reading aloud is offered for what the bot wrote.
  ChatMessage own = text;
  own.fromBot = false;
  // A voice message without a caption: only its words are text.
  auto voice = [&](int64_t id, bool theirs, std::string status, std::string said) {
    ChatMessage m = withWords(voiceIn(bot, id, theirs), std::move(status), std::move(said));
    // A caption would be text of its own and could bring in other entries, so it is cleared.
    m.text.clear();
    return m;
  };
  const ChatMessage words = voice(802, true, "ok", "  lời nói  ");
  const ChatMessage ownWords = voice(803, false, "ok", "của tôi");
  struct Case {
    const char* name;
    std::vector<ChatMessage> row;
    std::vector<std::string> voiceKeys;
  };
  const std::vector<Case> cases = {
      {"a bot's text", {text}, {"bubble-speak"}},
      {"a blank text", {blank}, {}},
      {"an own text", {own}, {}},
      {"a text after an own one", {own, text}, {"bubble-speak"}},
      {"a voice with words", {words}, {"bubble-copy-words"}},
      {"a voice with blank words", {voice(804, true, "ok", " \n ")}, {}},
      {"a voice whose words are still made", {voice(805, true, "pending", "lời")}, {}},
      {"two voices", {words, voice(806, true, "ok", "nữa")}, {}},
      {"an own voice with words", {ownWords}, {"bubble-copy-words", "bubble-edit-words"}},
      {"an own voice without words", {voice(807, false, "off", "")}, {"bubble-edit-words"}},
  };
  for (const Case& c : cases) {
    message_list::MenuFacts facts;
    // The row counts as the user's by its first message, yet the case with an own text followed by
    // a bot's still offers reading aloud: that entry looks for a readable message in the whole
    // row.
    facts.own = !c.row.front().fromBot;
    facts.messages = static_cast<int>(c.row.size());
    voice_views::voiceMenuFacts(*state, c.row, facts);
    std::vector<std::string> keys;
    for (const message_list::MenuEntry& e : message_list::menuEntries(facts)) {
      if (e.key == "bubble-speak" || e.key == "bubble-copy-words" || e.key == "bubble-edit-words") keys.push_back(e.key);
    }
    // Compares the voice entries with their order. Two voices in one row offer neither copying nor
    // correcting, since it would not be clear whose words are meant, while an own voice without
    // words can still be given some.
    EXPECT_EQ(keys, c.voiceKeys) << c.name;
  }

  // The notices need an overlay host above the content. A window holds one child, so the box is
  // taken out first and comes back inside the host.
  _window.remove();
  toolkit::OverlayHost host(clock, _paper);
  _window.add(host);
  Gtk::Button record;
  Gtk::Box dock(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label composer("composer");
  dock.pack_start(composer, Gtk::PACK_SHRINK);
  _column.pack_start(dock, Gtk::PACK_SHRINK);
  voice_views::ChatVoiceActions actions(*state, bot, record, dock, composer,
                                        {.replyTarget = [] { return std::nullopt; },
                                         .clearReply = [] {},
                                         .voiceAllowed = [] { return true; }});
  show();
  // False tells the caller that the choice is not one of these and is still to be handled.
  EXPECT_FALSE(voice_views::voiceMenuChoice(_column, *state, "copy", {words})) << "not a voice entry";

  auto clipboard = Gtk::Clipboard::get();
  clipboard->set_text("trước");
  // The words were stored with two spaces on either side; the copy comes without them.
  EXPECT_TRUE(voice_views::voiceMenuChoice(_column, *state, "copy-words", {words}));
  ASSERT_TRUE(pump([&] { return clipboard->wait_for_text() == "lời nói"; }));
  EXPECT_EQ(topNoticeText(host), "Đã chép chữ");

  EXPECT_TRUE(voice_views::voiceMenuChoice(_column, *state, "edit-words", {ownWords}));
  // The menu opens no editor itself. It sets the shared value that names the message being
  // corrected, and the bubble with that key reacts to it.
  EXPECT_EQ(state->playback().transcriptEditing().value(), voice_views::VoiceBubble::editKey(ownWords));

  // While the composer records, reading aloud waits and says why.
  runStep(actions.start());
  ASSERT_TRUE(pump([&] { return state->voiceOutbox().voice().phase() == voice::RecPhase::locked; }));
  // True although nothing is read: the choice was handled, by telling why it has to wait.
  EXPECT_TRUE(voice_views::voiceMenuChoice(_column, *state, "speak", {own, text}));
  ASSERT_TRUE(pump([&] { return topNoticeText(host) == "Đang ghi âm"; })) << topNoticeText(host);
  settleViews();
  // Checked after the views settled, so a reading that was merely late would be found. Nothing may
  // be queued to start once the recording ends.
  EXPECT_EQ(state->playback().voicePlayer().requested(), nullptr);
  actions.cancel();
  ASSERT_TRUE(pump([&] { return !state->voiceOutbox().voice().phase(); }));

  // Otherwise the row's readable message is read.
  EXPECT_TRUE(voice_views::voiceMenuChoice(_column, *state, "speak", {own, text}));
  ASSERT_TRUE(pump([&] { return state->playback().voicePlayer().requested() != nullptr; }));
  EXPECT_EQ(state->playback().voicePlayer().requested()->key(), Playable::keyOf(bot, 801));
  // The double does not hold the message: the reading ends before the state goes.
  ASSERT_TRUE(pump([&] { return state->playback().voicePlayer().requested() == nullptr && !state->playback().voicePlayer().starting(); }));
  // The host and the dock are locals and go before the fixture's window, so the window lets go of
  // them first.
  _window.remove();
}

// A chosen device going away, or coming back, is told over the home content; the line of the
// latest notice stays for 6 s.
// The texts of the labels under `root`, in order.
std::vector<std::string> textsUnder(Gtk::Widget* root) {
  // Collects the texts depth first, in the order the children stand. A label hidden by itself is
  // left out, but its parents are not asked, so the labels of a hidden container still count.
  std::vector<std::string> texts;
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(w); l != nullptr && l->get_visible()) texts.push_back(l->get_text());
    if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
      for (auto* child : c->get_children()) walk(child);
    }
  };
  // A widget that was not found gives an empty list, and the comparison then fails with a readable
  // message.
  if (root != nullptr) walk(root);
  return texts;
}

bool holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The sound server's microphones as the section lists them: a badge for USB, built-in and Bluetooth
// ones, the Bluetooth warning on the entry, and under the picker while a Bluetooth one is in use.
TEST_F(VoiceViewsTest, TheMicrophoneMenuTellsEachKindAndABluetoothMicrophoneInUseWarns) {
  // Four microphones are loaded, differing in the properties the kind is told from. The last has
  // none of them, so it must get no badge.
  PulseServer pulse;
  pulse.loadMicrophone("usb_mic", "Micro USB", "device.bus=usb");
  pulse.loadMicrophone("bt_mic", "Tai nghe BT", "device.bus=bluetooth bluetooth.protocol=headset_head_unit");
  pulse.loadMicrophone("inner_mic", "Micro trong", "device.form_factor=internal");
  pulse.loadMicrophone("plain_mic", "Line in");
  const std::string warning = "Micro Bluetooth: nghe sẽ rè hơn khi micro này mở";

  // Light first, then dark. Each pass builds its own host and section, while the sound server and
  // the known devices stay, so a pass has to put the choice back at its end.
  for (const bool dark : {false, true}) {
    theme.controller.choose(dark ? AppTheme::dark : AppTheme::light);
    _window.remove();
    toolkit::OverlayHost host(clock, _paper);
    _window.add(host);
    _window.set_default_size(520, 760);
    // Owned here and not by the column, so that the section can be destroyed at the end of the
    // pass, before its host.
    auto owned = std::make_unique<voice_views::AudioDevicesSection>(*state);
    voice_views::AudioDevicesSection* section = owned.get();
    _column.pack_start(*section, Gtk::PACK_SHRINK);
    show();
    ASSERT_TRUE(pump([&] {
      // The sound server may need a moment to list what was loaded, so the list is read again
      // until it holds all four. In the second pass it already does.
      if (state->playback().audioDevices().inputs().size() < 4) async::spawn(state->playback().audioDevices().refreshInputs(), "test");
      return state->playback().audioDevices().inputs().size() == 4;
    }));
    auto* bluetoothNote = findKey(section, "set-audio-in-bluetooth");
    ASSERT_NE(bluetoothNote, nullptr);
    EXPECT_FALSE(shown(bluetoothNote)) << "the default microphone is not known as Bluetooth";

    auto* picker = dynamic_cast<Gtk::Button*>(findKey(section, "set-audio-in"));
    picker->clicked();
    settleViews();
    struct Entry {
      std::string id;
      std::string badge;
      bool warns;
    };
    for (const Entry& e : std::vector<Entry>{{"usb_mic", "USB", false},
                                             {"bt_mic", "Bluetooth", true},
                                             {"inner_mic", "Tích hợp", false},
                                             {"plain_mic", "", false}}) {
      // Looked for under the host: the open menu stands in the overlay and is not a child of the
      // section.
      Gtk::Widget* entry = findKey(&host, "set-audio-in-" + e.id);
      ASSERT_NE(entry, nullptr) << e.id;
      Gtk::Widget* badge = findKey(&host, "set-audio-in-" + e.id + "-badge");
      EXPECT_EQ(badge != nullptr, !e.badge.empty()) << e.id;
      if (badge != nullptr) EXPECT_EQ(textsUnder(badge), std::vector<std::string>{e.badge}) << e.id;
      EXPECT_EQ(holds(textsUnder(entry), warning), e.warns) << e.id;
    }
    picture(host, dark ? "voice_audio_microphone_kinds_dark" : "voice_audio_microphone_kinds_light");

    // Choosing the Bluetooth microphone warns under the picker; another one does not.
    dynamic_cast<Gtk::Button*>(findKey(&host, "set-audio-in-bt_mic"))->clicked();
    ASSERT_TRUE(pump([&] { return shown(bluetoothNote); })) << "no warning for the Bluetooth microphone in use";
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(bluetoothNote)->get_text(), warning);
    picture(host, dark ? "voice_audio_bluetooth_in_use_dark" : "voice_audio_bluetooth_in_use_light");
    // Choosing has closed the menu, so it is opened again for the second choice.
    picker->clicked();
    settleViews();
    dynamic_cast<Gtk::Button*>(findKey(&host, "set-audio-in-usb_mic"))->clicked();
    ASSERT_TRUE(pump([&] { return state->playback().audioDevices().inputForOpen() &&
                                  state->playback().audioDevices().inputForOpen()->id == "usb_mic"; }));
    settleViews();
    EXPECT_FALSE(shown(bluetoothNote));
    // Back to the system default, so that the next pass starts without a warning under the picker.
    runStep(state->playback().audioDevices().chooseInput(std::nullopt));
    _column.remove(*section);
    owned.reset();
    _window.remove();
  }
}

// A chosen microphone that goes away: the notice line tells it behind an information mark, in the
// accent colour, and the detail names the device.
TEST_F(VoiceViewsTest, TheNoticeLineTellsAFallBackBehindAnInformationMark) {
  PulseServer pulse;
  const int module = pulse.loadMicrophone("usb_mic", "Micro USB", "device.bus=usb");
  voice::AudioDevices& devices = state->playback().audioDevices();
  ASSERT_TRUE(pump([&] {
    if (devices.inputs().empty()) async::spawn(devices.refreshInputs(), "test");
    return !devices.inputs().empty();
  }));
  // The fall-back is told for a chosen device, so the microphone has to be chosen before it is
  // taken away.
  runStep(devices.chooseInput(devices.inputs().front()));
  PacedBeat beat(clock);
  for (const bool dark : {false, true}) {
    theme.controller.choose(dark ? AppTheme::dark : AppTheme::light);
    auto owned = std::make_unique<voice_views::AudioDeviceNoticeLine>(*state, beat);
    voice_views::AudioDeviceNoticeLine* line = owned.get();
    _column.pack_start(*line, Gtk::PACK_SHRINK);
    show();
    // Asked in the first pass alone, before the microphone goes. The second pass builds a new line
    // over the same notice, which therefore shows from the start.
    if (!dark) EXPECT_FALSE(line->get_visible()) << "nothing to tell yet";
    if (!dark) {
      pulse.unloadModule(module);
      // The loss is noticed when the microphones are read again, so the reading is repeated until
      // the notice is there.
      ASSERT_TRUE(pump([&] {
        if (!devices.lastNotice()) async::spawn(devices.refreshInputs(), "test");
        return devices.lastNotice().has_value();
      }));
    }
    ASSERT_TRUE(pump([&] { return line->get_visible(); }));
    settleViews();
    Gtk::Widget* mark = findKey(line, "voice-chat-device-notice-mark");
    ASSERT_TRUE(shown(mark)) << "no information mark";
    // The mark is a label whose text is the name of the glyph, so that name is what a test can
    // read.
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(mark)->get_text(), "info");
    // Compares all visible texts in order: the mark, the title and then the detail with the
    // device's name.
    EXPECT_EQ(textsUnder(line), (std::vector<std::string>{"info", "Đã chuyển về micro mặc định",
                                                          "Micro USB vừa ngắt. Cắm lại là tự dùng lại."}));
    picture(*line, dark ? "voice_device_notice_line_dark" : "voice_device_notice_line_light");
    _column.remove(*line);
    owned.reset();
  }
}

// The handlers the window runs when its focus changes.
guint focusHandlers(Gtk::Window& window) {
  // Counts the handlers connected to notify::is-active. GLib has no call that counts them, so they
  // are found one by one and blocked; as the search asks for unblocked ones, it moves on and ends
  // with 0. Handlers that were blocked before are neither counted nor unblocked.
  const guint notify = g_signal_lookup("notify", G_TYPE_OBJECT);
  const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL | G_SIGNAL_MATCH_UNBLOCKED);
  const GQuark detail = g_quark_from_static_string("is-active");
  // Each one found is blocked, so that the next search finds the next; all are unblocked after.
  std::vector<gulong> found;
  while (const gulong id = g_signal_handler_find(window.gobj(), match, notify, detail, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(window.gobj(), id);
    found.push_back(id);
  }
  for (gulong id : found) g_signal_handler_unblock(window.gobj(), id);
  return static_cast<guint>(found.size());
}

// The section follows the barge-in choice and the voice chat only: the chats, the history and the
// bots' typing marks leave it alone.
TEST_F(VoiceViewsTest, TheSectionWakesForTheBargeInChoiceAndNotForTheChats) {
  auto* section = Gtk::make_managed<voice_views::AudioDevicesSection>(*state);
  _column.pack_start(*section, Gtk::PACK_SHRINK);
  show();
  // Proves that the changes below were really told: without it, an unchanged count of wakes could
  // also mean that nothing had happened.
  int told = 0;
  sigc::connection counting = state->signalChanged().connect([&] { ++told; });
  const int64_t wakes = section->wakes();
  state->notifyListeners();
  for (int i = 0; i < 5; ++i) {
    state->events().onEvent(Json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", bot}, {"action", "typing"},
                                 {"status", "đọc " + std::to_string(i)}});
  }
  settleViews();
  counting.disconnect();
  // One direct call and five typing events make at least six.
  EXPECT_GE(told, 6) << "the whole state was told of each";
  EXPECT_EQ(section->wakes(), wakes);

  ASSERT_FALSE(shown(findKey(section, "set-audio-hint-off")));
  state->playback().setVoiceBargeIn(true);
  // The counterpart: a change the section does follow must wake it, so the quiet before was not a
  // section that hears nothing.
  EXPECT_TRUE(pump([&] { return shown(findKey(section, "set-audio-hint-off")); }));
  EXPECT_GT(section->wakes(), wakes);
}

// Counts the links from outside, on the window itself. A section that connected on each showing
// without letting go would read the devices several times at each change of focus.
TEST_F(VoiceViewsTest, TheSectionFollowsTheWindowsFocusOnceHoweverOftenItIsShown) {
  auto* section = Gtk::make_managed<voice_views::AudioDevicesSection>(*state);
  _column.pack_start(*section, Gtk::PACK_SHRINK);
  show();
  // Taken while the section is shown, so this number includes its own link and those of others on
  // the same window.
  const guint once = focusHandlers(_window);
  for (int i = 0; i < 3; ++i) {
    section->hide();
    settleViews();
    section->show();
    settleViews();
  }
  EXPECT_EQ(focusHandlers(_window), once) << "each showing added a focus link";
  section->hide();
  settleViews();
  // One fewer than while shown: hiding gives back exactly the section's own link.
  EXPECT_EQ(focusHandlers(_window), once - 1) << "a hidden section still follows the focus";
}

// Checks the same notices in two forms: as top notices over the content, and by the rule that
// decides how long the line keeps the latest. The first device name holds markup, which has to
// appear as plain characters.
TEST_F(VoiceViewsTest, DeviceNoticesAreToldAsTopNoticesAndTheLineKeepsTheLatestForSixSeconds) {
  using voice::DeviceKind;
  using voice::DeviceNotice;
  struct Case {
    DeviceNotice notice;
    std::string toast;
  };
  const std::vector<Case> cases = {
      {{DeviceNotice::Type::fellBack, DeviceKind::output, "Loa <b>USB</b>"},
       "Đã chuyển về loa mặc định\nLoa <b>USB</b> vừa ngắt. Cắm lại là tự dùng lại."},
      {{DeviceNotice::Type::fellBack, DeviceKind::input, "Micro"},
       "Đã chuyển về micro mặc định\nMicro vừa ngắt. Cắm lại là tự dùng lại."},
      {{DeviceNotice::Type::reused, DeviceKind::output, "Tai nghe"}, "Đã dùng lại Tai nghe"},
  };
  _window.remove();
  toolkit::OverlayHost host(clock, _paper);
  _window.add(host);
  Gtk::Label content("home");
  voice_views::AudioDeviceToasts toasts(*state, content);
  _column.pack_start(toasts, Gtk::PACK_SHRINK);
  show();
  for (const Case& c : cases) {
    EXPECT_EQ(voice_views::deviceNoticeToast(c.notice), c.toast);
    // Sent straight into the stream of notices, so no real device has to come or go.
    state->playback().audioDevices().notices().emit(c.notice);
    ASSERT_TRUE(pump([&] { return topNoticeText(host) == c.toast; })) << topNoticeText(host);
  }
  EXPECT_EQ(content.get_parent(), &toasts) << "the content shows unchanged";

  const int64_t now = 1'000'000;
  // The last field is the time of the notice in ms. 5,000 ms ago it still shows, while at exactly
  // 6,000 ms it is over: the end is not included.
  DeviceNotice latest{DeviceNotice::Type::fellBack, DeviceKind::output, "Loa", now - 5000};
  EXPECT_TRUE(voice_views::deviceNoticeShown(latest, now));
  latest.at = now - 6000;
  EXPECT_FALSE(voice_views::deviceNoticeShown(latest, now));
  EXPECT_FALSE(voice_views::deviceNoticeShown(std::nullopt, now));
  // The toasts and the host are locals, so they leave the column and the window before they are
  // destroyed.
  _column.remove(toasts);
  _window.remove();
}

// Device lists as a test sets them: the microphones listed on each read, the outputs delivered by hand.
class ListedDevices : public voice::AudioDeviceBackend {
 public:
  // Keeps the receiver for the test to call, and returns the function that ends the watch by
  // clearing it. So `deliver` being set means that a watch is running.
  std::function<void()> followOutputs(std::function<void(std::vector<voice::OutputDevice>)> onList) override {
    deliver = std::move(onList);
    return [this] { deliver = nullptr; };
  }
  async::Task<std::vector<voice::MicDevice>> listInputs() override {
    // Counts the reads, which lets a test see that opening a menu asks again and does not rely on
    // an older list.
    ++listings;
    co_return mics;
  }
  std::function<void(std::vector<voice::OutputDevice>)> deliver;
  std::vector<voice::MicDevice> mics;
  int listings = 0;
};

// False also for a widget that is missing or cannot be ticked, so a check for an unticked entry
// does not by itself prove that the entry is there.
bool ticked(Gtk::Widget* entry) {
  auto* button = dynamic_cast<Gtk::ToggleButton*>(entry);
  return button != nullptr && button->get_active();
}

// The chip names the microphone in use in its short form, and its menu chooses either device, ticks
// only devices in use (a lost one leaves the tick on the default) and keeps one device watch from its
// first opening on.
TEST_F(VoiceViewsTest, DeviceChipNamesTheMicrophoneInUseAndItsMenuChoosesEitherDevice) {
  const std::string longLabel = "Yeti Stereo Microphone Analog Stereo";
  auto listed = std::make_unique<ListedDevices>();
  // The backend is about to be owned by the devices. The reference, taken before the move, stays
  // good as long as they live.
  ListedDevices& backend = *listed;
  backend.mics = {{"alsa_input.usb-yeti", longLabel}, {"alsa_input.pci-builtin", "Built-in Audio Analog Stereo"}};
  MemoryStore store;
  // A device service of the test's own, with its own store, so the state's devices and choices
  // play no part here.
  voice::AudioDevices devices(clock, store, std::move(listed));
  runStep(devices.load());
  runStep(devices.refreshInputs());

  _window.remove();
  toolkit::OverlayHost host(clock, _paper);
  _window.add(host);
  _window.set_default_size(480, 520);
  auto chip = std::make_unique<voice_views::AudioDeviceChip>(*state, devices, PlimoPalette::current());
  chip->set_halign(Gtk::ALIGN_END);
  _column.pack_start(*chip, Gtk::PACK_SHRINK);
  show();
  EXPECT_EQ(chip->label(), "Mặc định");
  EXPECT_FALSE(chip->accented());
  EXPECT_FALSE(chip->watching()) << "no watch before the menu first opens";

  runStep(devices.chooseInput(backend.mics[0]));
  settleViews();
  // The chip has little room and shows the short form, which must differ from the full label; the
  // menu further down shows the full one.
  EXPECT_EQ(chip->label(), voice::shortDeviceLabel(longLabel));
  EXPECT_NE(chip->label(), longLabel);
  EXPECT_TRUE(chip->accented());

  const int listingsBefore = backend.listings;
  chip->press();
  // Opening does two things: it reads the microphones again and starts following the outputs. The
  // test can deliver outputs only after the second.
  ASSERT_TRUE(pump([&] { return chip->menuOpen() && backend.deliver != nullptr; }));
  EXPECT_GT(backend.listings, listingsBefore) << "opening reads the microphones again";
  voice::OutputDevice speakers, usb;
  speakers.name = "pulse/alsa_output.pci-speakers";
  speakers.description = "Loa trong";
  usb.name = "pulse/alsa_output.usb-headset";
  usb.description = "Tai nghe USB";
  // The outputs arrive while the menu is open, so the open menu has to take them in without being
  // opened again.
  backend.deliver({speakers, usb});
  settleViews();
  Gtk::Widget& menu = chip->menuBody();
  EXPECT_TRUE(ticked(findKey(&menu, "voice-chat-device-in-alsa_input.usb-yeti")));
  EXPECT_FALSE(ticked(findKey(&menu, "voice-chat-device-in-default")));
  EXPECT_TRUE(ticked(findKey(&menu, "voice-chat-device-out-default")));
  ASSERT_NE(findKey(&menu, "voice-chat-device-out-pulse/alsa_output.usb-headset"), nullptr);
  // The menu holds the whole label, on up to two lines.
  std::vector<std::string> texts;
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) texts.push_back(l->get_text());
    if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
      for (auto* child : c->get_children()) walk(child);
    }
  };
  walk(&menu);
  EXPECT_NE(std::find(texts.begin(), texts.end(), longLabel), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "LOA – TAI NGHE"), texts.end());
  picture(host, "voice_device_chip_menu");

  // Choosing closes the menu first, then chooses.
  dynamic_cast<Gtk::Button*>(findKey(&menu, "voice-chat-device-out-pulse/alsa_output.usb-headset"))->clicked();
  ASSERT_TRUE(pump([&] { return devices.outputForPlay() == usb.name; }));
  EXPECT_FALSE(chip->menuOpen());
  EXPECT_TRUE(chip->watching()) << "closing the menu keeps the watch";
  // Opened once more to see the tick on the output just chosen; the next press on the chip closes
  // the menu again.
  chip->press();
  ASSERT_TRUE(pump([&] { return chip->menuOpen(); }));
  settleViews();
  EXPECT_TRUE(ticked(findKey(&chip->menuBody(), "voice-chat-device-out-pulse/alsa_output.usb-headset")));
  chip->press();
  EXPECT_FALSE(chip->menuOpen());

  // The chosen microphone goes: the chip falls back to the default, plain, and so does the tick.
  backend.mics = {backend.mics[1]};
  // The list no longer holds the chosen microphone. The chip must go by the device in use and not
  // by the stored choice.
  runStep(devices.refreshInputs());
  settleViews();
  EXPECT_EQ(chip->label(), "Mặc định");
  EXPECT_FALSE(chip->accented());
  chip->press();
  ASSERT_TRUE(pump([&] { return chip->menuOpen(); }));
  settleViews();
  EXPECT_TRUE(ticked(findKey(&chip->menuBody(), "voice-chat-device-in-default")));
  EXPECT_EQ(findKey(&chip->menuBody(), "voice-chat-device-in-alsa_input.usb-yeti"), nullptr);
  picture(host, "voice_device_chip_lost_microphone");

  // The last entry asks for the settings.
  int asked = 0;
  // The chip does not open the settings itself: it sends a request through the state, and the
  // window is the one to answer it.
  sigc::connection asking = state->prefsState().settingsRequests().connect([&] { ++asked; });
  dynamic_cast<Gtk::Button*>(findKey(&chip->menuBody(), "voice-chat-device-settings"))->clicked();
  settleViews();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(chip->menuOpen());
  asking.disconnect();
  _column.remove(*chip);
  chip.reset();
  settleViews();
  // The chip is the one that holds the watch, so destroying it must call the function that ends
  // it.
  EXPECT_EQ(backend.deliver, nullptr) << "the watch ends with the chip";
  _window.remove();
}

// The record bar's dot fades from full to a quarter and back, 700 ms each way.
TEST(BlinkDotTest, OpacityFadesToAQuarterAndBackEvery1400Ms) {
  struct Case {
    int64_t ms;
    double opacity;
  };
  for (const Case& c : std::vector<Case>{{0, 1.0}, {350, 0.625}, {700, 0.25}, {1050, 0.625}, {1400, 1.0}, {2100, 0.25}}) {
    // The function takes microseconds. Going down, 350 ms is half of 700, so 1 - 0.75 / 2 = 0.625;
    // at 1,050 ms it is half way up again, at the same value. 2,100 ms is one whole turn of 1,400
    // and 700 more, which is the lowest point, 0.25.
    EXPECT_NEAR(voice_views::BlinkDot::opacityAt(c.ms * 1000), c.opacity, 1e-9) << c.ms;
  }
}

// While the bubble's own save of the words runs, the server's echo of that text tells nothing; a
// different text arriving meanwhile says it changed elsewhere, and the typed text stays.
TEST_F(VoiceViewsTest, ASavesOwnEchoRaisesNoNoticeButAChangeFromElsewhereDoes) {
  _window.remove();
  toolkit::OverlayHost host(clock, _paper);
  _window.add(host);
  const ChatMessage message = withWords(voiceIn(bot, 300, false), "ok", "Xin chào");
  voice_views::VoiceBubble& bubble = add(message);
  show();
  Rule hold;
  hold.method = "POST";
  hold.path = "*/transcript";
  // The service keeps the answer back, which leaves the save under way for as long as the test
  // needs.
  hold.hold = true;
  service.addRule(hold);
  // Opens the editor in the way the row's menu does, through the shared value naming the message.
  state->playback().transcriptEditing().set(voice_views::VoiceBubble::editKey(message));
  ASSERT_TRUE(pump([&] { return findKey(&bubble, "voice-edit-field") != nullptr; }));
  auto* field = dynamic_cast<Gtk::TextView*>(findKey(&bubble, "voice-edit-field"));
  ASSERT_NE(field, nullptr);
  field->get_buffer()->set_text("Chào bạn");
  dynamic_cast<Gtk::Button*>(findKey(&bubble, "voice-edit-save"))->clicked();
  // The save must have reached the service before the updates below, or they would be judged as if
  // no save were running.
  ASSERT_TRUE(pump([&] { return !service.held().empty(); })) << "the save did not reach the server";

  // The echo differs from what was typed by its outer spaces alone and still counts as the same
  // text.
  bubble.update(withWords(message, "ok", "  Chào bạn "));
  // The views get time to settle first, so that a notice raised by mistake would be on screen when
  // it is looked for.
  settleViews();
  EXPECT_EQ(topNoticeText(host), "") << "the save's own echo";
  bubble.update(withWords(message, "ok", "Chào cả nhà"));
  ASSERT_TRUE(pump([&] { return topNoticeText(host) == "Chữ đã đổi ở thiết bị khác"; })) << topNoticeText(host);
  ASSERT_NE(findKey(&bubble, "voice-edit-field"), nullptr);
  EXPECT_EQ(std::string(field->get_buffer()->get_text()), "Chào bạn") << "the typed text stays";
  picture(host, "voice_bubble_words_changed_elsewhere");

  service.release();
  // The save gets its answer and ends while the bubble and the host still exist. Then the bubble
  // leaves the column, ahead of the local host.
  ASSERT_TRUE(pump([&] { return state->api().runningRequests() == 0; }));
  settleViews();
  _column.remove(bubble);
  _window.remove();
}

}  // namespace
}  // namespace plimo::testing
