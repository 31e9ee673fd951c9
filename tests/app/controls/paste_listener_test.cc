// Pasting files and pictures into a real window on a private X display.

#include "app/controls/paste_listener.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/async/microtask.h"
#include "app/async/virtual_clock.h"
#include "tests/support/gtk/key_event.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_picture.h"

namespace plimo {
namespace {

using testing::runFor;
using testing::runUntil;

// Key events made by hand go into a real window, and the clipboard is served from the test itself,
// so a test sees both what was delivered and which formats were asked for. The usual order is
// offer(), then chord(), then settle(), and only then a look at the collected records or at the
// counters. The last test leaves the clipboard out and turns paths into records directly;
// collect() awaits that work and sets its flag after the list is filled, so whoever sees the flag
// can read the list. The flag and the list are references and must outlive the task.
async::Task<void> collect(std::vector<std::filesystem::path> paths, bool& finished,
                          std::vector<std::shared_ptr<IncomingFile>>& out) {
  out = co_await incomingFilesFromPaths(std::move(paths));
  finished = true;
}

class PasteTest : public ::testing::Test {
 protected:
  PasteTest() {
    window.add(entry);
    window.set_default_size(300, 80);
    window.show_all();
    entry.grab_focus();
    // press() needs the window's GDK window, which exists only once the window is realized.
    runUntil([&] { return window.get_realized() && window.get_mapped(); });
    listener.start();
  }
  // The order matters: stopping lets no new paste begin, the wait lets running ones finish while
  // the members they use still exist, and clearing the clipboard then drops the callback that
  // holds this fixture. The short run at the end gives the loop time to deal with the clearing.
  ~PasteTest() override {
    listener.stop();
    runUntil([&] { return !listener.pasting(); });
    clipboard->clear();
    runFor(std::chrono::milliseconds(20));
  }

  // Offers `contents` on the clipboard, one entry per target, and counts what is asked for.
  void offer(std::map<std::string, std::string> contents) {
    offered = std::move(contents);
    asked.clear();
    std::vector<Gtk::TargetEntry> targets;
    // The map is sorted, so targets are announced by name and not in the order a test wrote them:
    // image/bmp comes before image/png.
    for (const auto& [target, data] : offered) targets.emplace_back(target);
    clipboard->set(
        targets,
        [this](Gtk::SelectionData& selection, guint) {
          // Runs when a format is requested, not when it is offered, so it reads the data from the
          // member, which has to stay unchanged until the paste is over.
          const std::string target = selection.get_target();
          ++asked[target];
          const std::string& data = offered[target];
          // Eight bits per unit and an explicit length, so picture data with zero bytes in it goes
          // over whole.
          selection.set(target, 8, reinterpret_cast<const guint8*>(data.data()), static_cast<int>(data.size()));
        },
        [] {});
  }

  void press(guint keyval, GdkModifierType state, GdkEventType type = GDK_KEY_PRESS) {
    GdkEvent* event = testing::newKeyEvent(window.get_window()->gobj(), type, keyval, state);
    gtk_main_do_event(event);
    // Dispatching does not take the event over, so it is freed here.
    gdk_event_free(event);
  }
  // The release is part of the chord: without it the next press of the same key would pass for
  // auto-repeat.
  void chord(guint keyval, GdkModifierType state) {
    press(keyval, state, GDK_KEY_PRESS);
    press(keyval, state, GDK_KEY_RELEASE);
  }
  // Waits until every paste started has ended.
  void settle() {
    ASSERT_TRUE(runUntil([&] { return !listener.pasting(); }));
    // A little longer than needed, so that a record arriving late would still be seen by tests
    // that expect none.
    runFor(std::chrono::milliseconds(30));
  }

