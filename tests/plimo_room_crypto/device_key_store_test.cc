// The device key store: over a scripted storage, and over the desktop keyring on a private bus.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/async/deferred.h"
#include "app/localstores/session_store.h"
#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/session/device_key_store.h"
#include "tests/app/localstores/local_test_support.h"
#include "tests/app/localstores/private_keyring.h"

namespace plimo::room_crypto {
namespace {

// A storage whose reads and writes are counted and can fail or be held.
struct Storage {
  std::map<std::string, std::string> entries;
  // Counts attempts: a held read is included before it answers, just as a refused write is in the
  // count below.
  int reads = 0;
  int writes = 0;
  bool failWrite = false;
  // While set, each read stops until this is resolved; when empty, reads answer without waiting.
  std::optional<async::Deferred<void>> holdRead;

  // The callbacks keep a pointer to this storage, so it must outlive the stores made from it. Two
  // stores from one storage share its entries but no memory, like two runs of the program.
  StoredDeviceKeyStore store() {
    return StoredDeviceKeyStore(
        [this](std::string key) -> async::Task<std::optional<std::string>> {
          ++reads;
          if (holdRead) {
            // The read waits on its own copy, so it does not depend on the member staying set.
            // Resolving the member also releases the copy.
            async::Deferred<void> hold = *holdRead;
            co_await hold.wait();
          }
          auto found = entries.find(key);
          if (found == entries.end()) co_return std::nullopt;
          co_return found->second;
        },
        [this](std::string key, std::string value) -> async::Task<void> {
          ++writes;
          // Thrown before the entry is set, so a refused write leaves the storage as it was.
          if (failWrite) throw std::runtime_error("keyring refused");
          entries[key] = value;
          co_return;
        });
  }
};

class DeviceKeyStoreTest : public testing::LocalTest {
 protected:
  // Gives the message of the FormatError, or "" when the load succeeds. Other exceptions pass
  // through and fail the test.
  std::string formatError(StoredDeviceKeyStore& store) {
    try {
      wait(store.load());
    } catch (const FormatError& e) {
      return e.what();
    }
    return "";
  }
  Storage storage;
};

TEST_F(DeviceKeyStoreTest, FirstLoadCreatesOneEntryAndEveryLaterLoadGivesTheSamePair) {
  StoredDeviceKeyStore store = storage.store();
  auto first = wait(store.load());
  ASSERT_EQ(storage.entries.size(), 1u);
  // A key of 32 bytes is 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(storage.entries[kDeviceKeyEntry].size(), 43u);
  EXPECT_EQ(unB64u(storage.entries[kDeviceKeyEntry]), first->privateKey());
  EXPECT_EQ(wait(store.load()), first);
  // Still one read after two loads: the second was answered from the pair the store remembers.
  EXPECT_EQ(storage.reads, 1);
  StoredDeviceKeyStore next = storage.store();
  // A new store has nothing remembered and must decode the entry. Its pair is another object, so
  // the public keys are compared.
  EXPECT_EQ(wait(next.load())->publicKey(), first->publicKey());
  EXPECT_EQ(storage.writes, 1);
}

TEST_F(DeviceKeyStoreTest, TwoLoadsAtOnceReadOnceAndCreateOnePair) {
  StoredDeviceKeyStore store = storage.store();
  // Holds the read open, so the second load is asked for before the first can have finished.
  // Without sharing, each would find no entry and create its own pair.
  storage.holdRead = async::Deferred<void>();
  auto a = store.load();
  auto b = store.load();
  storage.holdRead->resolve();
  auto first = wait(std::move(a));
  auto second = wait(std::move(b));
  EXPECT_EQ(first, second);
  EXPECT_EQ(storage.reads, 1);
  EXPECT_EQ(storage.writes, 1);
}

TEST_F(DeviceKeyStoreTest, MalformedEntriesFailWithTheirFormatErrorAndStayInPlace) {
  struct Case {
    std::string stored;
    std::string message;
  };
  // The first is refused for its padding. The second decodes cleanly, but to a byte too few. The
  // third has the right length, yet its 258 bits leave 2 spare after 32 bytes, and the final "B"
  // (value 1) sets one of them, where canonical text has zeros.
  const Case cases[] = {
      {std::string(43, 'A') + "=", "Base64url không hợp lệ"},
      {std::string(42, 'A'), "Khoá thiết bị không hợp lệ"},  // 31 bytes
      {std::string(42, 'A') + "B", "Base64url không chuẩn tắc"},
  };
  for (const Case& c : cases) {
    storage.entries[kDeviceKeyEntry] = c.stored;
    StoredDeviceKeyStore store = storage.store();
    EXPECT_EQ(formatError(store), c.message) << c.stored;
    EXPECT_EQ(formatError(store), c.message) << "a second load fails the same way";
    EXPECT_EQ(storage.entries[kDeviceKeyEntry], c.stored);
  }
  // A malformed entry must not be taken for an absent one, since creating a pair would overwrite
  // what is stored.
  EXPECT_EQ(storage.writes, 0);
}

TEST_F(DeviceKeyStoreTest, FailedWriteRemembersNothingAndTheNextLoadStoresAFreshPair) {
  StoredDeviceKeyStore store = storage.store();
  storage.failWrite = true;
  EXPECT_THROW(wait(store.load()), std::runtime_error);
  EXPECT_TRUE(storage.entries.empty());
  storage.failWrite = false;
  auto pair = wait(store.load());
  // The second load read the storage again, so the pair whose write failed was not kept in memory.
  EXPECT_EQ(storage.reads, 2);
  EXPECT_EQ(unB64u(storage.entries[kDeviceKeyEntry]), pair->privateKey());
}

// ---- the desktop keyring ---------------------------------------------------------------------

const char* kChildOutput = "PLIMO_ROOM_KEY_CHILD_OUTPUT";

// The desktop keyring, counting the writes that reach it.
class CountingKeyring final : public SecretKeyring {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override { return _desktop.read(std::move(key)); }
  async::Task<void> write(std::string key, std::string value) override {
    // This is no coroutine, so the count rises at the call itself, whatever becomes of the
    // returned task.
    ++writes;
    return _desktop.write(std::move(key), std::move(value));
  }
  async::Task<void> remove(std::string key) override { return _desktop.remove(std::move(key)); }
  int writes = 0;

