// The device cache's limit: what a stored text reads as, what an assignment writes (in order, and
// over a stored value read later), the refused values, and the store-backed cache following the
// store's state.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "app/state/storage/device_cache.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {
namespace {

// A key store whose reads wait until the test lets them through.
class SlowKeys final : public LocalStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override {
    // Each read parks here until a test resolves the gate, and one begun after that passes
    // straight through. A test can thus assign a limit while the cache's first read is still
    // pending.
    co_await gate.wait();
    auto found = values.find(key);
    if (found == values.end()) co_return std::nullopt;
    co_return found->second;
  }
  async::Task<void> write(std::string key, std::string value) override {
    // Writes skip the gate, and a waiting read looks in the map only once it is let through, so it
    // sees whatever was written meanwhile.
    values[key] = std::move(value);
    co_return;
  }
  async::Task<void> removeLegacyUploads() override { co_return; }
  std::map<std::string, std::string> values;
  async::Deferred<void> gate;
};

class DeviceCacheTest : public ::testing::Test {
 protected:
  // The condition never holds, so the loop runs for the full 30 ms. That gives pending writes time
  // to land, and gives an unwanted write the chance to show itself.
  void settle() { runUntil([] { return false; }, std::chrono::milliseconds(30)); }
  ContextScope scope;
  SlowKeys keys;
};

TEST_F(DeviceCacheTest, StoredTextsReadAsOneOfTheFiveLimits) {
  // "0" reads as no limit, and a listed size is kept. Everything else, missing text included,
  // falls back to 209715200 (200 * 1024 * 1024): 300000000 is not rounded to a neighbour, and
  // -104857600 does not lose its sign.
  const std::pair<std::optional<std::string>, std::optional<int64_t>> rows[] = {
      {"0", std::nullopt},         {"209715200", 209715200}, {"104857600", 104857600}, {"1073741824", 1073741824},
      {"300000000", 209715200},    {"abc", 209715200},       {"", 209715200},          {std::nullopt, 209715200},
      {"-104857600", 209715200},
  };
  for (const auto& [text, limit] : rows) {
    SlowKeys stored;
    if (text) stored.values[DeviceCache::kLimitKey] = *text;
    stored.gate.resolve();
    NoDeviceCache cache(stored);
    runTask(cache.ready());
    EXPECT_EQ(cache.limitBytes(), limit) << text.value_or("(missing)");
  }
}

TEST_F(DeviceCacheTest, AnAssignmentIsWrittenAndWinsOverTheValueReadLater) {
  keys.values[DeviceCache::kLimitKey] = "1073741824";
  NoDeviceCache cache(keys);
  // The read of 1073741824 is still held at the gate, so when it ends it must not replace this
  // newer value.
  cache.setLimitBytes(104857600);
  EXPECT_EQ(cache.limitBytes(), 104857600);
  keys.gate.resolve();
  runTask(cache.ready());
  EXPECT_EQ(cache.limitBytes(), 104857600) << "the user's choice stays";
  settle();
  EXPECT_EQ(keys.values[DeviceCache::kLimitKey], "104857600");
  // Two assignments with no wait between them: the text left in the store must be that of the last
  // one.
  cache.setLimitBytes(104857600);
  cache.setLimitBytes(1073741824);
  settle();
  EXPECT_EQ(keys.values[DeviceCache::kLimitKey], "1073741824");
  // No limit is stored as "0" instead of removing the key, because a missing key would read back
  // as the default.
  cache.setLimitBytes(std::nullopt);
  settle();
  EXPECT_EQ(keys.values[DeviceCache::kLimitKey], "0");
}

TEST_F(DeviceCacheTest, AnyOtherLimitIsRefusedAndChangesNothing) {
  keys.gate.resolve();
  NoDeviceCache cache(keys);
  runTask(cache.ready());
  try {
    cache.setLimitBytes(123);
    FAIL() << "123 was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Expected 100 MB, 200 MB, 500 MB, 1 GB, or null");
  }
  settle();
  EXPECT_EQ(cache.limitBytes(), DeviceCache::kDefaultLimit);
  // count() is used because operator[] would itself insert an empty entry.
  EXPECT_EQ(keys.values.count(DeviceCache::kLimitKey), 0u);
}

TEST_F(DeviceCacheTest, TheStoreBackedCacheTellsOnlyRealStateChanges) {
  keys.gate.resolve();
  NoDeviceStore store;
  store.state().set(StoreState::open);
  StoreDeviceCache cache(keys, store, {});
  int told = 0;
  cache.signalChanged()->connect([&] { ++told; });
  // The cache connected while the state was open, so only open to unavailable and back count: the
  // repeated unavailable is silent, which makes two.
  store.state().set(StoreState::unavailable);
  store.state().set(StoreState::unavailable);
  store.state().set(StoreState::open);
  EXPECT_EQ(told, 2);
  NoDeviceCache none(keys);
  // Without a store there is no signal to connect to, so callers must check the pointer first.
  EXPECT_EQ(none.signalChanged(), nullptr);
  EXPECT_EQ(runTask(none.messagesBytes()), 0);
  EXPECT_TRUE(runTask(none.chatSizes()).empty());
}

}  // namespace
}  // namespace plimo::testing
