// The file drop area in a real window: the hint while files are dragged over, and dropped URI lists
// delivered through the widget's own drag signals.
#include "app/controls/drop_area.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/controls/controls_gtk.h"
#include "tests/support/gtk/clipboard_uris.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo {
namespace {

using testing::runUntil;
using testing::settle;

// A URI list as GTK hands it to a drop site: made by a selection owner in this process and read back
// through the clipboard, the same conversion a drop goes through.
GtkSelectionData* uriList(const std::vector<std::string>& uris) {
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("PLIMO_TEST_DROP"));
  testing::offerUris(clipboard, uris);
  return gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
}

// A window that offers `uris` as a drag source, like a file manager.
class FileManager {
 public:
  explicit FileManager(std::vector<std::string> uris) : _uris(std::move(uris)) {
    _icons.set_size_request(80, 80);
    _window.add(_icons);
    _window.move(40, 40);
    _window.show_all();
    _icons.drag_source_set({Gtk::TargetEntry("text/uri-list")}, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
    _icons.signal_drag_data_get().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
          std::vector<Glib::ustring> list(_uris.begin(), _uris.end());
          data.set_uris(list);
        });
  }
  Gtk::Widget& icons() { return _icons; }

 private:
  std::vector<std::string> _uris;
  Gtk::Window _window;
  Gtk::EventBox _icons;
};

// The centre of `widget` on the screen.
std::pair<int, int> screenCentre(Gtk::Widget& widget) {
  int ox = 0, oy = 0, x = 0, y = 0;
  widget.get_toplevel()->get_window()->get_origin(ox, oy);
  widget.translate_coordinates(*widget.get_toplevel(), widget.get_allocated_width() / 2,
                               widget.get_allocated_height() / 2, x, y);
  return {ox + x, oy + y};
}

// Drags from `from` to `to` as a person does, with the real pointer driven from another process
// through the X server's test extension: press, move in steps, pause, release. `watch` runs while the
// loop waits; returns once the drag tool has finished and `done` holds (or after ten seconds).
void dragWithPointer(Gtk::Widget& from, Gtk::Widget& to, const std::function<void()>& watch,
                     const std::function<bool()>& done) {
  const auto [sx, sy] = screenCentre(from);
  const auto [tx, ty] = screenCentre(to);
  std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "sleep", "0.2",
                                "mousedown", "1"};
  for (int step = 1; step <= 10; ++step) {
    for (const std::string& word : {std::string("mousemove"), std::to_string(sx + (tx - sx) * step / 10),
                                    std::to_string(sy + (ty - sy) * step / 10), std::string("sleep"),
                                    std::string("0.1")}) {
      argv.push_back(word);
    }
  }
  for (const char* word : {"sleep", "0.5", "mouseup", "1"}) argv.push_back(word);
  Glib::Pid pid = 0;
  Glib::spawn_async("", argv, Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(),
                    &pid);
  bool finished = false;
  Glib::signal_child_watch().connect([&finished](Glib::Pid child, int) {
    Glib::spawn_close_pid(child);
    finished = true;
  }, pid);
  runUntil([&] {
    watch();
    return finished && done();
  }, std::chrono::seconds(10));
  runUntil([&] { return finished; });
}

class DropOnWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    _chat.set_size_request(480, 320);
    _window.move(400, 100);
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

// The composer inside the chat is a drop site of its own, which GTK would hand every drag over it;
// covered, it passes files on to the area and keeps its text.
TEST(DropOnComposer, ARealDragOntoACoveredTextInputReachesTheArea) {
  testing::TempHome home;
  const std::filesystem::path path = home.root() / "photo.png";
  std::ofstream(path) << "png";
  std::vector<std::string> names;
  Gtk::Entry composer;
  composer.set_size_request(300, 120);
  DropArea area(composer, [&](std::vector<std::shared_ptr<IncomingFile>> files) {
    for (const auto& f : files) names.push_back(f->name());
  });
  area.coverDropSite(composer);
  Gtk::Window window;
  window.add(area);
  window.move(400, 100);
  window.show_all();
  FileManager files({Glib::filename_to_uri(path.string())});
  settle(std::chrono::milliseconds(200));

  bool hintSeen = false;
  dragWithPointer(files.icons(), composer, [&] { hintSeen = hintSeen || area.dragging(); },
                  [&] { return !names.empty(); });
  EXPECT_TRUE(hintSeen);
  EXPECT_EQ(names, std::vector<std::string>{"photo.png"});
  EXPECT_EQ(composer.get_text(), "");
  EXPECT_FALSE(area.dragging());
}

TEST_F(DropOnWindow, ARealDragOfThreeFilesShowsTheHintAndDeliversTheReadableOnesInOrder) {
  FileManager files({file("a.txt", "first"), missing("b.txt"), file("c.png", "third")});
  settle(std::chrono::milliseconds(200));
  bool hintSeen = false;
  dragWithPointer(files.icons(), _chat, [&] { hintSeen = hintSeen || _area.hint().get_mapped(); },
                  [&] { return !_calls.empty(); });
  settle(std::chrono::milliseconds(50));
  EXPECT_TRUE(hintSeen);
  EXPECT_FALSE(_area.dragging());
  ASSERT_EQ(_calls.size(), 1u);
  EXPECT_EQ(_calls[0], (std::vector<std::string>{"a.txt", "c.png"}));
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