  plimo::testing::TempHome home;
  Gtk::Window window;
  Gtk::Entry entry;
  Glib::RefPtr<Gtk::Clipboard> clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
  std::map<std::string, std::string> offered;
  std::map<std::string, int> asked;
  // One inner list for each delivery, so a test can tell two pastes from one paste of two files.
  std::vector<std::vector<std::shared_ptr<IncomingFile>>> pasted;
  // Stands still: a pasted picture's name is the wall time of the listener's clock.
  async::VirtualClock clock{0, 1'700'000'000'123};
  // Declared last because it refers to the window and the clock and its callback fills the list
  // above; it is destroyed before all of them.
  AttachmentListener listener{window, clock, [this](std::vector<std::shared_ptr<IncomingFile>> files) {
                                pasted.push_back(std::move(files));
                              }};
};

TEST_F(PasteTest, JpegPastedWithCtrlVBecomesOnePngRecord) {
  offer({{"image/jpeg", testing::testPicture("jpeg")}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  ASSERT_EQ(pasted.size(), 1u);
  ASSERT_EQ(pasted[0].size(), 1u);
  const auto& file = pasted[0][0];
  EXPECT_EQ(file->mime(), "image/png");
  EXPECT_EQ(file->name(), "anh-dan-1700000000123.png");
  const std::string_view bytes = async::bytesView(file->bytes().get());
  ASSERT_GE(bytes.size(), 8u);
  // The start of the PNG signature: the data itself was converted, not just the type and the name.
  EXPECT_EQ(bytes.substr(0, 4), "\x89\x50\x4E\x47");
}

TEST_F(PasteTest, PastedPngArrivesByteForByte) {
  const std::string png = testing::testPicture("png");
  offer({{"image/bmp", testing::testPicture("bmp")}, {"image/png", png}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_EQ(async::bytesView(pasted[0][0]->bytes().get()), png);
  // Zero requests mean that the BMP was never fetched, although it was announced first.
  EXPECT_EQ(asked["image/bmp"], 0);
}

TEST_F(PasteTest, FilePathsWinOverThePictureAndMissingOnesAreSkipped) {
  const auto existing = home.root() / "report.pdf";
  std::ofstream(existing) << "%PDF-1.4";
  // A URI list ends each line with CR LF; the second entry names a file that was never written.
  const std::string uris = "file://" + existing.string() + "\r\nfile://" + (home.root() / "gone.txt").string() + "\r\n";
  offer({{"text/uri-list", uris}, {"image/png", testing::testPicture("png")}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  ASSERT_EQ(pasted.size(), 1u);
  ASSERT_EQ(pasted[0].size(), 1u);
  EXPECT_EQ(pasted[0][0]->name(), "report.pdf");
  EXPECT_EQ(pasted[0][0]->mime(), "application/pdf");
  // The eight characters written above, counted in bytes.
  EXPECT_EQ(pasted[0][0]->size(), 8);
  EXPECT_EQ(asked["image/png"], 0);
}

TEST_F(PasteTest, AFileUriNamingAnotherMachineIsNotReadFromThisOne) {
  const auto existing = home.root() / "notes.txt";
  std::ofstream(existing) << "mine";
  // The path begins with a slash, so the host name stands directly before it. The file does exist
  // here under that path, and only the foreign host keeps it from being pasted.
  offer({{"text/uri-list", "file://elsewhere.example" + existing.string() + "\r\n"}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  EXPECT_TRUE(pasted.empty());

  offer({{"text/uri-list", "file://localhost" + existing.string() + "\r\n"}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  ASSERT_EQ(pasted.size(), 1u);
  ASSERT_EQ(pasted[0].size(), 1u);
  EXPECT_EQ(pasted[0][0]->name(), "notes.txt");
}

TEST_F(PasteTest, OnlyMissingPathsPasteNothingAndLeaveThePictureAlone) {
  offer({{"text/uri-list", "file://" + (home.root() / "gone.txt").string() + "\r\n"}, {"image/png", testing::testPicture("png")}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  EXPECT_TRUE(pasted.empty());
  // A list of files decides the paste even when none of them exists; the picture is not used as a
  // substitute.
  EXPECT_EQ(asked["image/png"], 0);
}

TEST_F(PasteTest, UndecodablePictureOrEmptyClipboardPastesNothing) {
  offer({{"image/jpeg", "definitely not a jpeg"}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  offer({{"text/plain", "just text"}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  EXPECT_TRUE(pasted.empty());
  // The counter goes up for each paste begun, whether or not anything came of it.
  EXPECT_EQ(listener.pastesStarted(), 2u);
}

TEST_F(PasteTest, KeyChordsThatStartAPaste) {
  struct Case {
    guint keyval;
    guint state;
    bool paste;
  } cases[] = {
      {GDK_KEY_v, GDK_CONTROL_MASK, true},
      {GDK_KEY_V, GDK_CONTROL_MASK | GDK_SHIFT_MASK, true},
      {GDK_KEY_v, GDK_META_MASK, true},
      {GDK_KEY_v, GDK_SUPER_MASK, true},
      {GDK_KEY_v, GDK_CONTROL_MASK | GDK_MOD1_MASK, true},
      {GDK_KEY_Insert, GDK_SHIFT_MASK, true},
      {GDK_KEY_KP_Insert, GDK_SHIFT_MASK, true},
      {GDK_KEY_v, 0, false},
      {GDK_KEY_c, GDK_CONTROL_MASK, false},
      {GDK_KEY_Insert, 0, false},
      {GDK_KEY_Insert, GDK_CONTROL_MASK, false},
  };
  // The rule is checked on its own first, then with real events below. Extra modifiers do no harm,
  // as Ctrl+Alt+V shows, while Insert needs Shift and does not count with Ctrl.
  for (const Case& c : cases) {
    EXPECT_EQ(AttachmentListener::isPasteChord(c.keyval, c.state), c.paste) << gdk_keyval_name(c.keyval) << " " << c.state;
  }
  offer({{"text/plain", "x"}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  chord(GDK_KEY_Insert, GDK_SHIFT_MASK);
  chord(GDK_KEY_v, static_cast<GdkModifierType>(0));
  chord(GDK_KEY_c, GDK_CONTROL_MASK);
  chord(GDK_KEY_Insert, static_cast<GdkModifierType>(0));
  settle();
  // Of the five chords only Ctrl+V and Shift+Insert count.
  EXPECT_EQ(listener.pastesStarted(), 2u);
}

TEST_F(PasteTest, HoldingCtrlVStartsOnePaste) {
  offer({{"image/png", testing::testPicture("png")}});
  press(GDK_KEY_v, GDK_CONTROL_MASK);
  press(GDK_KEY_v, GDK_CONTROL_MASK);  // auto-repeat: presses without a release between them
  press(GDK_KEY_v, GDK_CONTROL_MASK);
  press(GDK_KEY_v, GDK_CONTROL_MASK, GDK_KEY_RELEASE);
  settle();
  EXPECT_EQ(listener.pastesStarted(), 1u);
  EXPECT_EQ(pasted.size(), 1u);
  chord(GDK_KEY_v, GDK_CONTROL_MASK);  // a new press after the release counts again
  settle();
  EXPECT_EQ(listener.pastesStarted(), 2u);
}

TEST_F(PasteTest, TheFocusedFieldStillPastesText) {
  offer({{"UTF8_STRING", "xin chào"}, {"text/plain;charset=utf-8", "xin chào"}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  // The entry fetches the text on its own, outside the pastes that settle() waits for, so this
  // needs a wait of its own.
  EXPECT_TRUE(runUntil([&] { return entry.get_text() == "xin chào"; }, std::chrono::seconds(5))) << entry.get_text();
  EXPECT_TRUE(pasted.empty());
}

TEST_F(PasteTest, StoppedListenerIgnoresKeys) {
  // The fixture's destructor stops the listener again, so a second stop() has to be harmless.
  listener.stop();
  offer({{"image/png", testing::testPicture("png")}});
  chord(GDK_KEY_v, GDK_CONTROL_MASK);
  settle();
  EXPECT_EQ(listener.pastesStarted(), 0u);
  EXPECT_TRUE(pasted.empty());
}

TEST_F(PasteTest, PathsBecomeRecordsInOrderSkippingWhatIsNotAFile) {
  const auto a = home.root() / "a.png";
  const auto b = home.root() / "b.m4a";
  std::ofstream(a) << "aa";
  std::ofstream(b) << "bbb";
  bool done = false;
  std::vector<std::shared_ptr<IncomingFile>> files;
  // Four paths give two records: the missing one and the directory drop out, and the rest keep
  // their order. The flag and the list are declared before the task and so outlive it.
  async::Task<void> task = collect({a, home.root() / "missing", home.root(), b}, done, files);
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->name(), "a.png");
  // The content is just two letters, so the kind is taken from the file name and not from the
  // data.
  EXPECT_TRUE(files[0]->isImage());
  EXPECT_EQ(files[1]->mime(), "audio/mp4");
  EXPECT_EQ(files[1]->size(), 3);
}

}  // namespace
}  // namespace plimo

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GTK has to be initialised before the first fixture makes a widget, and this object stays alive
  // until all tests have run. GoogleTest comes first and takes its own flags out of the arguments.
  Gtk::Main kit(argc, argv);
  return RUN_ALL_TESTS();
}
