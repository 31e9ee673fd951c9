// A stranger's media behind the tap-to-load placeholder, in a window: what the placeholder says and
// how large it is, and that a tap (here or on another gate of the same files) shows the media.
// Pictures go to <build>/shots.

#include "app/screens/chat/rows/stranger_gate.h"

#include <set>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using chat::StrangerGate;

struct GtkStarted {
  GtkStarted() { initGtk(); }
};

// The app state's side: files marked as a stranger's are held until allowed.
struct FakeStrangerFiles : chat::StrangerFiles {
  // Goes by the file's own flag and ignores the person's id, so a test decides per file what is
  // held.
  bool held(int64_t, const ChatFile& file) const override { return file.fromStranger; }
  bool allowed(const std::string& id) const override { return allowedIds.contains(id); }
  void allow(const std::vector<std::string>& ids) override {
    // The ids go in before the signal, so a gate that asks again from its handler already finds
    // them allowed.
    allowedIds.insert(ids.begin(), ids.end());
    changed.emit();
  }
  sigc::signal<void()>& allowedChanged() override { return changed; }
  std::set<std::string> allowedIds;
  sigc::signal<void()> changed;
};

// The default of 800 × 600 gives a 280 px wide gate a height of 210.
ChatFile picture(const std::string& id, int64_t size, int64_t width = 800, int64_t height = 600, bool stranger = true) {
  ChatFile file;
  file.fromStranger = stranger;
  file.id = id;
  file.kind = "photo";
  file.name = id + ".jpg";
  file.mime = "image/jpeg";
  file.size = size;
  file.width = width;
  file.height = height;
  return file;
}

class StrangerGateTest : public ::testing::Test, private GtkStarted {
 protected:
  StrangerGateTest() {
    setCurrentLanguage("vi");
    column.set_margin_start(16);
    column.set_margin_top(16);
    window.add(column);
    window.set_default_size(360, 600);
  }
  // The column is a member and not a managed widget, so it is taken out of the window before the
  // two are destroyed.
  ~StrangerGateTest() override { window.remove(); }

  // The column owns the gate, so the reference holds until the gate is deleted or the column goes.
  StrangerGate& gate(std::vector<ChatFile> files, double width = 280) {
    auto* media = Gtk::make_managed<Gtk::Label>("the media");
    media->set_name("media");
    auto* made = Gtk::make_managed<StrangerGate>(source, 5, std::move(files), width, *media);
    column.pack_start(*made, Gtk::PACK_SHRINK);
    window.show_all();
    pump();
    return *made;
  }
  // Finds the label by the start of its text and returns an empty string when there is none, so a
  // missing label fails the comparison.
  std::string shownText(Gtk::Widget& placeholder) {
    Gtk::Widget* label = findWidget(placeholder, [](Gtk::Widget& w) {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      return l && l->get_text().find("Bấm để tải") == 0;
    });
    return label ? dynamic_cast<Gtk::Label*>(label)->get_text() : "";
  }

  DarkTheme theme;
  // Declared before the column, so it is destroyed after the gates that listen to its signal.
  FakeStrangerFiles source;
  Gtk::Window window;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 12};
};

