// The listening ring: what it draws by state and level, that it follows the microphone only while
// the voice chat hears, is not muted and animations are on, that a level change redraws the ring
// alone and only when the level's step changes, and that the panel keeps the same ring (and its
// level) across rebuilds. Pictures go to <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "app/appearance/plimo_palette.h"
#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice_chat/voice_chat_panel.h"
#include "app/screens/voice_chat/voice_chat_ring.h"
#include "tests/app/controls/controls_gtk.h"

namespace plimo::voice_chat_views {
namespace {

using async::Millis;

// Checks the ring at three levels: ringLook() as a plain function from state, level and palette to
// colours and sizes, ringHears() as the rule for following the microphone, and the VoiceChatRing
// widget fed by a decibel value and a clock. In the widget tests a new decibel value is set first
// and the virtual clock is then advanced, after which the level is read. The last test puts the
// ring inside a panel to see when it survives a rebuild.
TEST(RingLook, ByState) {
  const PlimoPalette& p = PlimoPalette::current();
  struct Case {
    VoiceChatState state;
    Argb colour;
    bool quiet;
    const char* icon;
  } cases[] = {
      {VoiceChatState::listening, p.teal, false, "graphic_eq"},  {VoiceChatState::capturing, p.teal, false, "graphic_eq"},
      {VoiceChatState::idle, p.teal, false, "graphic_eq"},       {VoiceChatState::speaking, p.violet, false, "graphic_eq"},
      {VoiceChatState::sending, p.teal, true, "more_horiz"},     {VoiceChatState::waitingBot, p.teal, true, "graphic_eq"},
      {VoiceChatState::paused, p.teal, true, "graphic_eq"},      {VoiceChatState::offline, p.teal, true, "graphic_eq"},
  };
  for (const Case& c : cases) {
    const RingLook look = ringLook(c.state, 0.5, p);
    SCOPED_TRACE(toString(c.state));
    EXPECT_EQ(look.outline, chat::withAlpha(c.colour, c.quiet ? 0.5 : 0.28));
    // The shift leaves just the alpha byte. A quiet ring needs alpha 0, whatever colour lies
    // beneath it, so the disc is invisible.
    EXPECT_EQ(look.levelFill >> 24, c.quiet ? 0u : chat::withAlpha(c.colour, 0.10) >> 24) << "no level disc when quiet";
    EXPECT_EQ(look.innerFill, c.quiet ? p.panelHigh : c.colour);
    EXPECT_STREQ(look.icon, c.icon);
  }
  // The disc never shrinks away: it has diameter 0.84 at level 0 and 1.0 at level 1, and a level
  // of 3 is held at 1.0 so that it stays inside the ring.
  EXPECT_DOUBLE_EQ(ringLook(VoiceChatState::listening, 0, p).levelDiameter, 0.84);
  EXPECT_DOUBLE_EQ(ringLook(VoiceChatState::listening, 1, p).levelDiameter, 1.0);
  EXPECT_DOUBLE_EQ(ringLook(VoiceChatState::listening, 3, p).levelDiameter, 1.0) << "the level never passes 1";
  EXPECT_DOUBLE_EQ(ringLook(VoiceChatState::sending, 0, p).iconShare, 0.34);
  EXPECT_DOUBLE_EQ(ringLook(VoiceChatState::paused, 0, p).iconShare, 0.3);
  EXPECT_EQ(ringLook(VoiceChatState::paused, 0, p).iconColour, p.muted);
}

// Starts from a hearing state and takes away one condition at a time, so each of the three is
// shown to be needed.
TEST(RingHears, OnlyWhileHearingUnmutedWithAnimations) {
  EXPECT_TRUE(ringHears(VoiceChatState::listening, false, true));
  EXPECT_TRUE(ringHears(VoiceChatState::capturing, false, true));
  EXPECT_FALSE(ringHears(VoiceChatState::listening, true, true)) << "muted";
  EXPECT_FALSE(ringHears(VoiceChatState::listening, false, false)) << "animations off";
  EXPECT_FALSE(ringHears(VoiceChatState::speaking, false, true));
  EXPECT_FALSE(ringHears(VoiceChatState::waitingBot, false, true));
}

class VoiceChatRingTest : public ::testing::Test {
 protected:
  void SetUp() override { setCurrentLanguage("vi"); }
  void TearDown() override {
    // GTK settings belong to the whole process; without this, a test that turned animations off
    // would change the ones after it.
    Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
    window.remove();
  }
  void picture(const std::string& name) {
    // The widget tests show their window nowhere else, so this call is what puts the ring on
    // screen.
    window.show_all();
    testing::settle();
    const auto folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens";
    std::filesystem::create_directories(folder);
    testing::snapshot(window)->write_to_png((folder / (name + ".png")).string());
  }

