// The floating voice chat bar in a real window: its words before and after connecting, counting up
// on the tick, the mute and end buttons (mute also with hold-to-talk), the restore press, and the
// chat header button's running highlight. Pictures go to <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <string>

#include "app/appearance/plimo_palette.h"
#include "app/localisation/localisation.h"
#include "app/screens/voice_chat/voice_chat_bar.h"
#include "tests/app/controls/controls_gtk.h"
#include "toolkit/control_key.h"

namespace plimo::voice_chat_views {
namespace {

// Shows a VoiceChatBar in a window and checks what a user and a screen reader get from it. keyed()
// searches the widget tree depth first for a control key and gives null when there is none; the
// fixture's helpers use it to read the words and press buttons. The state of the chat goes in
// through show() and the time through tick(). Presses come back through the bar's three actions,
// which raise the fixture's counters.
Gtk::Widget* keyed(Gtk::Widget& root, const std::string& key) {
  if (toolkit::controlKey(root) == key) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* found = keyed(*child, key)) return found;
    }
  }
  return nullptr;
}

class VoiceChatBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setCurrentLanguage("vi");
    bar = std::make_unique<VoiceChatBar>(BarActions{[this] { ++restored; }, [this] { ++muted; }, [this] { ++ended; }});
    window.add(*bar);
    window.set_default_size(720, VoiceChatBar::kHeight);
  }
  void TearDown() override {
    window.remove();
    // The language is global and one test switches to English, so it is put back for whatever runs
    // next.
    setCurrentLanguage("vi");
  }
  std::string words() {
    // A missing or wrong widget gives a text that matches no expectation, so the test fails with a
    // message rather than on a null pointer.
    auto* label = dynamic_cast<Gtk::Label*>(keyed(*bar, "voice-chat-bar-words"));
    return label == nullptr ? "<none>" : std::string(label->get_text());
  }
  void press(const char* key) {
    auto* button = dynamic_cast<Gtk::Button*>(keyed(*bar, key));
    // ASSERT leaves this helper only; the test goes on, and its counter check then fails as well.
    ASSERT_NE(button, nullptr) << key;
    button->clicked();
  }
  void picture(const std::string& name) {
    testing::settle();
    const auto folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens";
    std::filesystem::create_directories(folder);
    testing::snapshot(window)->write_to_png((folder / (name + ".png")).string());
  }

  testing::ThemeOnScreen theme;
  int restored = 0, muted = 0, ended = 0;
  std::unique_ptr<VoiceChatBar> bar;
  Gtk::Window window;
};

TEST_F(VoiceChatBarTest, WordsBeforeConnectingThenCountingUp) {
  PanelInputs in;
  in.botName = "Echo";
  in.calling = true;
  in.nowMs = 10000;
  bar->show(in, false);
  window.show_all();
  testing::settle();
  EXPECT_EQ(words(), "Echo · Đang gọi…");
  // Ten seconds pass, but there is no connection time yet, so nothing is counted.
  bar->tick(20000);
  EXPECT_EQ(words(), "Echo · Đang gọi…");
  picture("voice_chat_bar_calling");

  in.calling = false;
  // Connected at 10000 ms, the clock reads 0:00 at 10000, 0:01 at 11000 and 1:05 at 75000, which
  // is 65 seconds later.
  in.connectedAt = 10000;
  in.state = VoiceChatState::speaking;
  bar->show(in, false);
  EXPECT_EQ(words(), "Echo · đang nói · 0:00");
  Gtk::Widget* label = keyed(*bar, "voice-chat-bar-words");
  bar->tick(11000);
  EXPECT_EQ(words(), "Echo · đang nói · 0:01");
  bar->tick(75000);
  EXPECT_EQ(words(), "Echo · đang nói · 1:05");
  EXPECT_EQ(keyed(*bar, "voice-chat-bar-words"), label);  // the tick rebuilds only the words
  EXPECT_EQ(keyed(*bar, "voice-chat-bar-open")->get_accessible()->get_name(),
            "Mở lại cuộc gọi: Echo · đang nói · 1:05");
  picture("voice_chat_bar_speaking");

  press("voice-chat-bar-open");
  press("voice-chat-bar-mic");
  press("voice-chat-bar-end");
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(muted, 1);
  EXPECT_EQ(ended, 1);
}

TEST_F(VoiceChatBarTest, MuteStaysATapWithHoldToTalkAndNamesItsState) {
  PanelInputs in;
  in.botName = "Echo";
  in.holdToTalk = true;
  // Zero is a real connection time, not a missing one: the words at the end read 0:00 instead of
  // calling.
  in.connectedAt = 0;
  bar->show(in, true);
  window.show_all();
  testing::settle();
  auto* mic = dynamic_cast<Gtk::Button*>(keyed(*bar, "voice-chat-bar-mic"));
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->get_accessible()->get_name(), "Bật mic");
  mic->clicked();
  EXPECT_EQ(muted, 1);
  // The new language reaches the bar through the next show(), which also passes false for muted,
  // so the button now offers to turn the microphone off.
  setCurrentLanguage("en");
  bar->show(in, false);
  EXPECT_EQ(keyed(*bar, "voice-chat-bar-mic")->get_accessible()->get_name(), std::string(tr("Tắt mic")));
  // Without this, a tr() that merely handed back the Vietnamese text would pass the line above.
  EXPECT_NE(keyed(*bar, "voice-chat-bar-mic")->get_accessible()->get_name(), "Tắt mic");
  EXPECT_EQ(words(), "Echo · listening · 0:00");
}

TEST_F(VoiceChatBarTest, OpenButtonHighlightFollowsTheRunningChat) {
  Gtk::Button button;
  markVoiceChatRunning(button, true);
  EXPECT_TRUE(button.get_style_context()->has_class("voice-chat-running"));
  markVoiceChatRunning(button, false);
  EXPECT_FALSE(button.get_style_context()->has_class("voice-chat-running"));
}

}  // namespace
}  // namespace plimo::voice_chat_views
