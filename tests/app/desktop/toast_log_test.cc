/*
 * Checks the toast log on a real file in a temporary home, with a virtual clock supplying the time
 * in front of each line. The tests cover appending, the file's permissions, starting over once the
 * log is too long, and a symbolic link sitting at the log's name.
 */
#include "app/desktop/toast_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/async/virtual_clock.h"
#include "app/kit/atomic_file.h"
#include "tests/support/temp_home.h"

namespace plimo::desktop {
namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ToastLogTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  async::VirtualClock clock;
  std::filesystem::path file = home.root() / "plimochat-toast.log";
  ToastLog log{file, clock};
};

TEST_F(ToastLogTest, LinesAreAddedWithTheirTimeAndAnOverlongLogStartsOver) {
  log.write("card window: frame not delivered: gone");
  log.write("second");
  const std::string two = contents(file);
  EXPECT_NE(two.find(" card window: frame not delivered: gone\n"), std::string::npos);
  EXPECT_TRUE(two.ends_with(" second\n"));
  // The virtual clock begins on this date, so the start of the file can be compared as fixed text.
  EXPECT_EQ(two.find("2024-01-01T"), 0u) << two;
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The size is checked before the new line is added. A log of exactly kLimitBytes still grows
  // past the limit by that line; one byte more and the old content goes, leaving a file smaller
  // than before.
  for (const size_t size : {ToastLog::kLimitBytes, ToastLog::kLimitBytes + 1}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    log.write("after");
    const std::string now = contents(file);
    EXPECT_EQ(now.size() > size, size == ToastLog::kLimitBytes) << size;
    EXPECT_TRUE(now.ends_with(" after\n"));
  }
}

TEST_F(ToastLogTest, ALinkAtTheLogsNameIsReplacedNeverWrittenThrough) {
  const std::filesystem::path victim = home.root() / "victim";
  std::ofstream(victim) << "keep me\n";
  // The link is made before the first write, so the log meets it when it opens its file. The
  // target must keep its text, and a regular file must take the link's place.
  std::filesystem::create_symlink(victim, file);
  log.write("line");
  EXPECT_EQ(contents(victim), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_TRUE(contents(file).ends_with(" line\n"));
  EXPECT_EQ(contents(file).find("keep me"), std::string::npos) << "nothing is read through the link";
}

}  // namespace
}  // namespace plimo::desktop
