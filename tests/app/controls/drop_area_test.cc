// The file drop area in a real window: the hint while files are dragged over, and dropped URI lists
// delivered through the widget's own drag signals.
#include "app/controls/drop_area.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/controls/controls_gtk.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo {
namespace {

using testing::runUntil;
using testing::settle;

// A URI list as GTK hands it to a drop site: made by a selection owner in this process and read back
// through the clipboard, the same conversion a drop goes through.
GtkSelectionData* uriList(const std::vector<std::string>& uris) {
  static std::vector<std::string> offered;
  offered = uris;
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("PLIMO_TEST_DROP"));
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_clipboard_set_with_data(
      clipboard, &target, 1,
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
        std::vector<gchar*> list;
        for (std::string& uri : offered) list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
      },
      nullptr, nullptr);
  return gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
}

class DropOnWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    _chat.set_size_request(480, 320);
    _window.add(_area);
    _window.show_all();
    settle();
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = _home.root() / name;
    std::ofstream(path) << bytes;
    return Glib::filename_to_uri(path.string());
  }
  std::string missing(const std::string& name) { return Glib::filename_to_uri((_home.root() / name).string()); }

  void dragOver() {
    gboolean handled = FALSE;
    g_signal_emit_by_name(_area.gobj(), "drag-motion", nullptr, 100, 100, 0u, &handled);
  }
  void leave() { g_signal_emit_by_name(_area.gobj(), "drag-leave", nullptr, 0u); }
  // What GTK does on a drop: the pointer leaves the site, then the data arrives.
  void drop(const std::vector<std::string>& uris) {
    GtkSelectionData* data = uriList(uris);
    ASSERT_NE(data, nullptr);
    leave();
    g_signal_emit_by_name(_area.gobj(), "drag-data-received", nullptr, 100, 100, data, 0u, 0u);
    gtk_selection_data_free(data);
  }

  testing::TempHome _home;
  std::vector<std::vector<std::string>> _calls;  // the names of each call's files
  Gtk::Label _chat{"Cuộc trò chuyện"};
  DropArea _area{_chat, [this](std::vector<std::shared_ptr<IncomingFile>> files) {
                   std::vector<std::string> names;
                   for (const auto& f : files) names.push_back(f->name());
                   _calls.push_back(names);
                 }};
  Gtk::Window _window;
};

TEST_F(DropOnWindow, ThreeFilesWithAnUnreadableSecondGiveOneCallWithTheOthersInOrder) {
  drop({file("a.txt", "first"), missing("b.txt"), file("c.png", "third")});
  ASSERT_TRUE(runUntil([&] { return !_calls.empty(); }));
  settle(std::chrono::milliseconds(50));
  ASSERT_EQ(_calls.size(), 1u);
  EXPECT_EQ(_calls[0], (std::vector<std::string>{"a.txt", "c.png"}));
}

// The composer inside the chat is a drop site of its own; files dropped on it still reach the area,
// and the field keeps its text.
TEST(DropOnComposer, FilesDroppedOnACoveredTextInputReachTheArea) {
  testing::TempHome home;
  const std::filesystem::path path = home.root() / "photo.png";
  std::ofstream(path) << "png";
  std::vector<std::string> names;
  Gtk::Entry composer;
  DropArea area(composer, [&](std::vector<std::shared_ptr<IncomingFile>> files) {
    for (const auto& f : files) names.push_back(f->name());
  });
  area.coverDropSite(composer);
  Gtk::Window window;
  window.add(area);
  window.show_all();
  settle();

  GtkSelectionData* data = uriList({Glib::filename_to_uri(path.string())});
  ASSERT_NE(data, nullptr);
  g_signal_emit_by_name(composer.gobj(), "drag-data-received", nullptr, 10, 10, data, 0u, 0u);
  gtk_selection_data_free(data);
  ASSERT_TRUE(runUntil([&] { return !names.empty(); }));
  EXPECT_EQ(names, std::vector<std::string>{"photo.png"});
  EXPECT_EQ(composer.get_text(), "");
}

TEST_F(DropOnWindow, OnlyUnreadableOrForeignEntriesCallNothingAndHideTheHint) {
  std::filesystem::create_directory(_home.root() / "folder");
  dragOver();
  ASSERT_TRUE(_area.dragging());
  drop({missing("gone.txt"), Glib::filename_to_uri((_home.root() / "folder").string()), "https://example.org/x.png"});
  settle();
  EXPECT_FALSE(_area.dragging());
  EXPECT_FALSE(_area.hint().get_visible());
  EXPECT_TRUE(_calls.empty());
}

TEST_F(DropOnWindow, DraggingOverShowsTheHintAndLeavingHidesItWithoutACall) {
  testing::ThemeOnScreen theme;
  theme.controller.choose(AppTheme::light);  // the tint is the dark ink in both themes: seen on the light one
  EXPECT_FALSE(_area.hint().get_visible());
  dragOver();
  dragOver();  // motion goes on while the pointer moves
  settle();
  EXPECT_TRUE(_area.dragging());
  EXPECT_TRUE(_area.hint().get_mapped());
  auto picture = testing::snapshot(_window);
  testing::savePicture(picture, "drop_hint_light");
  // The whole area is tinted with the dark ink at alpha 0xAA, the text card at its centre.
  EXPECT_TRUE(testing::near(testing::pixelAt(picture, 4, 4),
                            lerpArgb(PlimoPalette::light().ink, 0xFF0B1020, 0xAA / 255.0), 4));
  Gtk::Widget* card = static_cast<Gtk::Box&>(_area.hint()).get_children().at(0);
  int cardX = 0, cardY = 0;
  card->translate_coordinates(_window, 4, card->get_allocated_height() / 2, cardX, cardY);
  EXPECT_TRUE(testing::near(testing::pixelAt(picture, cardX, cardY), PlimoPalette::light().panel));
  leave();
  settle();
  EXPECT_FALSE(_area.dragging());
  EXPECT_FALSE(_area.hint().get_mapped());
  EXPECT_TRUE(_calls.empty());
}

}  // namespace
}  // namespace plimo
