// The home screen and the chats it opens used with the keyboard alone, in the real root view over a
// real state signed in to the double's demo world: a chat opened from its row takes the typing into
// its composer in both layouts, Tab stops only on controls a person can see and that have a name,
// and the control Tab reached is drawn with a ring in the accent colour in both themes.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/appearance/plimo_palette.h"
#include "app/screens/chat/chat_screen.h"
#include "app/state/chats/chats_state.h"
#include "tests/app/screens/home/home_fixture.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

const char* const kLan = "Nguyễn Thị Lan";

class HomeKeyboardTest : public HomeFixture {
 protected:
  void openByReturnAndType(int width);
  // Presses Tab until the control keyed `name` has the focus; false when it never came.
  bool tabTo(const std::string& name) {
    for (int i = 0; i < 60; ++i) {
      if (Gtk::Widget* focus = _window.get_focus(); focus != nullptr && toolkit::controlKey(*focus) == name) {
        return true;
      }
      pressKey(GDK_KEY_Tab);
      }
    return false;
  }
  chat::ChatScreen* chatScreen(int64_t chat) {
    return dynamic_cast<chat::ChatScreen*>(key("chat-screen-" + std::to_string(chat)));
  }
  std::string composerText(chat::ChatScreen& screen) {
    return screen.composer().field().textView().get_buffer()->get_text();
  }
  // How many pixels of the widget, drawn as it stands, are the accent colour.
  int accentPixels(Gtk::Widget& widget) {
    const uint32_t teal = PlimoPalette::current().teal & 0xFFFFFF;
    auto picture = snapshot(widget);
    int count = 0;
    for (int y = 0; y < picture->get_height(); ++y) {
      for (int x = 0; x < picture->get_width(); ++x) count += (pixelAt(picture, x, y) & 0xFFFFFF) == teal ? 1 : 0;
    }
    return count;
  }
};

// Return on a chat's row opens it with the keyboard in its composer: what is typed next is the
// message, and Return sends it.
void HomeKeyboardTest::openByReturnAndType(int width) {
  open(width);
  const int64_t lan = chatNamed(kLan);
  pressKey(GDK_KEY_2, Gdk::CONTROL_MASK);
  const BotInfo* chat = state->chatsState().bots().find(lan);
  ASSERT_NE(chat, nullptr);
  // The row as the keyboard left it (Tab and the arrows bring it there).
  Gtk::Widget* row = key("chat-" + chat->username);
  ASSERT_TRUE(shown(row));
  row->grab_focus();
  pressKey(GDK_KEY_Return);
  settleRoutes();
  chat::ChatScreen* screen = chatScreen(lan);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(_window.get_focus(), &screen->composer().field().textView());
  for (char c : std::string("alo")) typeCharacter(_window, static_cast<gunichar>(c));
  EXPECT_EQ(composerText(*screen), "alo");
  pressKey(GDK_KEY_Return);
  EXPECT_TRUE(pump([&] {
    const auto found = state->chatsState().history().find(lan);
    return found != state->chatsState().history().end() && !found->second.empty() && found->second.back().text == "alo";
  })) << "Return sent the text";
  EXPECT_EQ(composerText(*screen), "");
}

TEST_F(HomeKeyboardTest, AChatOpenedBesideTheListFromItsRowTakesTheTypingIntoItsComposer) {
  openByReturnAndType(1180);
}

TEST_F(HomeKeyboardTest, AChatOpenedOnItsOwnPageFromItsRowTakesTheTypingIntoItsComposer) {
  openByReturnAndType(899);
}

// Every stop of Tab through the wide home is a control that shows and has a name: no scroll pane
// of the folder rail, nothing hidden or off the window.
TEST_F(HomeKeyboardTest, TabStopsOnlyOnShownNamedControls) {
  open(1180);
  std::vector<Gtk::Widget*> seen;
  for (int i = 0; i < 40; ++i) {
    pressKey(GDK_KEY_Tab);
    Gtk::Widget* focus = _window.get_focus();
    ASSERT_NE(focus, nullptr) << "after " << i + 1 << " Tabs";
    if (!seen.empty() && focus == seen.front()) break;
    seen.push_back(focus);
    SCOPED_TRACE(std::string(G_OBJECT_TYPE_NAME(focus->gobj())) + " " + toolkit::controlKey(*focus));
    EXPECT_EQ(dynamic_cast<Gtk::ScrolledWindow*>(focus), nullptr) << "a scroll pane took the focus";
    EXPECT_TRUE(shown(focus) && focus->get_mapped());
    const bool text = dynamic_cast<Gtk::Entry*>(focus) != nullptr || dynamic_cast<Gtk::TextView*>(focus) != nullptr;
    EXPECT_TRUE(text || !focus->get_accessible()->get_name().empty()) << "a stop without a name";
  }
  EXPECT_GT(seen.size(), 4u);
}

// The control Tab reached wears a ring of the accent colour, in the dark and the light theme: the
// rail's settings button, a section item and the account button.
TEST_F(HomeKeyboardTest, TheControlTabReachedWearsAnAccentRingInBothThemes) {
  open(1180);
  for (const AppTheme choice : {AppTheme::dark, AppTheme::light}) {
    const bool dark = choice == AppTheme::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    theme.controller.choose(choice);
    idle();
    for (const char* name : {"rail-settings", "home-tab-people", "account-menu"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(tabTo(name));
      Gtk::Widget& focused = *_window.get_focus();
      // The ring's colour may ease in with the control's own transition.
      const int edge = 2 * (focused.get_allocated_width() + focused.get_allocated_height());
      EXPECT_TRUE(pump([&] { return accentPixels(focused) > edge; })) << "no ring around the focused control";
    }
    picture(dark ? "home_keyboard_ring_dark" : "home_keyboard_ring_light");
  }
}

}  // namespace
}  // namespace plimo::testing
