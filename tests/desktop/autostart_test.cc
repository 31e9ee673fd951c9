/*
 * Checks how the application's autostart entry is written, found, read back and removed.
 * `set(true)` writes a desktop entry whose `Exec` value comes from the quoting helpers,
 * `enabled()` reads the file again, and `set(false)` deletes it. Tests that touch files work
 * inside a `TempHome`, so the user's real configuration stays as it is.
 */
#include "app/desktop/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_home.h"

namespace plimo::desktop {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // can be read right after.
  std::ofstream(path, std::ios::binary) << text;
}

// Two escapings are stacked: quoting for `Exec`, then the escaping of string values in the file. A
// backslash in the path is doubled by each and ends up as four, and `$` gets two backslashes in
// front. A percent sign is doubled but needs no quotes.
TEST(AutostartTest, ExecQuotingFollowsTheDesktopEntryRules) {
  struct Case {
    std::string executable;
    std::string exec;
  } cases[] = {
      {"/usr/bin/plimochat", "/usr/bin/plimochat --hidden"},
      {"/opt/PLIMO Chat/plimochat", "\"/opt/PLIMO Chat/plimochat\" --hidden"},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\" --hidden"},
      {"/opt/100%/plimochat", "/opt/100%%/plimochat --hidden"},
      {"/opt/$HOME/x", "\"/opt/\\\\$HOME/x\" --hidden"},
      {"/opt/say\"hi\"", "\"/opt/say\\\\\"hi\\\\\"\" --hidden"},
      {"/opt/it's", "\"/opt/it's\" --hidden"},
      {"/opt/tab\there", "\"/opt/tab\\there\" --hidden"},
      {"", "\"\" --hidden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktopExecValue({c.executable, "--hidden"}), c.exec) << c.executable;
  }
}

TEST(AutostartTest, EveryQuotedCharacterForcesQuotes) {
  // One reserved character in the middle of a word is enough to quote the whole argument. Only the
  // opening quote is checked here; the table above covers the escapes.
  for (char c : std::string(" \"'\\`$<>~|&;*?#()")) {
    std::string argument = std::string("a") + c + "b";
    EXPECT_EQ(desktopExecArg(argument).front(), '"') << argument;
  }
  EXPECT_EQ(desktopExecArg("--hidden"), "--hidden");
}

TEST(AutostartTest, PathTakesTheConfigurationBase) {
  EXPECT_EQ(autostartPath({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}), "/x/cfg/autostart/plimochat.desktop");
  EXPECT_EQ(autostartPath({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}),
            "/home/u/.config/autostart/plimochat.desktop");
  // With neither variable set the home part is empty, so the path starts at the root.
  EXPECT_EQ(autostartPath({}), "/.config/autostart/plimochat.desktop");
}

TEST(AutostartTest, TheWrittenEntryIsByteExactAndValid) {
  testing::TempHome home;
  LinuxAutostart entry((home.config() / "autostart/plimochat.desktop").string(), "/opt/PLIMO Chat/plimochat");
  entry.set(true);
  EXPECT_EQ(readFile(entry.path()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=PLIMO Chat\n"
            "Comment=PLIMO Chat chạy ở khay khi đăng nhập\n"
            "Exec=\"/opt/PLIMO Chat/plimochat\" --hidden\n"
            "Icon=com.brastell.plimochat\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n"
            "X-GNOME-Autostart-Delay=2\n");
  EXPECT_TRUE(entry.enabled());
  // Needs `desktop-file-validate` on the machine. Its error stream is merged into the output, so a
  // mere warning fails the test too, even when the exit status is 0.
  std::string command = "desktop-file-validate '" + entry.path() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(output, "");
  // The entry goes through a temporary name ending in `.new`, which must not be left behind.
  EXPECT_FALSE(fs::exists(entry.path() + ".new"));
}

TEST(AutostartTest, ALinkAtThePathIsReplacedNotWrittenThrough) {
  testing::TempHome home;
  fs::path victim = home.root() / "victim.txt";
  writeFile(victim, "keep me");
  fs::path path = home.config() / "autostart/plimochat.desktop";
  fs::create_directories(path.parent_path());
  fs::create_symlink(victim, path);
  // A link planted at the temporary name must not be followed either.
  fs::create_symlink(victim, path.string() + ".new");
  LinuxAutostart(path.string(), "/usr/bin/plimochat").set(true);
  // Both links point at this file, so its unchanged text shows that neither was written through.
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_NE(readFile(path).find("Exec=/usr/bin/plimochat --hidden\n"), std::string::npos);
}

TEST(AutostartTest, EnabledReadsTheStartOfEachLine) {
  testing::TempHome home;
  fs::path path = home.config() / "autostart/plimochat.desktop";
  LinuxAutostart entry(path.string(), "/usr/bin/plimochat");
  // A key counts only at the very start of a line and in exact case, with white space allowed
  // around the equals sign. The value is compared by its beginning, so `trueish` still hides the
  // entry while `tru` does not.
  struct Case {
    std::string tail;
    bool enabled;
  } cases[] = {
      {"", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"Hidden = true\n", false},
      {"Hidden=trueish\n", false},
      {"  Hidden=true\n", true},
      {"hidden=true\n", true},
      {"X-GNOME-Autostart-enabled = falsey\n", false},
      {"Hidden=tru\n", true},
      {"Hidden true\n", true},
      // A very long line of white space is read without a recursion per character.
      {"Hidden" + std::string(300000, ' ') + "=\t true\n", false},
      {"Hidden=" + std::string(300000, ' ') + "x\n", true},
  };
  for (const Case& c : cases) {
    // The tail follows two ordinary lines, so finding the key means looking past the first line of
    // the file.
    writeFile(path, "[Desktop Entry]\nType=Application\n" + c.tail);
    EXPECT_EQ(entry.enabled(), c.enabled) << c.tail;
  }
}

TEST(AutostartTest, TurningOffRemovesTheFileAndIsHarmlessWithoutOne) {
  testing::TempHome home;
  LinuxAutostart entry((home.config() / "autostart/plimochat.desktop").string(), "/usr/bin/plimochat");
  EXPECT_FALSE(entry.enabled());
  entry.set(true);
  EXPECT_TRUE(entry.enabled());
  entry.set(false);
  EXPECT_FALSE(fs::exists(entry.path()));
  // The file is already gone, so this second call shows that removing an absent entry is no error.
  EXPECT_NO_THROW(entry.set(false));
  EXPECT_FALSE(entry.enabled());
}

}  // namespace
}  // namespace plimo::desktop
