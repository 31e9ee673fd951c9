// The voice chat panel in a real window: docked and covering, by state; the control row's count,
// the hold button, the reading highlight (none for a segment out of range), the clock tick that
// redraws only the clock line, the body tap and the barge-in reminder's close. Pictures go to
// <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/localisation/localisation.h"
#include "app/screens/voice_chat/voice_chat_panel.h"
#include "tests/app/controls/controls_gtk.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
// Drives a voice chat panel inside a real GTK window and reads it back through control keys. Each
// test fills a PanelInputs, passes it to show() with the control settings, sizes the window with
// showIn(), then looks widgets up by key to check texts, counts and positions. Button actions end
// in counters on the fixture, so a click is proved by a number that moved. Clicks arrive by
// emitted signal, by a hand-made GDK event, or by this fake pointer button. The language is shared
// by the whole process, so the fixture sets it before a test and puts it back after.
void fakePointerButton(bool down, unsigned button);
}  // namespace plimo::testing

namespace plimo::voice_chat_views {
namespace {

// The widget under `root` (itself included) whose control key is `key`.
Gtk::Widget* findByKey(Gtk::Widget& root, const std::string& key) {
  // The root is tested before its children, depth first, so when a key occurs twice the outermost
  // or earliest widget wins.
  if (toolkit::controlKey(root) == key) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* found = findByKey(*child, key)) return found;
    }
  }
  return nullptr;
}

// GoogleTest builds a new fixture for each test, so the counters start at zero. The lambdas
// capture `this`, which works because the panel is a member and dies with the fixture.
class VoiceChatPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setCurrentLanguage("vi");
    actions.minimize = [this] { ++minimized; };
    actions.end = [this] { ++ended; };
    actions.toggleMute = [this] { ++muted; };
    actions.holdDown = [this] { ++held; };
    // Counts down where holdDown counts up, so `held` is 1 during a press and 0 once the press has
    // been matched by a release.
    actions.holdUp = [this] { --held; };
    actions.tap = [this] { ++tapped; };
    actions.toggleBargeIn = [this] { ++toggled; };
    actions.nextRoute = [this] { ++routed; };
    // The actions are filled in first because the panel receives them in its constructor. The
    // unique_ptr owns the panel; the window merely holds it as a child.
    panel = std::make_unique<VoiceChatPanel>(actions);
    window.add(*panel);
  }
  void TearDown() override {
    // Takes the panel out while both objects are still whole, before the members are destroyed.
    window.remove();
    setCurrentLanguage("vi");
  }
  // Connected at 96000 ms with the time at 100000 ms, so the call clock starts at 4 seconds, shown
  // as 0:04.
  PanelInputs inputs(VoiceChatState state, bool docked) {
    PanelInputs in;
    in.state = state;
    in.docked = docked;
    in.botName = "Echo";
    in.nowMs = 100000;
    in.connectedAt = 96000;
    return in;
  }
  void showIn(int width, int height) {
    // The default size counts when a window is first shown; resize() covers a window that is
    // already on screen.
    window.set_default_size(width, height);
    window.resize(width, height);
    window.show_all();
    testing::settle();
  }
  std::string text(const char* key) {
    auto* label = dynamic_cast<Gtk::Label*>(findByKey(*panel, key));
    return label == nullptr ? std::string("<none>") : std::string(label->get_text());
  }
  void picture(const std::string& name) {
    testing::settle();
    const auto folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens";
    std::filesystem::create_directories(folder);
    testing::snapshot(window)->write_to_png((folder / (name + ".png")).string());
  }
  void click(const char* key) {
    auto* button = dynamic_cast<Gtk::Button*>(findByKey(*panel, key));
    // ASSERT_NE returns from this helper alone; the calling test carries on after the failure is
    // recorded.
    ASSERT_NE(button, nullptr) << key;
    // Emits the signal directly, with no pointer involved, so it works even if another widget
    // covers the button. The pointer test below checks that side.
    button->clicked();
  }

  testing::ThemeOnScreen theme;
  PanelActions actions;
  int minimized = 0, ended = 0, muted = 0, held = 0, tapped = 0, toggled = 0, routed = 0;
  std::unique_ptr<VoiceChatPanel> panel;
  Gtk::Window window;
};

