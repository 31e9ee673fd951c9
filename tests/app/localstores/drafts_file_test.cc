/*
 * Checks the stores that keep a single text in a file, for unsent drafts and for collapsed plans,
 * and the avatar files kept by name in the cache folder. Both text stores write through tasks and
 * read back an optional text, but they part ways on empty text: drafts delete their file, plans
 * keep it empty. The avatar functions test a name before it becomes a path, so it cannot lead out
 * of the folder. Environment variables choose the folders, and some tests override them.
 */
#include "app/localstores/drafts_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "app/kit/xdg.h"
#include "tests/app/localstores/local_test_support.h"
#include "tests/support/test_files.h"

namespace plimo {
namespace {

using testing::EnvScope;

using testing::fileText;

class DraftsFileTest : public testing::LocalTest {};

TEST_F(DraftsFileTest, DraftsAreAPrivateFileAndEmptyTextDeletesIt) {
  FileUnsentDrafts drafts(unsentDraftsFile());
  EXPECT_EQ(drafts.file(), configFolder() / "unsent-drafts.json");
  wait(drafts.write(R"({"5":{"-1":{"text":"hi"}}})"));
  EXPECT_EQ(modeOf(drafts.file()), 0600u);
  EXPECT_EQ(modeOf(configFolder()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(drafts.file().string() + ".new"));
  EXPECT_EQ(wait(drafts.read()), R"({"5":{"-1":{"text":"hi"}}})");
  wait(drafts.write(""));
  EXPECT_FALSE(std::filesystem::exists(drafts.file()));
  // With the file deleted the read gives nullopt, not an empty text.
  EXPECT_EQ(wait(drafts.read()), std::nullopt);
}

TEST_F(DraftsFileTest, PlanCollapseKeepsAnEmptyFile) {
  FilePlanCollapse plans(planCollapseFile());
  EXPECT_EQ(plans.file(), configFolder() / "plan-collapsed.json");
  wait(plans.write("[1]"));
  wait(plans.write(""));
  EXPECT_TRUE(std::filesystem::exists(plans.file()));
  EXPECT_EQ(modeOf(plans.file()), 0600u);
  // The empty text was stored as such, so it must read back as "" and stay distinct from a file
  // that was never written.
  EXPECT_EQ(wait(plans.read()), "");
}

TEST_F(DraftsFileTest, ReadWaitsForTheWritesAskedBefore) {
  FileUnsentDrafts drafts(unsentDraftsFile());
  async::Task<void> a = drafts.write("one");
  async::Task<void> b = drafts.write("two");
  async::Task<void> c = drafts.write("three");
  // None of the three writes is awaited. The read has to queue behind them all, or it could find
  // no file, "one" or "two".
  EXPECT_EQ(wait(drafts.read()), "three");
}

TEST_F(DraftsFileTest, FailedWriteIsDroppedQuietly) {
  // A regular file blocks the folder's path. The write still finishes without throwing, and
  // because the text is not kept in memory the read finds nothing.
  std::ofstream(home.config() / "plimochat") << "a file where the folder belongs";
  FileUnsentDrafts drafts(unsentDraftsFile());
  wait(drafts.write("x"));
  EXPECT_EQ(wait(drafts.read()), std::nullopt);
}

TEST_F(DraftsFileTest, RelativeConfigHomeSharesTheHomeConfigFolder) {
  EnvScope relative("XDG_CONFIG_HOME", "relative");
  const auto folder = std::filesystem::path(std::getenv("HOME")) / ".config" / "plimochat";
  EXPECT_EQ(unsentDraftsFile(), folder / "unsent-drafts.json");
  EXPECT_EQ(planCollapseFile(), folder / "plan-collapsed.json");
  auto drafts = unsentDraftStore();
  wait(drafts->write("owed"));
  EXPECT_EQ(fileText(folder / "unsent-drafts.json"), "owed");
}

TEST_F(DraftsFileTest, MemoryVariantsKeepOneText) {
  MemoryUnsentDrafts drafts;
  MemoryPlanCollapse plans;
  EXPECT_EQ(wait(drafts.read()), std::nullopt);
  wait(drafts.write("d"));
  wait(plans.write(""));
  EXPECT_EQ(wait(drafts.read()), "d");
  EXPECT_EQ(wait(plans.read()), "");
}

TEST_F(DraftsFileTest, AvatarFilesRoundTripUnderTheCacheFolder) {
  EXPECT_EQ(avatarsFolder(), home.cache() / "plimochat" / "avatars");
  // A path is given only once the file exists, so a caller can take nullopt as "not stored yet".
  EXPECT_EQ(avatarFilePath("p1.jpg"), std::nullopt);
  // The explicit length of 10 carries the zero byte along; built from the plain literal, the
  // string would end after 4 bytes.
  wait(writeAvatarFile("p1.jpg", std::string("\x89PNG\0bytes", 10)));
  EXPECT_EQ(avatarFilePath("p1.jpg"), avatarsFolder() / "p1.jpg");
  EXPECT_EQ(wait(readAvatarFile("p1.jpg")), std::string("\x89PNG\0bytes", 10));
  EXPECT_EQ(wait(readAvatarFile("missing.jpg")), std::nullopt);
  for (const auto& entry : std::filesystem::directory_iterator(avatarsFolder())) {
    EXPECT_EQ(entry.path().extension(), ".jpg") << "no temporary file may remain: " << entry.path();
  }
}

TEST_F(DraftsFileTest, AvatarNamesThatAreNotPlainFileNamesAreRefused) {
  for (const char* name : {"", ".", "..", "../escape", "a/b", ".hidden"}) {
    EXPECT_FALSE(isSafeAvatarName(name)) << name;
    wait(writeAvatarFile(name, "x"));
    EXPECT_EQ(wait(readAvatarFile(name)), std::nullopt) << name;
    EXPECT_EQ(avatarFilePath(name), std::nullopt) << name;
  }
  // "../escape" taken literally would have landed here, one level above the avatars folder.
  EXPECT_FALSE(std::filesystem::exists(home.cache() / "plimochat" / "escape"));
  // 256 bytes is one more than the 255 that Linux file systems commonly allow for a name.
  EXPECT_FALSE(isSafeAvatarName(std::string(256, 'a')));
  EXPECT_TRUE(isSafeAvatarName("u_12.v3.jpg"));
}

TEST_F(DraftsFileTest, AvatarFolderRules) {
  {
    EnvScope relative("XDG_CACHE_HOME", "rel");
    EXPECT_EQ(avatarsFolder(), std::filesystem::path(std::getenv("HOME")) / ".cache/plimochat/avatars");
  }
  {
    // Without XDG_CACHE_HOME or HOME the account's own home folder serves, never a shared /tmp name.
    EnvScope noCache("XDG_CACHE_HOME", nullptr);
    EnvScope noHome("HOME", "");
    const std::filesystem::path folder = avatarsFolder();
    EXPECT_EQ(folder, kit::homeDir() / ".cache/plimochat/avatars");
    EXPECT_NE(folder.parent_path(), kit::tempDir());
  }
}

}  // namespace
}  // namespace plimo
