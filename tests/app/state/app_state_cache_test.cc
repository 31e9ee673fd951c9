// When the device copy of the chats is written, and the session record that binds it to the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/json_read.h"
#include "app/kit/sha256.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/app/state/device_store_files.h"

namespace plimo::testing {
namespace {

// The memory cache, with a record of the snapshots it was asked to write.
class CountingCache final : public ChatCache {
 public:
  explicit CountingCache(std::vector<ChatCacheData>* writes) : _writes(writes) {}
  async::Task<std::optional<ChatCacheData>> read(int64_t user, std::string origin) override {
    return _inner.read(user, std::move(origin));
  }
  async::Task<void> write(ChatCacheData snapshot) override {
    _writes->push_back(snapshot);
    return _inner.write(std::move(snapshot));
  }
  async::Task<void> wipe() override { return _inner.wipe(); }
  async::Task<std::optional<int64_t>> lastUserId(std::string origin) override {
    return _inner.lastUserId(std::move(origin));
  }

 private:
  std::vector<ChatCacheData>* _writes;
  MemoryChatCache _inner;
};

// The memory store, whose writes of the session record complete only once `held` is released.
class SlowRecordStore final : public LocalStore {
 public:
  MemoryStore& inner() { return _inner; }
  async::Task<std::optional<std::string>> read(std::string key) override { return _inner.read(std::move(key)); }
  async::Task<void> write(std::string key, std::string value) override {
    const bool record = key.rfind("chat-cache-session:", 0) == 0 && !value.empty();
    co_await _inner.write(std::move(key), std::move(value));
    if (record && holding) {
      async::Deferred<void> gate = held;
      co_await gate.wait();
    }
  }
  async::Task<void> removeLegacyUploads() override { return _inner.removeLegacyUploads(); }

  bool holding = false;
  async::Deferred<void> held;

 private:
  MemoryStore _inner;
};

class AppStateCacheTest : public StateTest {
 protected:
  explicit AppStateCacheTest(std::unique_ptr<LocalStore> values = nullptr) : StateTest(std::move(values)) {
    state.reset();
    AppState::Services services;
    services.chatCache = std::make_unique<CountingCache>(&writes);
    state = std::make_unique<AppState>(*environment, std::move(services));
  }
  void signedIn() {
    runStep(state->boot());
    signIn();
    scope.settle(5);
    writes.clear();
  }
  // Lets the chain of writes end without moving virtual time.
  void settleWrites() { waitReal([&] { return false; }, 50); }

  std::vector<ChatCacheData> writes;
};

TEST_F(AppStateCacheTest, ABurstOfChangesIsWrittenOnceASecondAfterItsFirstChange) {
  signedIn();
  for (int i = 0; i < 10; ++i) {
    state->copies().scheduleCacheWrite();
    clock.advance(Millis(50));
  }
  clock.advance(Millis(499));  // 999 ms after the first change
  settleWrites();
  EXPECT_TRUE(writes.empty());
  clock.advance(Millis(1));
  EXPECT_TRUE(waitReal([&] { return !writes.empty(); }));
  settleWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].user, anna.id);
  EXPECT_EQ(writes[0].origin, state->api().origin.toString());
  EXPECT_FALSE(state->copies().cacheWritePending());

  // The next change starts a new burst.
  state->copies().scheduleCacheWrite();
  clock.advance(Millis(1000));
  EXPECT_TRUE(waitReal([&] { return writes.size() == 2; }));
}

// The record a start checks before it trusts the copy: written before the snapshot, keys in order.
TEST_F(AppStateCacheTest, TheSnapshotFollowsTheRecordOfItsSession) {
  signedIn();
  EXPECT_FALSE(stored(state->cacheSessionKey()).has_value() && !stored(state->cacheSessionKey())->empty());
  runStep(state->copies().flushChatCache());
  ASSERT_EQ(writes.size(), 1u);
  const std::string digest = kit::sha256Hex(state->api().session().token);
  EXPECT_EQ(stored(state->cacheSessionKey()), "{\"user\":" + std::to_string(anna.id) + ",\"session\":\"" + digest +
                                                  "\",\"username\":\"anna\",\"name\":\"Anna\"}");
}

TEST_F(AppStateCacheTest, PausingWritesAtOnce) {
  signedIn();
  state->copies().scheduleCacheWrite();
  state->lifecycleChanged(AppLifecycle::paused);
  EXPECT_TRUE(waitReal([&] { return writes.size() == 1; }));
  EXPECT_FALSE(state->copies().cacheWritePending());
  clock.advance(Millis(2000));
  settleWrites();
  EXPECT_EQ(writes.size(), 1u);
}

// Nothing is written for an account that is gone, by the timer of a change made before it left or
// by a later flush.
TEST_F(AppStateCacheTest, NothingIsWrittenAfterSignOut) {
  signedIn();
  state->copies().scheduleCacheWrite();
  runStep(state->signOut());
  clock.advance(Millis(2000));
  settleWrites();
  runStep(state->copies().flushChatCache());
  state->copies().scheduleCacheWrite();
  EXPECT_FALSE(state->copies().cacheWritePending());
  settleWrites();
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(stored(state->cacheSessionKey()).value_or(""), "");
}

