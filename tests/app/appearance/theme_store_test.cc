/*
 * Checks where the theme choice is stored, which texts count as a valid choice, and how queued
 * writes behave. File writes are asynchronous: each test queues them, then runs a private main
 * context until the completion callbacks have come in, and only then looks at the file. The
 * in-memory store is checked at the end and needs no loop, because it completes inside the call.
 */
#include "app/appearance/theme_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_files.h"

namespace plimo {
namespace {

namespace fs = std::filesystem;

// A private main context for the store's completions.
class ThemeStoreFiles : public ::testing::Test {
 protected:
  // Pushed before a test creates its store, so completions are delivered to this context and not
  // to the global default one, which nothing runs here.
  void SetUp() override {
    _context = g_main_context_new();
    g_main_context_push_thread_default(_context);
  }
  void TearDown() override {
    g_main_context_pop_thread_default(_context);
    g_main_context_unref(_context);
  }

  // Runs the context until `done` holds (or five seconds pass).
  bool runUntil(const std::function<bool()>& done) { return testing::runUntil(done, std::chrono::seconds(5), _context); }

  testing::TempHome _home;
  GMainContext* _context = nullptr;
};

TEST_F(ThemeStoreFiles, TheFileLiesInTheConfigurationFolder) {
  EXPECT_EQ(themeFile(), _home.config() / "plimochat" / "appearance");
  auto store = themeStore(_home.config() / "plimochat");
  EXPECT_EQ(dynamic_cast<FileThemeStore*>(store.get())->file(), themeFile());
  // The folder the environment names, not the one the variables name now.
  auto elsewhere = themeStore("/elsewhere/plimochat");
  EXPECT_EQ(dynamic_cast<FileThemeStore*>(elsewhere.get())->file(), std::filesystem::path("/elsewhere/plimochat/appearance"));
}

TEST_F(ThemeStoreFiles, ReadsTheStoredName) {
  FileThemeStore store(themeFile());
  EXPECT_EQ(store.readSync(), std::nullopt) << "no file";
  // White space around a name is dropped, but case is not ignored. The long entry would be a valid
  // "dark" once trimmed, so its refusal shows that the length of the text is limited too.
  const std::pair<std::string, std::optional<AppTheme>> cases[] = {
      {"  light\n", AppTheme::light}, {"system", AppTheme::system}, {"Light", std::nullopt},
      {"", std::nullopt},             {std::string(5000, ' ') + "dark", std::nullopt},
  };
  for (const auto& [text, theme] : cases) {
    testing::writeText(themeFile(), text);
    EXPECT_EQ(store.readSync(), theme) << "'" << text.substr(0, 20) << "'";
  }
  fs::remove(themeFile());
  fs::create_directory(themeFile());
  EXPECT_EQ(store.readSync(), std::nullopt) << "a folder in its place";
}

TEST_F(ThemeStoreFiles, WritesInCallOrderAndTheLaterNameStays) {
  FileThemeStore store(themeFile());
  std::vector<std::string> finished;
  // The callback reads the file as it completes: "light:light" shows that the second write had not
  // yet replaced the first one's text.
  store.write(AppTheme::light, [&] { finished.push_back("light:" + testing::fileText(themeFile())); });
  store.write(AppTheme::system, [&] { finished.push_back("system:" + testing::fileText(themeFile())); });
  // Has no callback, so four writes give three entries, and "last" still has to wait for this one.
  store.write(AppTheme::dark);
  store.write(AppTheme::system, [&] { finished.push_back("last"); });
  ASSERT_TRUE(runUntil([&] { return finished.size() == 3; }));
  EXPECT_EQ(finished, (std::vector<std::string>{"light:light", "system:system", "last"}));
  EXPECT_EQ(testing::fileText(themeFile()), "system");
  EXPECT_EQ(store.readSync(), AppTheme::system);
  EXPECT_FALSE(fs::exists(themeFile().string() + ".new"));

  struct stat file {}, folder{};
  ASSERT_EQ(stat(themeFile().c_str(), &file), 0);
  ASSERT_EQ(stat(themeFile().parent_path().c_str(), &folder), 0);
  // The mask leaves only the permission bits: the file is readable and writable by its owner
  // alone, and the folder, which the store had to create, is closed to others.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(ThemeStoreFiles, AFailedWriteCompletesAndLeavesTheFileAlone) {
  testing::writeText(themeFile(), "light");
  // A folder where the temporary file would go makes the write fail.
  fs::create_directory(themeFile().string() + ".new");
  FileThemeStore store(themeFile());
  int done = 0;
  // The callback reports the end of a write, not its success. The second write completing as well
  // shows that a failure does not block the queue.
  store.write(AppTheme::dark, [&] { ++done; });
  store.write(AppTheme::system, [&] { ++done; });
  ASSERT_TRUE(runUntil([&] { return done == 2; }));
  EXPECT_EQ(testing::fileText(themeFile()), "light");
  EXPECT_EQ(store.readSync(), AppTheme::light);
}

TEST_F(ThemeStoreFiles, QueuedWritesOutliveTheStore) {
  // Declared outside the block because the callback sets it after the store is gone.
  bool last = false;
  {
    FileThemeStore store(themeFile());
    store.write(AppTheme::light);
    store.write(AppTheme::system, [&] { last = true; });
  }
  ASSERT_TRUE(runUntil([&] { return last; }));
  EXPECT_EQ(testing::fileText(themeFile()), "system");
}

TEST(MemoryThemeStoreTest, KeepsOneValueAndTouchesNoFile) {
  testing::TempHome home;
  MemoryThemeStore store;
  EXPECT_EQ(store.readSync(), std::nullopt);
  bool done = false;
  store.write(AppTheme::light, [&] { done = true; });
  // Checked without running any loop: this store calls back before write() returns.
  EXPECT_TRUE(done);
  EXPECT_EQ(store.readSync(), AppTheme::light);
  EXPECT_EQ(store.writes(), 1);
  EXPECT_FALSE(fs::exists(themeFile()));
}

}  // namespace
}  // namespace plimo