 private:
  DesktopKeyring _desktop;
};

class DeviceKeyringTest : public testing::LocalTest {
 protected:
  void SetUp() override {
    // The child must also return before the removal below, because the entry stored by the parent
    // is what it is there to load.
    if (std::getenv(kChildOutput) != nullptr) return;  // the bus of the parent process
    try {
      testing::PrivateKeyring::shared();
    } catch (const std::exception& e) {
      GTEST_FAIL() << "private keyring: " << e.what();
    }
    DesktopKeyring desktop;
    // The keyring is shared by the tests of this process, so each one starts by clearing the
    // entry.
    wait(desktop.remove(kDeviceKeyEntry));
  }

  // Loads the pair in a new process of this test program and gives its public key.
  std::string publicKeyOfAnotherProcess() {
    const std::string output = (home.root() / "child-key").string();
    gchar** env = g_get_environ();
    // g_environ_setenv takes over the array and may move it, so the result has to replace the old
    // pointer.
    env = g_environ_setenv(env, kChildOutput, output.c_str(), TRUE);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DeviceKeyringTest.ChildLoadsTheKey";
    gchar* argv[] = {self.data(), filter.data(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    // Blocks until the child has exited, so its file is complete when it is read below.
    const bool ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                                  nullptr, &status, &error);
    g_strfreev(env);
    g_clear_error(&error);
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) return "";
    std::ifstream in(output);
    std::string key;
    std::getline(in, key);
    return key;
  }
};

// Acts as the body of the second process. In an ordinary run the variable is unset and the test is
// skipped.
TEST_F(DeviceKeyringTest, ChildLoadsTheKey) {
  const char* output = std::getenv(kChildOutput);
  if (output == nullptr) GTEST_SKIP() << "run by the keyring tests in a second process";
  auto store = createDeviceKeyStore();
  std::ofstream(output) << wait(store->load())->publicB64u() << "\n";
}

TEST_F(DeviceKeyringTest, FirstLoadCreatesOneEntryThatAnotherProcessLoadsAgain) {
  auto keyring = std::make_shared<CountingKeyring>();
  SecureDeviceKeyStore store(keyring);
  const std::string mine = wait(store.load())->publicB64u();
  wait(store.load());
  EXPECT_EQ(keyring->writes, 1);
  DesktopKeyring desktop;
  std::optional<std::string> entry = wait(desktop.read(kDeviceKeyEntry));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size(), 43u);
  // Nothing of the private key reaches the files of the home.
  for (const auto& file : std::filesystem::recursive_directory_iterator(home.root())) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(*entry), std::string::npos) << file.path();
  }
  // A store made by the factory shares no memory with the one above, so it can only get the same
  // pair from the keyring.
  EXPECT_EQ(wait(createDeviceKeyStore()->load())->publicB64u(), mine);
  EXPECT_EQ(publicKeyOfAnotherProcess(), mine);
}

TEST_F(DeviceKeyringTest, PlantedMalformedEntryFailsAndStaysUntouched) {
  DesktopKeyring desktop;
  const std::string planted = std::string(43, 'A') + "=";
  wait(desktop.write(kDeviceKeyEntry, planted));
  auto store = createDeviceKeyStore();
  try {
    wait(store->load());
    ADD_FAILURE() << "a malformed entry loaded";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Base64url không hợp lệ");
  }
  EXPECT_EQ(wait(desktop.read(kDeviceKeyEntry)), planted);
}

// A locked collection answers a lookup with "no value" once its unlock prompt went unanswered (here
// there is no prompter at all): the stored pair must neither be replaced nor anything written.
TEST_F(DeviceKeyringTest, ALockedKeyringFailsTheLoadAndKeepsTheStoredPair) {
  const std::string mine = wait(createDeviceKeyStore()->load())->publicB64u();
  DesktopKeyring desktop;
  const std::optional<std::string> stored = wait(desktop.read(kDeviceKeyEntry));
  ASSERT_TRUE(stored);

  // The keyring stays locked until unlockDefault() below. The checks in between use EXPECT, so a
  // failed one still goes on to the unlocking.
  testing::PrivateKeyring::shared().lockDefault();
  auto keyring = std::make_shared<CountingKeyring>();
  SecureDeviceKeyStore store(keyring);
  EXPECT_THROW(wait(store.load()), KeyringLocked);
  EXPECT_EQ(keyring->writes, 0) << "a locked entry was taken for none";
  // An absent entry still reads as none while the collection is locked.
  EXPECT_EQ(wait(desktop.read("plimochat.no_such_entry")), std::nullopt);
  testing::PrivateKeyring::shared().unlockDefault();

  EXPECT_EQ(wait(desktop.read(kDeviceKeyEntry)), stored);
  // The failed load was not remembered: the same store asks the keyring again.
  EXPECT_EQ(wait(store.load())->publicB64u(), mine) << "the same store loads once the keyring is open";
  EXPECT_EQ(keyring->writes, 0);
}

}  // namespace
}  // namespace plimo::room_crypto