TEST_F(VoiceChatPanelTest, DockedListeningShowsTitleClockAndThreeControls) {
  panel->show(inputs(VoiceChatState::listening, true), {});
  showIn(VoiceChatPanel::kDockedWidth, 720);
  EXPECT_EQ(text("voice-chat-title"), "Đang nghe...");
  EXPECT_EQ(text("voice-chat-clock"), "Gọi thoại · 0:04");
  EXPECT_EQ(panel->controlCount(), 3);
  EXPECT_NE(findByKey(*panel, "voice-chat-headset"), nullptr);
  EXPECT_EQ(findByKey(*panel, "voice-chat-hint"), nullptr);
  EXPECT_EQ(findByKey(*panel, "voice-chat-card"), nullptr);
  picture("voice_chat_panel_docked_listening");

  // The clock tick touches only the clock line: the title widget stays the same object.
  Gtk::Widget* title = findByKey(*panel, "voice-chat-title");
  // 161000 - 96000 is 65000 ms, which reads 1:05.
  panel->tick(161000);
  EXPECT_EQ(text("voice-chat-clock"), "Gọi thoại · 1:05");
  // Compares addresses, not words: a rebuilt title with the same text would fail here.
  EXPECT_EQ(findByKey(*panel, "voice-chat-title"), title);

  click("voice-chat-minimize");
  click("voice-chat-end");
  click("voice-chat-mic");
  click("voice-chat-headset");
  EXPECT_EQ(minimized + ended + muted + toggled, 4);
}

// The round controls clicked with the real pointer in their middle, where the glyph lies over the
// circle: each takes the click.
TEST_F(VoiceChatPanelTest, APointerClickOnARoundControlsGlyphTakesItsAction) {
  panel->show(inputs(VoiceChatState::listening, true), {});
  showIn(VoiceChatPanel::kDockedWidth, 720);
  // Pointers to the counters let one loop read the live values before and after each click.
  const std::vector<std::pair<const char*, const int*>> cases{
      {"voice-chat-headset", &toggled}, {"voice-chat-end", &ended}, {"voice-chat-mic", &muted}};
  for (const auto& [key, count] : cases) {
    SCOPED_TRACE(key);
    Gtk::Widget* circle = findByKey(*panel, std::string(key) + "-circle");
    ASSERT_NE(circle, nullptr);
    const int before = *count;
    // The pointer has to be over the circle before the press, since the fake button events carry
    // no position of their own.
    testing::pointAt(*circle);
    testing::fakePointerButton(true, 1);
    testing::fakePointerButton(false, 1);
    testing::settle();
    EXPECT_EQ(*count, before + 1) << "the click in the middle of the control did nothing";
  }
}

TEST_F(VoiceChatPanelTest, CallingReadsCallingWhateverTheState) {
  // The state is speaking on purpose: the title must still say that the call is being placed, so
  // `calling` outranks the state.
  PanelInputs in = inputs(VoiceChatState::speaking, true);
  in.calling = true;
  // With no connection time there is nothing to count from, so the later tick leaves the clock
  // line as it was.
  in.connectedAt.reset();
  panel->show(in, {});
  showIn(VoiceChatPanel::kDockedWidth, 720);
  EXPECT_EQ(text("voice-chat-title"), "Đang gọi…");
  EXPECT_EQ(text("voice-chat-clock"), "Gọi thoại · Đang gọi…");
  panel->tick(200000);
  EXPECT_EQ(text("voice-chat-clock"), "Gọi thoại · Đang gọi…");
}

