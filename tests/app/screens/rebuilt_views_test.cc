// Views that build their rows again from their inputs, in a real window: whatever a rebuild takes
// out is destroyed by the next idle turn, not kept alive (gtkmm 3 keeps a managed child taken out of
// its container), while what a view keeps across rebuilds stays. Pictures of each view after its
// last rebuild go to <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/typing_rows.h"
#include "app/screens/voice_chat/voice_chat_bar.h"
#include "app/screens/voice_chat/voice_chat_panel.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/support/gtk/left_behind.h"

namespace plimo::testing {
namespace {

using voice_chat_views::BarActions;
using voice_chat_views::PanelControls;
using voice_chat_views::PanelInputs;
using voice_chat_views::VoiceChatBar;
using voice_chat_views::VoiceChatPanel;

// Lets every idle callback queued so far run.
void idleTurn() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

// Derives the inputs from the round so that successive rebuilds differ. Round 1 is calling,
// listening and undocked at 101000 ms, 5000 ms after connecting; round 2 is speaking and docked
// without calling; round 4 is calling, speaking and docked. The transcript carries the round's
// number, so no two rounds are equal.
PanelInputs voiceInputs(int round) {
  PanelInputs in;
  in.botName = "Echo";
  in.nowMs = 100000 + round * 1000;
  in.connectedAt = 96000;
  in.calling = round % 3 == 1;
  in.state = round % 2 == 0 ? voice_chat::VoiceChatState::speaking : voice_chat::VoiceChatState::listening;
  in.transcript = "Lượt " + std::to_string(round);
  in.docked = round % 2 == 0;
  return in;
}

class RebuiltViewsTest : public ::testing::Test {
 public:
  RebuiltViewsTest() { setCurrentLanguage("vi"); }
  ~RebuiltViewsTest() override {
    // Detaches whatever child is still in the window before the window member itself is destroyed.
    if (window.get_child() != nullptr) window.remove();
    setCurrentLanguage("vi");
  }
  // A fixed wall time plus the virtual clock's reading, so the time moves only when that clock
  // does.
  Instant now() const { return Instant(std::chrono::milliseconds(1'700'000'000'000 + clock.monotonicMs())); }
  void picture(const std::string& name) {
    settle();
    const auto folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens";
    std::filesystem::create_directories(folder);
    snapshot(window)->write_to_png((folder / (name + ".png")).string());
  }

  ThemeOnScreen theme;
  async::VirtualClock clock;
  Gtk::Window window;
};

TEST_F(RebuiltViewsTest, RowsARebuildTakesOutAreDestroyedByTheNextIdleTurn) {
  struct Case {
    const char* name;
    int width, height;
    bool fills;  // the view takes the window's height, else its own (a row in a chat)
    std::function<std::unique_ptr<Gtk::Widget>(RebuiltViewsTest&)> make;
    std::function<void(Gtk::Widget&, int round)> rebuild;
  };
  const std::vector<Case> cases = {
      {"voice_chat_bar", 720, VoiceChatBar::kHeight, true,
       [](RebuiltViewsTest&) { return std::make_unique<VoiceChatBar>(BarActions{[] {}, [] {}, [] {}}); },
       [](Gtk::Widget& view, int round) { static_cast<VoiceChatBar&>(view).show(voiceInputs(round), round % 2 == 1); }},
      {"voice_chat_panel", 420, 720, true,
       [](RebuiltViewsTest&) { return std::make_unique<VoiceChatPanel>(voice_chat_views::PanelActions{}); },
       [](Gtk::Widget& view, int round) {
         PanelControls controls;
         controls.muted = round % 2 == 1;
         static_cast<VoiceChatPanel&>(view).show(voiceInputs(round), controls);
       }},
      {"typing_bubble", 560, 420, false,
       [](RebuiltViewsTest& t) {
         // The bubble holds the fixture's clock and a callback that refers to the fixture, so it
         // must be destroyed before the fixture. It is, being owned by a local of the test body.
         return std::make_unique<chat::TypingBubble>(t.clock, [&t] { return t.now(); }, chat::TypingInputs{},
                                                     [](const WorkJob&) {});
       },
       [](Gtk::Widget& view, int round) {
         chat::TypingInputs in;
         in.status = "Bước " + std::to_string(round);
         // Round r lists r + 1 jobs, from one job in round 0 to five in round 4, so the list grows
         // with each rebuild.
         for (int i = 0; i <= round; ++i) in.jobs.push_back(WorkJob{.title = "Việc " + std::to_string(i + 1)});
         static_cast<chat::TypingBubble&>(view).setInputs(std::move(in));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Gtk::Widget> view = c.make(*this);
    window.set_default_size(c.width, c.height);
    // The window is reused from case to case, and GTK applies the default size only when a window
    // is first shown. The resize gives the later cases their own size.
    window.resize(c.width, c.height);
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    column.set_margin_start(c.fills ? 0 : 16);
    column.set_margin_top(c.fills ? 0 : 16);
    column.pack_start(*view, c.fills ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
    window.add(column);
    // Round 0 gives the view its first content before the watch starts, so that round 1 already
    // has old rows to take out.
    c.rebuild(*view, 0);
    window.show_all();
    settle();
    LeftBehind left(*view);
    for (int round = 1; round <= 4; ++round) {
      // The count is read and the present widgets are noted before the rebuild. Taken afterwards,
      // they would describe the new rows instead of the old ones.
      const size_t before = left.destroyed();
      left.note();
      c.rebuild(*view, round);
      idleTurn();
      EXPECT_EQ(left.strays(), 0u) << "round " << round << ": rows taken out but kept alive";
      // Complements the check for strays, which would also hold for a rebuild that took nothing
      // out.
      EXPECT_GT(left.destroyed(), before) << "round " << round << ": no old row was destroyed";
    }
    picture("rebuilt_" + std::string(c.name));
    // Taken apart from the outside in: the window lets go of the column, then the column of the
    // view. Both are locals that end with this iteration, while the window goes on to the next
    // case.
    window.remove();
    column.remove(*view);
  }
}

}  // namespace
}  // namespace plimo::testing