TEST_F(StrangerGateTest, ThePlaceholderSaysWhatWaitsAndHowLarge) {
  struct Case {
    const char* name;
    std::vector<ChatFile> files;
    std::string text;
    // The height follows the picture's shape: 280 × 600 / 800 = 210, and 280 × 1080 / 1920 = 157.5
    // is cut to 157. An unknown size gets 210 too, and 300 × 3000 would need 2800 but stops at
    // 240.
    int height;  // for a 280 px wide gate
  };
  ChatFile video = picture("v1", 3 * 1048576 / 2, 1920, 1080);
  video.kind = "video";
  video.mime = "video/mp4";
  video.name = "v1.mp4";
  // Sizes are summed over the files: 3 × 409600 bytes are 1.17 MB, shown as 1,2 MB. Under a
  // megabyte they are whole KB, so 5000 bytes (4.88 KB) read 5 KB.
  const std::vector<Case> cases = {
      {"three pictures", {picture("a", 409600), picture("b", 409600), picture("c", 409600)}, "Bấm để tải 3 ảnh (1,2 MB)",
       210},
      {"one small picture", {picture("d", 1000)}, "Bấm để tải ảnh (1 KB)", 210},
      {"a picture of unknown size", {picture("e", 5000, 0, 0)}, "Bấm để tải ảnh (5 KB)", 210},
      {"a tall picture", {picture("f", 5000, 300, 3000)}, "Bấm để tải ảnh (5 KB)", 240},
      {"a video", {video}, "Bấm để tải video (1,5 MB)", 157},
  };
  for (const Case& c : cases) {
    StrangerGate& made = gate(c.files);
    ASSERT_TRUE(made.holding()) << c.name;
    Gtk::Widget* placeholder = findByKey(made, "stranger-load-" + c.files.front().id);
    ASSERT_NE(placeholder, nullptr) << c.name;
    EXPECT_EQ(shownText(*placeholder), c.text) << c.name;
    EXPECT_EQ(placeholder->get_accessible()->get_name(), c.text) << c.name;
    EXPECT_EQ(placeholder->get_allocated_height(), c.height) << c.name;
    EXPECT_EQ(placeholder->get_allocated_width(), 280) << c.name;
    EXPECT_EQ(findByKey(made, "media"), nullptr) << c.name;
  }
  saveScreenshot(window, "stranger-gates");
}

TEST_F(StrangerGateTest, ATapShowsTheMediaHereAndWhereverTheSameFilesAreDrawn) {
  const std::vector<ChatFile> album = {picture("a", 409600), picture("b", 409600)};
  StrangerGate& first = gate(album);
  StrangerGate& second = gate(album);
  StrangerGate& other = gate({picture("z", 1000)});
  StrangerGate& known = gate({picture("k", 1000, 800, 600, false)});
  EXPECT_FALSE(known.holding()) << "a contact's file is never held";
  EXPECT_NE(findByKey(known, "media"), nullptr);
  bool placeholderFreed = false;
  // The weak reference sets the flag when the placeholder object itself goes, which a search of
  // the widget tree could not tell from its being merely taken out.
  g_object_weak_ref(
      G_OBJECT(findByKey(first, "stranger-load-a")->gobj()),
      [](gpointer freed, GObject*) { *static_cast<bool*>(freed) = true; }, &placeholderFreed);
  click(*findByKey(first, "stranger-load-a"));
  pump();
  // The placeholder is named after the first file, but its tap allows the whole album.
  EXPECT_EQ(source.allowedIds, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(placeholderFreed) << "the placeholder goes with its tap";
  for (StrangerGate* shown : {&first, &second}) {
    EXPECT_FALSE(shown->holding());
    EXPECT_NE(findByKey(*shown, "media"), nullptr);
  }
  EXPECT_TRUE(other.holding()) << "other files stay held";
  saveScreenshot(window, "stranger-gate-tapped");
}

TEST_F(StrangerGateTest, AGateGoneWhileHoldingNoLongerListens) {
  // Rows come and go while the user scrolls; a tap on another row's gate must not reach a gone one.
  StrangerGate& held = gate({picture("a", 1000)});
  ASSERT_TRUE(held.holding());
  EXPECT_FALSE(source.changed.empty());
  bool gone = false;
  // Fires when the C++ object is destroyed, so the test knows that the gate is really gone and not
  // just unparented.
  held.add_destroy_notify_callback(&gone, [](void* flag) -> void* {
    *static_cast<bool*>(flag) = true;
    return nullptr;
  });
  delete &held;  // as its row goes; deleting a packed widget takes it out of its parent
  ASSERT_TRUE(gone);
  // An empty signal proves that the gate disconnected; the emission that follows then reaches
  // nobody.
  EXPECT_TRUE(source.changed.empty());
  source.allow({"a"});
  pump();
}

}  // namespace
}  // namespace plimo::testing
