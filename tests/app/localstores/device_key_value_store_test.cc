/*
 * Exercises the store that keeps one file per key in the private config folder, together with the
 * rule that picks the folder, the naming of files and the removal of old upload keys. The store
 * also holds values in memory, so the tests set the two sides against each other: they plant,
 * block or delete files behind its back and check which side a read answers from. A second store
 * over the same folder plays the next run, which starts without that memory. Writes must reach the
 * disk in call order, even when a caller drops its task.
 */
#include "app/localstores/device_key_value_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/kit/atomic_file.h"
#include "tests/app/localstores/local_test_support.h"
#include "tests/support/test_files.h"

namespace plimo {
namespace {

using testing::EnvScope;

using testing::fileText;
using testing::writeText;

class DeviceKeyValueStoreTest : public testing::LocalTest {
 protected:
  std::filesystem::path fileOf(const std::string& key) { return configFolder() / DeviceKeyValueStore::fileNameFor(key); }
  // Makes every write of `key` fail: a folder sits where its temporary file would be created.
  void blockWritesOf(const std::string& key) {
    // The key's own file is left alone, so an older value on disk survives the failed write.
    // Creating the folder also creates the config folder above it.
    std::filesystem::create_directories(fileOf(key).string() + kit::pidTempSuffix());
  }
};

TEST_F(DeviceKeyValueStoreTest, WriteCreatesTheKeysFileInThePrivateConfigFolder) {
  DeviceKeyValueStore store;
  wait(store.write("plimochat.signed_in.https://a.example", "{\"id\":1}"));
  const auto file = configFolder() / "plimochat.signed_in.https___a.example";
  EXPECT_EQ(fileText(file), "{\"id\":1}");
  EXPECT_EQ(modeOf(configFolder()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(file.string() + kit::pidTempSuffix()));
  EXPECT_EQ(wait(store.read("plimochat.signed_in.https://a.example")), "{\"id\":1}");
  // A second store of the same folder (the next run) reads the file.
  DeviceKeyValueStore nextRun;
  EXPECT_EQ(wait(nextRun.read("plimochat.signed_in.https://a.example")), "{\"id\":1}");
}

TEST_F(DeviceKeyValueStoreTest, WritingTheSameValueTwiceTouchesTheFileOnce) {
  DeviceKeyValueStore store;
  wait(store.write("plimochat.k", "v"));
  const ino_t first = inodeOf(fileOf("plimochat.k"));
  // Guards the comparison below: with no file at all, two lookups could give the same answer and
  // prove nothing.
  ASSERT_NE(first, 0u);
  wait(store.write("plimochat.k", "v"));
  EXPECT_EQ(inodeOf(fileOf("plimochat.k")), first) << "an unchanged value must not be written again";
  // Not even looked at: a file removed behind the store's back is not recreated by the same value.
  std::filesystem::remove(fileOf("plimochat.k"));
  wait(store.write("plimochat.k", "v"));
  EXPECT_FALSE(std::filesystem::exists(fileOf("plimochat.k")));
  wait(store.write("plimochat.k", "w"));
  EXPECT_EQ(fileText(fileOf("plimochat.k")), "w");
}

TEST_F(DeviceKeyValueStoreTest, EmptyValueIsAnEmptyFileAndReadsBackEmpty) {
  DeviceKeyValueStore store;
  wait(store.write("plimochat.k", "x"));
  wait(store.write("plimochat.k", ""));
  EXPECT_TRUE(std::filesystem::exists(fileOf("plimochat.k")));
  EXPECT_EQ(std::filesystem::file_size(fileOf("plimochat.k")), 0u);
  DeviceKeyValueStore nextRun;
  // An empty value and a missing key must stay apart: a file of zero bytes reads as "", a key
  // never written as nullopt.
  EXPECT_EQ(wait(nextRun.read("plimochat.k")), "");
  EXPECT_EQ(wait(nextRun.read("plimochat.never")), std::nullopt);
}

TEST_F(DeviceKeyValueStoreTest, FailedWriteStaysReadableFromMemoryAndIsRetriedByTheSameValue) {
  DeviceKeyValueStore store;
  blockWritesOf("plimochat.k");
  wait(store.write("plimochat.k", "v1"));
  EXPECT_FALSE(std::filesystem::exists(fileOf("plimochat.k")));
  // There is no file to read, so the answer can only come from memory.
  EXPECT_EQ(wait(store.read("plimochat.k")), "v1");
  // Once the way is clear, the same value is written (the store knows it is not on disk).
  std::filesystem::remove(fileOf("plimochat.k").string() + kit::pidTempSuffix());
  wait(store.write("plimochat.k", "v1"));
  EXPECT_EQ(fileText(fileOf("plimochat.k")), "v1");
}

TEST_F(DeviceKeyValueStoreTest, FailedWriteOverAnOlderFileReadsTheOlderFile) {
  writeText(fileOf("plimochat.k"), "old");
  DeviceKeyValueStore store;
  blockWritesOf("plimochat.k");
  wait(store.write("plimochat.k", "new"));
  // Unlike the case without a file, a readable file wins here over the value whose write failed.
  EXPECT_EQ(wait(store.read("plimochat.k")), "old");
}

TEST_F(DeviceKeyValueStoreTest, UnusableFolderKeepsEveryValueInMemory) {
  // A regular file takes the folder's name, so no key can reach the disk. Two keys are used to
  // show that memory keeps them apart.
  writeText(home.config() / "plimochat", "not a folder");
  DeviceKeyValueStore store;
  wait(store.write("plimochat.a", "1"));
  wait(store.write("plimochat.b", "2"));
  EXPECT_EQ(wait(store.read("plimochat.a")), "1");
  EXPECT_EQ(wait(store.read("plimochat.b")), "2");
}

TEST_F(DeviceKeyValueStoreTest, ReadDuringAPendingWriteGivesTheValueBeingWritten) {
  writeText(fileOf("plimochat.k"), "old");
  DeviceKeyValueStore store;
  // The task is held but not awaited, so the read below is asked while the write may still be on
  // its way and the file may still say "old".
  async::Task<void> writing = store.write("plimochat.k", "new");
  EXPECT_EQ(wait(store.read("plimochat.k")), "new");
  wait(std::move(writing));
  EXPECT_EQ(wait(store.read("plimochat.k")), "new");
  EXPECT_EQ(fileText(fileOf("plimochat.k")), "new");
}

TEST_F(DeviceKeyValueStoreTest, ReadThatStartedBeforeAWriteDoesNotBringTheOldValueBack) {
  writeText(fileOf("plimochat.k"), "old");
  DeviceKeyValueStore store;
  async::Task<std::optional<std::string>> reading = store.read("plimochat.k");  // now reading the file
  async::Task<void> writing = store.write("plimochat.k", "new");
  // The read was asked first, yet it must answer with the newer value. If it passed on or
  // remembered what it found in the file, "old" would replace the value written since.
  EXPECT_EQ(wait(std::move(reading)), "new");
  wait(std::move(writing));
  EXPECT_EQ(wait(store.read("plimochat.k")), "new");
}

TEST_F(DeviceKeyValueStoreTest, WritesReachTheDiskInCallOrder) {
  DeviceKeyValueStore store;
  std::vector<async::Task<void>> writes;
  for (int i = 0; i < 25; ++i) writes.push_back(store.write("plimochat.k", "v" + std::to_string(i)));
  // Dropping the callers' tasks does not stop the writes behind them.
  writes.erase(writes.begin(), writes.begin() + 10);
  // Tasks 10 to 24 are left, so the last one belongs to "v24". Once it is done, no earlier value
  // may still reach the file.
  wait(std::move(writes.back()));
  EXPECT_EQ(fileText(fileOf("plimochat.k")), "v24");
}

TEST_F(DeviceKeyValueStoreTest, UnreadableFileReadsAsTheValueOfThisRun) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8. With the file unreadable as text and
  // nothing written by this store, the read has only nullopt to give.
  writeText(fileOf("plimochat.k"), std::string("\xff\xfe bad", 6));
  DeviceKeyValueStore store;
  EXPECT_EQ(wait(store.read("plimochat.k")), std::nullopt);
}

TEST_F(DeviceKeyValueStoreTest, KeysBecomePlainFileNames) {
  EXPECT_EQ(DeviceKeyValueStore::fileNameFor("chat-cache-session:https://a.example:8443"),
            "chat-cache-session_https___a.example_8443");
  // Dots inside a longer name are kept. With every '/' replaced, ".." is no longer a path step of
  // its own.
  EXPECT_EQ(DeviceKeyValueStore::fileNameFor("plimochat.x/../../etc"), "plimochat.x_.._.._etc");
  // This whole name would mean the parent folder, so here the dots are replaced too.
  EXPECT_EQ(DeviceKeyValueStore::fileNameFor(".."), "__");
  // The letter "ê" takes two bytes in UTF-8 and becomes two underscores, so replacement works on
  // bytes, not characters.
  EXPECT_EQ(DeviceKeyValueStore::fileNameFor("tên"), "t__n");
}

TEST(DeviceStoreFolder, FollowsTheConfigurationBaseRule) {
  testing::TempHome home;
  const std::filesystem::path homeConfig = std::filesystem::path(std::getenv("HOME")) / ".config" / "plimochat";
  {
    EnvScope unset("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(deviceStoreFolder(), homeConfig);
  }
  {
    EnvScope empty("XDG_CONFIG_HOME", "");
    EXPECT_EQ(deviceStoreFolder(), homeConfig);
  }
  {
    EnvScope relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(deviceStoreFolder(), homeConfig);
  }
  {
    EnvScope absolute("XDG_CONFIG_HOME", "/somewhere/else");
    EXPECT_EQ(deviceStoreFolder(), std::filesystem::path("/somewhere/else/plimochat"));
  }
}

TEST_F(DeviceKeyValueStoreTest, RelativeConfigHomeWritesUnderHomeConfig) {
  EnvScope relative("XDG_CONFIG_HOME", "relative");
  // Goes through a real write, which shows that the store itself follows the folder rule and not
  // just deviceStoreFolder().
  DeviceKeyValueStore store;
  wait(store.write("plimochat.k", "v"));
  EXPECT_EQ(fileText(std::filesystem::path(std::getenv("HOME")) / ".config/plimochat/plimochat.k"), "v");
}

TEST(LegacyUploadKey, MatchesOnlyTheEarlierFormat) {
  const std::string hex64(64, 'a');
  // A legacy key is the prefix at the very start followed by exactly 64 lowercase hex digits and
  // nothing else. The last case has the right length, 63 + 1, and fails only because 'g' is not a
  // hex digit.
  struct Case {
    std::string key;
    bool legacy;
  } cases[] = {
      {"plimochat.store_upload." + hex64, true},
      {"plimochat.store_upload.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"plimochat.store_upload." + std::string(64, 'A'), false},
      {"plimochat.store_upload." + std::string(63, 'a'), false},
      {"plimochat.store_upload." + std::string(65, 'a'), false},
      {"plimochat.store_upload.v2." + hex64, false},
      {"xplimochat.store_upload." + hex64, false},
      {"plimochat.store_upload." + std::string(63, 'a') + "g", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalStore::isLegacyUploadKey(c.key), c.legacy) << c.key;
}

TEST_F(DeviceKeyValueStoreTest, RemoveLegacyUploadsClearsMirrorsAndFilesOfOldKeysOnly) {
  const std::string legacy = "plimochat.store_upload." + std::string(64, 'b');
  const std::string onDiskOnly = "plimochat.store_upload." + std::string(64, 'c');
  const std::string upper = "plimochat.store_upload." + std::string(64, 'B');
  const std::string short63 = "plimochat.store_upload." + std::string(63, 'b');
  const std::string current = "plimochat.store_upload.v2." + std::string(64, 'b');
  const std::string linkName = "plimochat.store_upload." + std::string(64, 'd');
  DeviceKeyValueStore store;
  // These four are both in the store's memory and on disk. The next key is planted as a file only,
  // so the removal has to search the folder and not just what it remembers.
  for (const std::string& key : {legacy, upper, short63, current}) wait(store.write(key, "state"));
  writeText(fileOf(onDiskOnly), "state");
  const auto target = home.root() / "outside";
  writeText(target, "keep me");
  // The link's name fits the legacy format, but it is not a regular file: neither the link nor the
  // file it points to may be removed.
  std::filesystem::create_symlink(target, fileOf(linkName));

  wait(store.removeLegacyUploads());

  EXPECT_FALSE(std::filesystem::exists(fileOf(legacy)));
  EXPECT_FALSE(std::filesystem::exists(fileOf(onDiskOnly)));
  // Had only the file been deleted, memory would still answer with "state", so this shows that
  // both copies are gone.
  EXPECT_EQ(wait(store.read(legacy)), std::nullopt);
  for (const std::string& key : {upper, short63, current}) {
    EXPECT_TRUE(std::filesystem::exists(fileOf(key))) << key;
    EXPECT_EQ(wait(store.read(key)), "state") << key;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(fileOf(linkName)));
  EXPECT_EQ(fileText(target), "keep me");
}

TEST(MemoryStore, ReadsWhatWasWrittenAndDropsLegacyKeys) {
  testing::LoopScope loop;
  MemoryStore store;
  store.set("plimochat.store_upload." + std::string(64, 'e'), "x");
  store.set("plimochat.a", "1");
  store.removeLegacy();
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.get("plimochat.a"), "1");
  EXPECT_EQ(store.get("plimochat.b"), std::nullopt);
}

}  // namespace
}  // namespace plimo