class AppStateSlowRecordTest : public AppStateCacheTest {
 protected:
  AppStateSlowRecordTest() : AppStateCacheTest(std::make_unique<SlowRecordStore>()) {
    slow = dynamic_cast<SlowRecordStore*>(&environment->keyValues());
    store = &slow->inner();
  }
  SlowRecordStore* slow = nullptr;
};

// A write started for a session checks, after its record, that the session still holds: a sign-out
// while the record is on its way leaves no snapshot behind.
TEST_F(AppStateSlowRecordTest, AFlushOvertakenBySignOutWritesNoSnapshot) {
  signedIn();
  slow->holding = true;
  auto flushed = beginStep(state->copies().flushChatCache());
  // The wipe waits for the held link at most its 3 s, then goes on.
  runStep(state->signOut(), AppState::kDeviceStoreLimit);
  slow->held.resolve();
  EXPECT_TRUE(waitReal([&] { return flushed->done; }));
  settleWrites();
  EXPECT_TRUE(writes.empty());
}

TEST_F(AppStateCacheTest, NothingIsWrittenBeforeAnAccountIsBound) {
  runStep(state->boot());
  state->copies().scheduleCacheWrite();
  EXPECT_FALSE(state->copies().cacheWritePending());
  runStep(state->copies().flushChatCache());
  EXPECT_TRUE(writes.empty());
}

// Without a session token there is no session to bind: the snapshot is written, the record is not,
// so the next start does not trust it.
TEST_F(AppStateCacheTest, AnEmptyTokenWritesNoSessionRecord) {
  signedIn();
  store->set(state->cacheSessionKey(), "");
  state->api().session().token = "";
  runStep(state->copies().flushChatCache());
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(stored(state->cacheSessionKey()), "");
}

// ---- What the JSON copy restores -----------------------------------------------------------------

// Anna's bot chat on a device without the message store: the JSON copy carries the session.
class SnapshotRestoreTest : public HistoryTest {
 protected:
  // The device's start comes before the sign-in, as in the application.
  void SetUp() override {
    runStep(state->boot());
    HistoryTest::SetUp();
  }
  // This run's copy written, then the next start of the device, looked at before the server answers
  // its session check.
  void startFromTheCopy() {
    runStep(state->copies().flushChatCache());
    // The copy is written off the loop at the disk's pace; the next start comes after it.
    ASSERT_TRUE(waitReal([&] { return jsonCopyWritten(*environment, state->api().origin.toString(), anna.id); }));
    restart();
    service.holdNext("GET", "/api/v1/me");
    _boot = beginStep(state->boot());
    ASSERT_TRUE(waitHeld());
    ASSERT_TRUE(clock.runUntil([&] { return !state->booting(); }, Millis(0), Millis(5000)));
    ASSERT_NE(state->user(), nullptr);
  }
  void TearDown() override {
    if (_boot) {
      service.release(0);
      EXPECT_TRUE(clock.runUntil([&] { return _boot->done; }));
    }
  }

 private:
  std::shared_ptr<Outcome<bool>> _boot;
};

// The user read the chat after its row came: the next start shows the chat read, as the state knew it.
TEST_F(SnapshotRestoreTest, TheCopyKeepsTheReadStateTheStateKnows) {
  const std::vector<int64_t> ids = post(5);
  runStep(state->refresher().refreshChats());
  open();
  ASSERT_EQ(state->chatsState().unreadCounts().count(bot) ? state->chatsState().unreadCounts().at(bot) : 0, 5);
  runStep(state->historyState().markRead(bot, ids.back()));
  ASSERT_EQ(state->chatsState().readIds().at(bot), ids.back());
  startFromTheCopy();
  EXPECT_EQ(state->chatsState().readIds().count(bot) ? state->chatsState().readIds().at(bot) : 0, ids.back());
  EXPECT_EQ(state->chatsState().unreadCounts().count(bot) ? state->chatsState().unreadCounts().at(bot) : -1, 0);
}

// A window the user opened around an older message is not the chat's newest page: the next start
// does not show it as the chat's newest messages.
TEST_F(SnapshotRestoreTest, AWindowAroundAnOlderMessageIsNotKeptAsTheNewest) {
  const std::vector<int64_t> ids = post(150);
  runStep(state->refresher().refreshChats());
  open();
  ASSERT_TRUE(run(state->historyState().openAround(bot, ids[10]))->get());
  ASSERT_TRUE(state->historyState().isDetached(bot));
  startFromTheCopy();
  // The chat's row comes back with its newest message; its messages come when it is opened.
  auto row = std::find_if(state->chatsState().chats().begin(), state->chatsState().chats().end(),
                          [&](const ChatSummary& chat) { return chat.info.id == bot; });
  ASSERT_NE(row, state->chatsState().chats().end());
  ASSERT_TRUE(row->lastMessage.has_value());
  EXPECT_EQ(row->lastMessage->id, ids.back());
  const auto window = state->chatsState().history().find(bot);
  if (window != state->chatsState().history().end() && !window->second.empty()) {
    EXPECT_EQ(window->second.back().id, ids.back()) << "an older window was restored as the newest";
  }
}

}  // namespace
}  // namespace plimo::testing
