// Clip files on real files: the private folder and exclusive clips, deletion with its retries and
// marker on the virtual clock, and the sweep at start.

#include "app/voice/voice_clip_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/async/virtual_clock.h"
#include "tests/app/voice/file_times.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_files.h"

namespace plimo::voice {
namespace {

namespace fs = std::filesystem;
using plimo::testing::fileText;
using testing::modeOf;
using plimo::testing::writeText;

// Runs VoiceClipFiles on real files in a temporary home, with waits and wall time from a virtual
// clock. clipPath() makes the private folder and names a clip, and write() creates it once.
// remove() retries on the clock and leaves a ".delete" marker beside a clip that will not go.
// sweep() later finishes marked clips and clears old clips and markers without a clip, provided
// the folder is private.
constexpr int64_t kHourMs = int64_t{3600} * 1000;

class VoiceClipFilesTest : public ::testing::Test {
 protected:
  // Fixes the wall time first, because setAge dates files back from it and the sweep's idea of old
  // must use the same clock.
  VoiceClipFilesTest() { clock.setWallMs(1'780'000'000'000); }

  void setAge(const fs::path& path, int64_t ageMs) {
    ASSERT_TRUE(testing::setAge(path, clock.wallMs(), ageMs)) << path;
  }

  // A clip that cannot be unlinked: a folder stands at its path.
  void makeStubborn(const fs::path& path) { fs::create_directories(path / "inside"); }

  plimo::testing::TempHome home;
  async::VirtualClock clock;
  fs::path folder = home.cache() / "plimochat" / "voice";
  // Declared last, since it is built from the folder path and the clock above.
  VoiceClipFiles files{folder, clock};
};

TEST_F(VoiceClipFilesTest, ClipsAreWrittenOnceIntoAPrivateFolder) {
  const auto path = files.clipPath("0123abcd", "ogg");
  EXPECT_EQ(path, folder / "0123abcd.ogg");
  EXPECT_EQ(modeOf(folder), 0700);
  // clipPath only names the clip and creates no file, and a missing file has size -1.
  EXPECT_EQ(files.size(path), -1);
  files.write(path, "OggS take");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(files.read(path), "OggS take");
  EXPECT_EQ(files.size(path), 9);
  EXPECT_THROW(files.write(path, "other"), std::exception) << "a clip is never written over";
  EXPECT_EQ(files.read(path), "OggS take");

  // A link planted where a clip goes is not followed.
  const fs::path victim = home.root() / "victim";
  writeText(victim, "keep");
  fs::create_symlink(victim, folder / "planted.ogg");
  EXPECT_THROW(files.write(folder / "planted.ogg", "x"), std::exception);
  EXPECT_EQ(fileText(victim), "keep");
  EXPECT_THROW(files.read(folder / "missing.ogg"), std::exception);
}

TEST_F(VoiceClipFilesTest, AFolderOrNameThatIsNotSafeIsRefused) {
  const fs::path real = home.root() / "elsewhere";
  fs::create_directories(real);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* id;
    const char* ext;
  } cases[] = {
      {"link", [&] { fs::create_directory_symlink(real, folder); }, "a", "ogg"},
      {"group-writable", [&] { fs::create_directories(folder), ::chmod(folder.c_str(), 0770); }, "a", "ogg"},
      {"a file", [&] { writeText(folder, "x"); }, "a", "ogg"},
      {"id leaving the folder", [] {}, "../a", "ogg"},
      {"upper-case ext", [] {}, "a", "OGG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case. For a link this removes the link itself and not the folder behind
    // it, and the parent is made again so that the next case can put something at `folder`.
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    c.prepare();
    EXPECT_THROW((void)files.clipPath(c.id, c.ext), std::exception);
    // Shows that nothing was created through the link in the first case.
    EXPECT_TRUE(fs::is_empty(real));
  }
}

TEST_F(VoiceClipFilesTest, AMissingClipIsDeletedAtOnceAndItsLeftoverMarkerGoes) {
  const auto path = files.clipPath("gone", "ogg");
  writeText(path.string() + ".delete", "");
  auto task = files.remove(path);
  // Done without any move of the clock: a clip that is already missing needs no retry.
  EXPECT_TRUE(task.done());
  EXPECT_FALSE(fs::exists(path.string() + ".delete"));
}

TEST_F(VoiceClipFilesTest, AStubbornClipIsTriedThreeTimesThenMarkedAndTheNextSweepFinishesIt) {
  const auto path = files.clipPath("stubborn", "ogg");
  makeStubborn(path);
  ::testing::internal::CaptureStderr();
  auto task = files.remove(path);
  clock.advance(async::Millis(149));
  EXPECT_FALSE(task.done()) << "the third attempt comes 50 + 100 ms after the first";
  clock.advance(async::Millis(1));
  ASSERT_TRUE(task.done());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("plimochat: voice clips: delete failed (" + path.string() + ")"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(path.string() + ".delete"));
  EXPECT_EQ(modeOf(path.string() + ".delete"), 0600);

  // At the next start the clip can go: the sweep deletes it although it is young, and its marker.
  fs::remove_all(path);
  writeText(path, "take");
  struct Case {
    // The age limit for unmarked clips lies between 23 and 25 hours. Age does not save a marker:
    // without its clip it goes even when new.
    const char* name;
    int64_t ageMs;
    bool stays;
  } strays[] = {
      {"young.ogg", 23 * kHourMs, true},
      {"old.ogg", 25 * kHourMs, false},
      {"orphan.ogg.delete", 0, false},  // a marker without its clip
      {"old-marker.ogg.delete", 400 * kHourMs, false},
  };
  for (const auto& c : strays) {
    writeText(folder / c.name, "x");
    setAge(folder / c.name, c.ageMs);
  }
  auto sweep = files.sweep();
  // Runs the waits the sweep may have left on the clock, so that its task can end without real
  // time passing.
  clock.drain();
  ASSERT_TRUE(sweep.done());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + ".delete"));
  for (const auto& c : strays) EXPECT_EQ(fs::exists(folder / c.name), c.stays) << c.name;
}

TEST_F(VoiceClipFilesTest, TheSweepLeavesAFolderThatIsNotPrivate) {
  fs::create_directories(folder);
  writeText(folder / "someone-elses.ogg", "x");
  // At 48 hours this file would be swept from a private folder, so its survival is due to the
  // folder's mode alone.
  setAge(folder / "someone-elses.ogg", 48 * kHourMs);
  ::chmod(folder.c_str(), 0777);
  ::testing::internal::CaptureStderr();
  auto sweep = files.sweep();
  clock.drain();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sweep.done());
  EXPECT_TRUE(fs::exists(folder / "someone-elses.ogg"));
}

}  // namespace
}  // namespace plimo::voice
