// The local message cache as the storage screens use it, on the device's real message store in the
// test's own folders: its size is the store's files on disk, and clearing one chat, clearing
// everything or rebuilding touches the stored messages only (the chat list and the queued texts stay).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/storage/device_cache.h"
#include "app/state/storage/storage_state.h"
#include "app/store/sqlite_db.h"
#include "tests/app/state/app_state_send_fixture.h"
#include "tests/app/state/device_store_files.h"

namespace plimo::testing {
namespace {

class DeviceCacheStateTest : public SendTest {
 protected:
  // Anna on a device with a real store, both chats opened so their messages are stored.
  void SetUp() override {
    SendTest::SetUp();
    makeServices = [] { return AppState::Services{}; };
    restart();
    runStep(state->boot());
    enter();
    ASSERT_TRUE(waitReal([&] { return state->copies().storeOn(); }));
    runStep(state->historyState().openChat(bob.id))->get();
    runStep(state->historyState().openChat(carol.id))->get();
    settleStore();
  }
  // Every batch handed over and written.
  void settleStore() {
    state->copies().onPaused();
    finish(completed(state->copies().deviceStore().checkpoint()));
  }
  std::filesystem::path database() { return storeDatabase(*environment, service.origin(), anna.id); }
  int64_t rows(const std::string& sql) {
    store::SqliteDb db = store::SqliteDb::open(database().string(), SQLITE_OPEN_READONLY);
    return db.queryInt(sql).value_or(-1);
  }
  int64_t storedMessagesOf(int64_t chat) { return rows("SELECT count(*) FROM msg WHERE chat = " + std::to_string(chat)); }
  std::vector<int64_t> sizedChats(DeviceCache& cache) {
    std::vector<int64_t> chats;
    for (const StoreChatSize& size : run(cache.chatSizes())->get()) chats.push_back(size.chat);
    return chats;
  }
};

TEST_F(DeviceCacheStateTest, TheSizeIsTheStoresFilesAndAClearedChatLeavesTheDatabase) {
  DeviceCache& cache = state->storage().deviceCache();
  ASSERT_NE(dynamic_cast<StoreDeviceCache*>(&cache), nullptr);
  EXPECT_EQ(&state->storage().deviceCache(), &cache);
  const int64_t onDisk = storeFilesBytes(database());
  EXPECT_GT(onDisk, 0);
  EXPECT_EQ(run(cache.messagesBytes())->get(), onDisk);
  std::vector<int64_t> chats = sizedChats(cache);
  ASSERT_NE(std::find(chats.begin(), chats.end(), bob.id), chats.end());
  ASSERT_GT(storedMessagesOf(bob.id), 0);

  runStep(cache.clearChat(bob.id))->get();
  settleStore();
  EXPECT_EQ(storedMessagesOf(bob.id), 0);
  EXPECT_GT(storedMessagesOf(carol.id), 0);
  chats = sizedChats(cache);
  EXPECT_EQ(std::find(chats.begin(), chats.end(), bob.id), chats.end());
  EXPECT_EQ(rows("SELECT count(*) FROM chats WHERE chat = " + std::to_string(bob.id)), 1);
}

TEST_F(DeviceCacheStateTest, ClearingEverythingEmptiesTheMessagesAndKeepsTheChatList) {
  const int64_t chatRows = rows("SELECT count(*) FROM chats");
  ASSERT_GE(chatRows, 2);
  runStep(state->storage().deviceCache().clear())->get();
  settleStore();
  EXPECT_EQ(rows("SELECT count(*) FROM msg"), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM chats"), chatRows);
  EXPECT_EQ(state->chatsState().chats().size(), 2u);
  EXPECT_TRUE(sizedChats(state->storage().deviceCache()).empty());
}

TEST_F(DeviceCacheStateTest, ATextQueuedOfflineIsStillSentAfterAClearAndARebuild) {
  service.failNext("POST", messagesPath(bob.id), 503);
  auto sent = sendRetrying(bob.id, "gửi sau");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  ASSERT_TRUE(stagedIn(bob.id, "gửi sau"));

  DeviceCache& cache = state->storage().deviceCache();
  runStep(cache.clear())->get();
  runStep(cache.rebuild())->get();
  ASSERT_TRUE(waitReal([&] { return state->copies().storeOn(); }));
  ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
  EXPECT_EQ(state->chatsState().chats().size(), 2u);

  runStep(state->historyState().openChat(bob.id))->get();
  std::optional<ChatMessage> waiting = stagedIn(bob.id, "gửi sau");
  ASSERT_TRUE(waiting);
  state->outbox().retrySend(*waiting);
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().pendingSends().empty(); }));
  EXPECT_EQ(serverTexts(bob.id), (std::vector<std::string>{"gửi sau"}));
}

// A device without a message store (the state's default here) gets the cache that reports nothing.
TEST_F(SendTest, WithoutADeviceStoreTheCacheIsEmptyAndDoesNothing) {
  DeviceCache& cache = state->storage().deviceCache();
  ASSERT_NE(dynamic_cast<NoDeviceCache*>(&cache), nullptr);
  EXPECT_EQ(run(cache.messagesBytes())->get(), 0);
  EXPECT_TRUE(run(cache.chatSizes())->get().empty());
  runStep(cache.clear())->get();
  runStep(cache.rebuild())->get();
}

}  // namespace
}  // namespace plimo::testing