TEST_F(VoiceChatPanelTest, SpeakingHighlightsTheSegmentBeingRead) {
  PanelInputs in = inputs(VoiceChatState::speaking, true);
  // Well over 200 UTF-16 units, while a first segment holds about 120, so a segment with index 1
  // exists. The emoji puts a surrogate pair into the text being highlighted.
  in.readingText = "Chào anh. " + testing::repeat("Hôm nay trời đẹp, mình đi dạo nhé. ", 6) + "😀 Hết.";
  panel->show(in, {.segment = 1});
  showIn(VoiceChatPanel::kDockedWidth, 720);
  EXPECT_EQ(text("voice-chat-title"), "Echo đang nói");
  EXPECT_EQ(text("voice-chat-hint"), "Nói hoặc nhấn Space để ngắt");
  auto* reading = dynamic_cast<Gtk::Label*>(findByKey(*panel, "voice-chat-reading"));
  ASSERT_NE(reading, nullptr);
  auto backgrounds = [&] {
    int found = 0;
    // The attribute list is fetched again on each call, as setSegment() may have given the label a
    // new one. The iterator already stands on the first range, hence do-while: a plain while would
    // skip that range.
    PangoAttrIterator* it = pango_attr_list_get_iterator(gtk_label_get_attributes(reading->gobj()));
    do {
      if (pango_attr_iterator_get(it, PANGO_ATTR_BACKGROUND) != nullptr) ++found;
    } while (pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
    return found;
  };
  EXPECT_EQ(backgrounds(), 1);
  picture("voice_chat_panel_docked_speaking");
  // One index below the first segment and one past the last. Both must clear the old highlight and
  // leave the whole text in place.
  for (int outside : {-1, 99}) {
    panel->setSegment(outside);
    EXPECT_EQ(backgrounds(), 0) << outside;
  }
  EXPECT_EQ(reading->get_text(), in.readingText);

  // The body tap interrupts the reading.
  EXPECT_TRUE(panel->bodyTapEnabled());
  GdkEventButton release{};
  release.type = GDK_BUTTON_RELEASE;
  release.button = 1;
  // The panel's GdkWindow exists once the panel is realized, so showIn() must have run.
  // gtk_widget_event() then hands the release straight to the panel without any hit testing.
  release.window = panel->get_window()->gobj();
  gtk_widget_event(GTK_WIDGET(panel->gobj()), reinterpret_cast<GdkEvent*>(&release));
  EXPECT_EQ(tapped, 1);
}

TEST_F(VoiceChatPanelTest, CoveringControlsByRoutesAndHoldToTalk) {
  PanelInputs in = inputs(VoiceChatState::waitingBot, false);
  in.transcript = "Thời tiết hôm nay thế nào?";
  in.botStatus = "Đang tìm dự báo";
  // The working time runs from here, not from the connection: 100000 - 98000 gives 0:02 in the
  // title, and the tick to 105000 gives 0:07. In this state the tick therefore changes the title
  // too.
  in.waitingSince = 98000;
  // A single route leaves nothing to switch to, so the route button is absent and two controls
  // remain. The second show() offers two routes and the count becomes three.
  panel->show(in, {.routes = 1});
  showIn(420, 760);
  EXPECT_EQ(panel->controlCount(), 2);
  EXPECT_EQ(findByKey(*panel, "voice-chat-route"), nullptr);
  EXPECT_EQ(text("voice-chat-title"), "Echo đang làm việc · 0:02");
  EXPECT_EQ(text("voice-chat-status"), "Đang tìm dự báo");
  EXPECT_EQ(text("voice-chat-transcript"), "Thời tiết hôm nay thế nào?");
  panel->tick(105000);
  EXPECT_EQ(text("voice-chat-title"), "Echo đang làm việc · 0:07");
  picture("voice_chat_panel_covering_working");

  in.state = VoiceChatState::listening;
  in.holdToTalk = true;
  panel->show(in, {.muted = true, .routes = 2, .routeName = "Loa ngoài", .routeSpeaker = true});
  testing::settle();
  EXPECT_EQ(panel->controlCount(), 3);
  click("voice-chat-route");
  EXPECT_EQ(routed, 1);
  auto* mic = dynamic_cast<Gtk::Button*>(findByKey(*panel, "voice-chat-mic"));
  ASSERT_NE(mic, nullptr);
  // In hold mode a plain click must not mute; the talk action hangs on the separate pressed and
  // released signals emitted next.
  mic->clicked();
  EXPECT_EQ(muted, 0);  // a hold button has no tap action
  g_signal_emit_by_name(mic->gobj(), "pressed");
  EXPECT_EQ(held, 1);
  g_signal_emit_by_name(mic->gobj(), "released");
  EXPECT_EQ(held, 0);
  EXPECT_EQ(text("voice-chat-mic-label"), "Bật tiếng");
  EXPECT_FALSE(panel->bodyTapEnabled());
  picture("voice_chat_panel_covering_hold");
}

// A rebuild with new inputs keeps the control row's buttons (a press may be under way on them) and
// lays the panel out as the first build did: the header on top, the figure, the title, the controls
// last.
TEST_F(VoiceChatPanelTest, ARebuildKeepsTheControlButtonsAndThePanelsOrder) {
  struct Case {
    const char* name;
    bool docked;
    int width;
  };
  for (const Case& c : {Case{"docked", true, VoiceChatPanel::kDockedWidth}, Case{"covering", false, 420}}) {
    SCOPED_TRACE(c.name);
    panel = std::make_unique<VoiceChatPanel>(actions);
    window.remove();
    window.add(*panel);
    PanelInputs in = inputs(VoiceChatState::listening, c.docked);
    in.holdToTalk = true;
    panel->show(in, {.routes = 2, .routeName = "Loa ngoài"});
    showIn(c.width, 720);
    Gtk::Widget* mic = findByKey(*panel, "voice-chat-mic");
    Gtk::Widget* end = findByKey(*panel, "voice-chat-end");
    ASSERT_NE(mic, nullptr);
    // State and mute both change, so the second show() has real differences to apply while the
    // button objects have to stay the same.
    in.state = VoiceChatState::capturing;
    panel->show(in, {.muted = true, .routes = 2, .routeName = "Loa ngoài"});
    testing::settle();
    EXPECT_EQ(findByKey(*panel, "voice-chat-mic"), mic);
    EXPECT_EQ(findByKey(*panel, "voice-chat-end"), end);
    EXPECT_EQ(text("voice-chat-mic-label"), "Bật tiếng") << "the kept button shows the new state";
    // Gives the widget's top edge in the panel's own coordinates, so the comparisons do not depend
    // on where the window sits. An absent key leaves y at -1.
    auto top = [&](const char* key) {
      int x = 0, y = -1;
      Gtk::Widget* w = findByKey(*panel, key);
      if (w != nullptr) w->translate_coordinates(*panel, 0, 0, x, y);
      return y;
    };
    EXPECT_LT(top("voice-chat-minimize"), top("voice-chat-ring"));
    EXPECT_LT(top("voice-chat-ring"), top("voice-chat-title"));
    EXPECT_LT(top("voice-chat-title"), top("voice-chat-controls-boundary"));
  }
}

TEST_F(VoiceChatPanelTest, StoppedCardAndReminderCloseInEnglish) {
  // The panel was built in SetUp() under Vietnamese, so the English title below shows that words
  // are chosen at show(), not at construction.
  setCurrentLanguage("en");
  PanelInputs in = inputs(VoiceChatState::listening, true);
  in.readingStopped = true;
  in.readingText = "The weather is sunny today.";
  panel->show(in, {.reminder = true});
  showIn(VoiceChatPanel::kDockedWidth, 720);
  EXPECT_EQ(text("voice-chat-title"), "Listening...");
  EXPECT_NE(findByKey(*panel, "voice-chat-barge-in-warning"), nullptr);
  picture("voice_chat_panel_docked_stopped_en");
  click("voice-chat-barge-in-warning-close");
  testing::settle();
  // The test calls no second show() and has no action for this button: the panel drops the
  // reminder by itself.
  EXPECT_EQ(findByKey(*panel, "voice-chat-barge-in-warning"), nullptr);
}

}  // namespace
}  // namespace plimo::voice_chat_views
