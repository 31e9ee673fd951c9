/*
 * Checks where a session token ends up when it is saved, loaded and cleared: a file in the config
 * folder comes first, then the keyring, then a copy in memory. Most cases use a keyring whose
 * failures are switched on by flags, and block the file by putting a plain file where its folder
 * belongs. The last case repeats the fallback against the desktop keyring on a private bus. The
 * store hands back tasks, so a test waits on them before it looks at files, entries or the cached
 * token.
 */
#include "app/localstores/session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "tests/app/localstores/local_test_support.h"
#include "tests/app/localstores/private_keyring.h"
#include "tests/app/state/memory_keyring.h"
#include "tests/support/test_files.h"

namespace plimo {
namespace {

using testing::MemoryKeyring;

using testing::fileText;

class SessionStoreTest : public testing::LocalTest {
 protected:
  // Shared with the store, so a flag or entry changed here during a test is what the store meets
  // next. It must stay declared above the store, because members are initialised in order of
  // declaration.
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  SessionTokenStore store{std::nullopt, keyring};
  std::filesystem::path sessionPath() { return configFolder() / "session"; }
  // Writes the file behind the store's back, which leaves the store's cached token as it was.
  void putSession(const std::string& text) {
    std::filesystem::create_directories(configFolder());
    std::ofstream(sessionPath(), std::ios::binary) << text;
  }
  void blockFolder() {
    std::filesystem::remove_all(configFolder());
    std::ofstream(configFolder()) << "a file where the folder belongs";
  }
};

TEST_F(SessionStoreTest, SaveSessionLeavesAPrivateFolderAndFileAndNoTemporaryFile) {
  // Under a umask of 077 a folder made with 0777 would come out as 0700 anyway and hide a store
  // that sets no modes itself.
  const mode_t old = ::umask(0);  // the modes must not depend on the umask
  wait(store.save("tok-1"));
  ::umask(old);
  EXPECT_EQ(modeOf(configFolder()), 0700u);
  EXPECT_EQ(modeOf(sessionFile()), 0600u);
  EXPECT_EQ(sessionFile(), sessionPath());
  EXPECT_EQ(fileText(sessionPath()), "tok-1");
  EXPECT_FALSE(std::filesystem::exists(sessionPath().string() + ".new"));
  EXPECT_EQ(store.problem(), "");
  EXPECT_EQ(store.cachedToken(), "tok-1");
  EXPECT_EQ(wait(store.load()), "tok-1");
}

TEST_F(SessionStoreTest, SaveTightensAnExistingOpenFolder) {
  std::filesystem::create_directories(configFolder());
  std::filesystem::permissions(configFolder(), std::filesystem::perms(0755));
  wait(store.save("tok"));
  EXPECT_EQ(modeOf(configFolder()), 0700u);
  // A token that reached the file is not copied to the keyring as well.
  EXPECT_TRUE(keyring->entries.empty());
}

TEST_F(SessionStoreTest, LoadTrimsTheFilesWhiteSpace) {
  putSession("  tok-2 \n");
  EXPECT_EQ(wait(store.load()), "tok-2");
}

TEST_F(SessionStoreTest, WhiteSpaceOnlyFileFallsBackToTheKeyringThenTheCachedToken) {
  putSession("\n");
  keyring->entries[kSessionKeyringKey] = " from-keyring ";
  EXPECT_EQ(wait(store.load()), " from-keyring ") << "the keyring's text is returned as stored";
  keyring->entries.clear();
  // Loading does not fill the cache: with the entry gone, the text read from the keyring a moment
  // ago is not returned again.
  EXPECT_EQ(wait(store.load()), "");
  blockFolder();
  keyring->failWrite = true;
  // With both the file and the keyring refusing the token, the cache is the one place left that
  // holds it.
  wait(store.save("kept-in-memory"));
  EXPECT_EQ(wait(store.load()), "kept-in-memory");
}

// An entry that exists but is empty counts as an answer, so load stops there and does not go on to
// the cached token. The save goes to the file and leaves the empty entry alone; removing the file
// then sends load to the keyring.
TEST_F(SessionStoreTest, EmptyKeyringEntryGivesEmptyToken) {
  keyring->entries[kSessionKeyringKey] = "";
  wait(store.save("cached"));
  std::filesystem::remove(sessionPath());
  EXPECT_EQ(wait(store.load()), "");
}

TEST_F(SessionStoreTest, UnwritableFolderPutsTheTokenInTheKeyring) {
  blockFolder();
  wait(store.save("tok-3"));
  EXPECT_EQ(keyring->entries[kSessionKeyringKey], "tok-3");
  EXPECT_EQ(store.problem(), "");
  EXPECT_EQ(wait(store.load()), "tok-3");
}

TEST_F(SessionStoreTest, FailedRenameRemovesTheTemporaryFileAndLeavesTheOldTarget) {
  // The config folder itself can be written here, so the save gets as far as the rename before it
  // fails, with the temporary file already on disk.
  std::filesystem::create_directories(sessionPath() / "in-the-way");  // "session" is a folder: rename fails
  wait(store.save("tok-4"));
  EXPECT_FALSE(std::filesystem::exists(sessionPath().string() + ".new"));
  EXPECT_TRUE(std::filesystem::is_directory(sessionPath()));
  EXPECT_EQ(keyring->entries[kSessionKeyringKey], "tok-4");
}

TEST_F(SessionStoreTest, NeitherFileNorKeyringMarksWriteAndLogsWithoutTheToken) {
  blockFolder();
  keyring->failWrite = true;
  ::testing::internal::CaptureStderr();
  wait(store.save("secret-token"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(store.problem(), "write");
  EXPECT_NE(log.find("plimochat: session store: write failed: no keyring service"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-token"), std::string::npos);
  // The next successful save clears the marker.
  keyring->failWrite = false;
  // The folder is still blocked, so this save succeeds through the keyring alone, and that is
  // enough to clear the marker.
  wait(store.save("again"));
  EXPECT_EQ(store.problem(), "");
}

TEST_F(SessionStoreTest, KeyringReadFailureGivesTheCachedTokenAndIsLogged) {
  blockFolder();
  wait(store.save("cached"));  // lands in the keyring, and in the cache
  keyring->failRead = true;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(wait(store.load()), "cached");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("plimochat: session store: read failed: keyring is locked"), std::string::npos) << log;
}

TEST_F(SessionStoreTest, ClearRemovesFileAndKeyringEntry) {
  wait(store.save("tok"));
  // Set by hand, since a save that reaches the file leaves the keyring alone. If clear removed
  // just the file, the next load would fall through to this older token.
  keyring->entries[kSessionKeyringKey] = "older";
  wait(store.clear());
  EXPECT_FALSE(std::filesystem::exists(sessionPath()));
  EXPECT_TRUE(keyring->entries.empty());
  EXPECT_EQ(store.cachedToken(), "");
  EXPECT_EQ(wait(store.load()), "");
}

TEST_F(SessionStoreTest, ClearThatCannotReachTheKeyringLeavesItsTokenLoadable) {
  keyring->entries[kSessionKeyringKey] = "still-there";
  keyring->failRemove = true;
  wait(store.clear());
  // The failed removal does not surface from clear. The emptied cache does not hide the entry
  // either, because load asks the keyring before the cache.
  EXPECT_EQ(wait(store.load()), "still-there");
}

TEST_F(SessionStoreTest, OperationsRunInCallOrder) {
  async::Task<void> save = store.save("first");
  async::Task<void> clear = store.clear();
  // Nothing is waited on between the three calls. Had the clear run after this save, the file
  // would be gone; had the first save run last, it would hold "first".
  async::Task<void> second = store.save("second");
  wait(std::move(second));
  EXPECT_EQ(fileText(sessionPath()), "second");
}

// The desktop keyring itself, on a private bus with an unlocked test keyring.
class DesktopKeyringTest : public testing::LocalTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing keyring is reported
  // once with its reason.
  void SetUp() override {
    try {
      testing::PrivateKeyring::shared();
    } catch (const std::exception& e) {
      GTEST_FAIL() << "private keyring: " << e.what();
    }
  }
};

TEST_F(DesktopKeyringTest, BlockedFolderPutsTheTokenInTheKeyringAndItLoadsBack) {
  std::ofstream(home.config() / "plimochat") << "a file where the folder belongs";
  SessionTokenStore app(std::nullopt, std::make_shared<DesktopKeyring>());
  // The private keyring is shared, so an entry left by an earlier user of it is removed before the
  // test begins.
  wait(app.clear());
  wait(app.save("desk-token"));
  EXPECT_EQ(app.problem(), "");
  DesktopKeyring desktop;
  EXPECT_EQ(wait(desktop.read(kSessionKeyringKey)), "desk-token");

  // A fresh store (the next run) finds it in the keyring.
  SessionTokenStore nextRun(std::nullopt, std::make_shared<DesktopKeyring>());
  EXPECT_EQ(wait(nextRun.load()), "desk-token");

  wait(app.clear());
  EXPECT_EQ(wait(desktop.read(kSessionKeyringKey)), std::nullopt);
  // The second store read the token earlier but did not cache it, so a clear made through the
  // first store takes effect here too.
  EXPECT_EQ(wait(nextRun.load()), "");
  // Removing an entry that is not there is no failure.
  wait(desktop.remove(kSessionKeyringKey));
}

}  // namespace
}  // namespace plimo