  // Time stands still until advance() is called, which makes the level readings repeatable. Clock
  // and decibel value are fixture members, so they outlive the rings and panels made inside the
  // tests.
  async::VirtualClock clock;
  async::ObservableValue<double> dbfs{-100.0};
  Gtk::Window window;
};

TEST_F(VoiceChatRingTest, FollowsTheMicrophoneOnlyWhileHearing) {
  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
  VoiceChatRing ring(176, dbfs, clock);
  window.add(ring);
  ring.update(VoiceChatState::listening, false);
  EXPECT_TRUE(ring.level().enabled());
  dbfs.set(-20);
  // The new value is read after time has moved on; -20 dBFS gives the full level 1.0, and the
  // panel test below gets 0.5 from -40.
  clock.advance(Millis(50));
  EXPECT_DOUBLE_EQ(ring.level().value(), 1.0);
  picture("voice_chat_ring_loud");
  // Taken after the picture, so redraws made while showing the window are not counted against the
  // small move.
  const int redraws = ring.levelRedraws();
  dbfs.set(-20.5);  // within the same step
  clock.advance(Millis(50));
  EXPECT_EQ(ring.levelRedraws(), redraws) << "a move within one step redraws nothing";

  ring.update(VoiceChatState::listening, true);
  EXPECT_FALSE(ring.level().enabled()) << "muted";
  // The clock has not moved since the mute, so the level falls to 0 at once and does not fade.
  EXPECT_DOUBLE_EQ(ring.level().value(), 0.0);
  ring.update(VoiceChatState::speaking, false);
  EXPECT_FALSE(ring.level().enabled()) << "the bot speaks";
  picture("voice_chat_ring_speaking");
  ring.update(VoiceChatState::listening, false);
  EXPECT_TRUE(ring.level().enabled());
  // No update() follows before the check: the ring has to react to the setting itself.
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  EXPECT_FALSE(ring.level().enabled()) << "the toolkit asks for no animations";
  ring.update(VoiceChatState::waitingBot, false);
  picture("voice_chat_ring_quiet");
  // The ring is a local and is destroyed at the end of this body, before TearDown() runs, so it
  // must leave the window here.
  window.remove();
}

TEST_F(VoiceChatRingTest, ThePanelKeepsItsRingAcrossRebuilds) {
  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
  VoiceChatPanel panel(PanelActions{});
  // Given before the first show(), so the ring is built with its microphone already in place.
  panel.setLevelSource(dbfs, clock);
  window.add(panel);
  window.set_default_size(380, 700);
  PanelInputs in;
  in.state = VoiceChatState::listening;
  in.docked = true;
  in.botName = "Echo";
  panel.show(in, PanelControls{});
  VoiceChatRing* ring = panel.ring();
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->diameter(), 160);
  dbfs.set(-40);
  clock.advance(Millis(50));
  EXPECT_DOUBLE_EQ(ring->level().value(), 0.5);
  in.state = VoiceChatState::capturing;
  panel.show(in, PanelControls{});
  EXPECT_EQ(panel.ring(), ring) << "the same ring while its size holds";
  // No clock step lies between the two show() calls; 0.5 is the level carried over, not a fresh
  // reading.
  EXPECT_DOUBLE_EQ(panel.ring()->level().value(), 0.5);
  picture("voice_chat_panel_ring_docked");
  in.docked = false;
  // Leaving the docked layout changes the ring from 160 to 176, so the test asks the panel for its
  // ring again and no longer uses the old pointer.
  panel.show(in, PanelControls{});
  EXPECT_EQ(panel.ring()->diameter(), 176) << "covering, the ring is larger";
  async::ObservableValue<double> other{-100.0};
  panel.setLevelSource(other, clock);
  panel.show(in, PanelControls{});
  // The first source still stands at -40 dBFS, which would read 0.5, so 0.0 shows that the old
  // level was not carried over to the new source.
  EXPECT_DOUBLE_EQ(panel.ring()->level().value(), 0.0) << "another voice chat's microphone";
  window.remove();
}

}  // namespace
}  // namespace plimo::voice_chat_views
