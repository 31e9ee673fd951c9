// What screen readers hear on the assembled home and chat screens over the real state and the
// service double's demo world: no icon glyph's ligature name ("search", "close", "mic"…) or themed
// icon name, no English "Dismiss" and no text field without a name anywhere in the accessible tree,
// in both layouts, with a menu open and on the pickers opened from the home screen.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <atk/atk.h>

#include <set>
#include <string>
#include <vector>

#include "app/controls/icon_accessibility.h"
#include "tests/app/screens/home/home_fixture.h"

namespace plimo::testing {
namespace {

// The ligature names of the glyphs shown under `root`.
void glyphNames(Gtk::Widget& root, std::set<std::string>& names) {
  if (isIconGlyph(root)) {
    const std::string text = static_cast<Gtk::Label&>(root).get_text();
    if (!text.empty()) names.insert(text);
  }
  if (auto* c = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : c->get_children()) glyphNames(*child, names);
  }
}

bool showing(AtkObject* object) {
  AtkStateSet* states = atk_object_ref_state_set(object);
  const bool shown = states != nullptr && atk_state_set_contains_state(states, ATK_STATE_SHOWING);
  if (states) g_object_unref(states);
  return shown;
}

// Every accessible on screen below `object` whose name a person should not hear, with its role.
void badNames(AtkObject* object, const std::set<std::string>& glyphs, std::vector<std::string>& found, int depth = 0) {
  if (object == nullptr || depth > 80) return;
  const char* raw = atk_object_get_name(object);
  const std::string name = raw == nullptr ? "" : raw;
  // A themed icon's own name ("edit-find-symbolic") is no better than a glyph's.
  const bool iconName = name.ends_with("-symbolic");
  if ((name == "Dismiss" || glyphs.contains(name) || iconName) && showing(object)) {
    found.push_back(std::string(atk_role_get_name(atk_object_get_role(object))) + " \"" + name + "\"");
  }
  // A field nobody can name: a screen reader says only "text".
  const AtkRole role = atk_object_get_role(object);
  if ((role == ATK_ROLE_ENTRY || role == ATK_ROLE_TEXT) && name.empty() && showing(object)) {
    found.push_back(std::string(atk_role_get_name(role)) + " without a name");
  }
  const int n = atk_object_get_n_accessible_children(object);
  for (int i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    badNames(child, glyphs, found, depth + 1);
    if (child) g_object_unref(child);
  }
}

class AccessibleNamesTest : public HomeFixture {
 protected:
  std::vector<std::string> heard() {
    idle();
    std::set<std::string> glyphs;
    glyphNames(_window, glyphs);
    EXPECT_FALSE(glyphs.empty()) << "the screens show icon glyphs";
    std::vector<std::string> found;
    badNames(gtk_widget_get_accessible(GTK_WIDGET(_window.gobj())), glyphs, found);
    return found;
  }
};

TEST_F(AccessibleNamesTest, NoGlyphNameAndNoEnglishDismissOnTheHomeAndChatScreens) {
  open(1280);
  EXPECT_EQ(heard(), std::vector<std::string>{}) << "wide home";
  home()->openChat(chatNamed("Nguyễn Thị Lan"));
  idle();
  EXPECT_EQ(heard(), std::vector<std::string>{}) << "wide home with a chat in the pane";
  click("account-menu");
  EXPECT_EQ(heard(), std::vector<std::string>{}) << "with the account menu open";
  pressKey(GDK_KEY_Escape);
  resize(700);
  EXPECT_EQ(heard(), std::vector<std::string>{}) << "narrow layout";
}

// The pickers opened from the home screen: their search fields' icons are not heard by their names.
TEST_F(AccessibleNamesTest, NoIconNameOnTheNewMessageAndNewGroupScreens) {
  open(1280);
  click("home-tab-people");
  click("new-message");
  settleRoutes();
  ASSERT_TRUE(showsKey("new-message-search"));
  EXPECT_EQ(heard(), std::vector<std::string>{}) << "new message";
  pressKey(GDK_KEY_Escape);
  settleRoutes();
  ASSERT_FALSE(showsKey("new-message-search"));
  click("account-menu");
  click("menu-new-group");
  settleRoutes();
  ASSERT_TRUE(showsKey("group-create-screen"));
  EXPECT_EQ(heard(), std::vector<std::string>{}) << "new group";
}

}  // namespace
}  // namespace plimo::testing
