// The save-location and folder choosers in real windows on a private display: the suggested safe
// name, the one file-type group, the extension added to a bare name, and cancel.

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/controls/save_chooser.h"
#include "tests/app/api/api_fixture.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo::testing {
namespace {

namespace fs = std::filesystem;

// The file chooser dialog on screen, once it is there.
GtkWidget* openChooser() {
  // Stays null when the wait ends without a match, so callers assert on the result before they use
  // it. With several visible choosers the last one in the list wins, because the loop does not
  // stop at a match.
  GtkWidget* found = nullptr;
  runUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
      auto* widget = GTK_WIDGET(it->data);
      // The toplevel list also holds hidden windows, so the visibility test keeps a dialog that is
      // not shown yet from being taken.
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
    }
    // The caller owns the list but not the windows in it, so just the list nodes are freed.
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

// Points the dialog at `folder` and waits until it shows it.
void showFolder(GtkWidget* dialog, const fs::path& folder) {
  // GTK loads the folder asynchronously. A name accepted before the change has taken effect could
  // be joined to the old folder, hence the wait below.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  runUntil([&] {
    gchar* now = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const bool there = now != nullptr && fs::path(now) == folder;
    // The chooser returns a newly allocated string or null. The comparison is finished before the
    // string is freed, and g_free accepts null.
    g_free(now);
    return there;
  });
}

// Presses the dialog's button of that answer, as the user would.
void press(GtkWidget* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  // A failed ASSERT in a helper returns from the helper alone; the calling test goes on and then
  // fails at its own wait.
  ASSERT_NE(button, nullptr);
  gtk_button_clicked(GTK_BUTTON(button));
}

// Wraps the task so that its result or error lands in a shared outcome. The wrapping task is moved
// into keep, which owns it while the test works the dialog.
template <class T>
std::shared_ptr<Outcome<T>> run(async::Task<T> task, std::vector<async::Task<void>>& keep) {
  auto out = std::make_shared<Outcome<T>>();
  keep.push_back(capture(std::move(task), out));
  return out;
}

class SaveChooserTest : public ::testing::Test {
 protected:
  // Drops the coroutines first, while the temporary home still exists.
  ~SaveChooserTest() override { tasks.clear(); }
  TempHome home;
  std::vector<async::Task<void>> tasks;
};

TEST_F(SaveChooserTest, SuggestsTheSafeNameOffersItsTypeAndAddsItsExtension) {
  GtkDeviceSaver saver;
  // The slash is replaced, so the suggestion reads "báo_cáo.PDF" and cannot name a subfolder. The
  // letter case of the extension is kept.
  auto chosen = run(saver.askSavePath("báo/cáo.PDF"), tasks);
  GtkWidget* dialog = openChooser();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "báo_cáo.PDF");
  g_free(name);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "PDF");

  showFolder(dialog, home.root());
  // The typed name has no extension, so the ending of the suggested name is added exactly as
  // written there: "bản sao" becomes "bản sao.PDF", not ".pdf".
  gtk_file_chooser_set_current_name(chooser, "bản sao");
  press(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(runUntil([&] { return chosen->done; }));
  EXPECT_EQ(chosen->get(), (home.root() / "bản sao.PDF").string());
}

TEST_F(SaveChooserTest, ANameWithItsOwnExtensionKeepsIt) {
  GtkDeviceSaver saver;
  auto chosen = run(saver.askSavePath("a.pdf"), tasks);
  GtkWidget* dialog = openChooser();
  ASSERT_NE(dialog, nullptr);
  showFolder(dialog, home.root());
  // The suggestion ends in ".pdf" but the typed ".txt" counts as an extension, so nothing is
  // appended.
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "b.txt");
  press(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(runUntil([&] { return chosen->done; }));
  EXPECT_EQ(chosen->get(), (home.root() / "b.txt").string());
}

TEST_F(SaveChooserTest, CancelGivesNothing) {
  GtkDeviceSaver saver;
  auto chosen = run(saver.askSavePath("README"), tasks);
  GtkWidget* dialog = openChooser();
  ASSERT_NE(dialog, nullptr);
  // "README" has no extension to build a file type from, so the dialog gets no filter at all.
  EXPECT_EQ(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog)), nullptr);
  press(dialog, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(runUntil([&] { return chosen->done; }));
  // Cancelling is an ordinary answer, an empty optional, and not an exception.
  EXPECT_EQ(chosen->get(), std::nullopt);
}

TEST_F(SaveChooserTest, TheFolderChooserGivesAFolder) {
  GtkDeviceSaver saver;
  auto chosen = run(saver.askFolder(), tasks);
  GtkWidget* dialog = openChooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // The folder has to exist on disk before the dialog can select it.
  fs::create_directories(home.root() / "đích");
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), (home.root() / "đích").c_str());
  // The selection also arrives asynchronously, so the button is pressed after the dialog reports
  // the new folder.
  runUntil([&] {
    gchar* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    bool there = now != nullptr && fs::path(now) == home.root() / "đích";
    g_free(now);
    return there;
  });
  press(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(runUntil([&] { return chosen->done; }));
  std::optional<std::string> folder = chosen->get();
  ASSERT_TRUE(folder);
  EXPECT_EQ(fs::path(*folder), home.root() / "đích");
}

}  // namespace
}  // namespace plimo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GTK is initialised after GoogleTest has taken its own flags out of argv, and kit has to live
  // until the last test has run.
  Gtk::Main kit(argc, argv);
  return RUN_ALL_TESTS();
}
