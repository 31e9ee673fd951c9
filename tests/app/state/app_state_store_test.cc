// The device message store as the state uses it: the start from it and the fall back to the JSON
// cache when it cannot be used, its one open per session with the stored size limit, the server's
// switch that turns it off, where the flushes go, and its notices.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/kit/format_error.h"
#include "app/kit/sha256.h"
#include "app/records/chat_gone.h"
#include "app/records/chat_id.h"
#include "app/records/chat_summary.h"
#include "app/records/chats_with_mark.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/store/isolate_device_store.h"
#include "app/store/sqlite_db.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/device_store_files.h"
#include "tests/app/store/store_test_support.h"

namespace plimo::testing {
namespace {

// What a scripted store answers and what it was asked; it outlives each state, as the device does.
struct StoreScript {
  std::optional<StoreBoot> boot = StoreBoot{};
  bool holdOpen = false;
  async::Deferred<void> opened;
  std::vector<std::tuple<std::string, std::string, int64_t>> opens;
  int drops = 0;
  int wipes = 0;
  int checkpoints = 0;
  std::vector<std::optional<int64_t>> limits;
  std::vector<StoreBatch> sent;
  // What openNewest answers by chat, and the chats it was asked for; held while holdReads.
  std::map<int64_t, StoreWindow> windows;
  std::vector<int64_t> newestReads;
  // The stored home each read of openNewest was asked under, and the failures it throws by chat.
  std::vector<std::string> newestHomes;
  std::map<int64_t, std::exception_ptr> readFailures;
  bool holdReads = false;
  async::Deferred<void> readsGo;
  class ScriptedStore* live = nullptr;
};

class ScriptedStore final : public DeviceStore {
 public:
  explicit ScriptedStore(std::shared_ptr<StoreScript> script) : _script(std::move(script)) { _script->live = this; }
  ~ScriptedStore() override { _script->live = nullptr; }

  async::Task<std::optional<StoreBoot>> open(std::string legacy, std::string origin, int64_t userId) override {
    std::shared_ptr<StoreScript> script = _script;
    script->opens.emplace_back(legacy, origin, userId);
    _state.set(StoreState::opening);
    if (script->holdOpen) {
      async::Deferred<void> opened = script->opened;
      co_await opened.wait();
    }
    if (!script->boot) {
      _state.set(StoreState::unavailable);
      co_return std::nullopt;
    }
    _state.set(StoreState::open);
    co_return script->boot;
  }
  async::Task<std::optional<StoreWindow>> openNewest(int64_t chat, std::string home) override {
    std::shared_ptr<StoreScript> script = _script;
    script->newestReads.push_back(chat);
    script->newestHomes.push_back(home);
    if (auto failure = script->readFailures.find(chat); failure != script->readFailures.end()) {
      std::rethrow_exception(failure->second);
    }
    if (script->holdReads) {
      async::Deferred<void> go = script->readsGo;
      co_await go.wait();
    }
    auto found = script->windows.find(chat);
    if (found == script->windows.end()) co_return std::nullopt;
    co_return found->second;
  }
  async::Task<std::optional<StoreWindow>> readBefore(int64_t, std::string, int64_t) override { co_return std::nullopt; }
  async::Task<std::optional<StoreWindow>> readAround(int64_t, std::string, int64_t) override { co_return std::nullopt; }
  async::Task<std::optional<StoreWindow>> readAfter(int64_t, std::string, int64_t) override { co_return std::nullopt; }
  void send(StoreBatch batch) override {
    if (_state.value() == StoreState::open) _script->sent.push_back(std::move(batch));
  }
  async::Task<StoreStats> stats() override { co_return StoreStats{}; }
  async::Task<void> setLimit(std::optional<int64_t> limit) override {
    _script->limits.push_back(limit);
    co_return;
  }
  async::Task<void> clearAll() override { co_return; }
  async::Task<void> checkpoint() override {
    ++_script->checkpoints;
    co_return;
  }
  async::Task<std::optional<StoreBoot>> reopen() override { co_return std::nullopt; }
  async::Task<void> drop() override {
    ++_script->drops;
    _state.set(StoreState::off);
    co_return;
  }
  async::Task<void> wipe() override {
    ++_script->wipes;
    _state.set(StoreState::off);
    co_return;
  }

  void diskIsFull(bool full) { _diskFull.set(full); }
  // As the worker's "stopped" (its writes kept failing) or its end leave the store.
  void stopsByItself(StoreState after, bool diskFull) {
    _state.set(after);
    _diskFull.set(diskFull);
    _stopped.emit();
  }
  void evicted(std::vector<int64_t> chats) { _evictedChats.set(std::move(chats)); }
  void rebuild() { _rebuilt.emit(); }

 private:
  std::shared_ptr<StoreScript> _script;
};

Json messageJson(int64_t chat, int64_t id) {
  return ChatMessage{.id = id, .botId = chat, .fromBot = true, .text = "tin " + std::to_string(id),
                     .date = *instantFromSeconds(1700000000 + id)}
      .toJson();
}

Json rowJson(int64_t chat) {
  ChatSummary row;
  row.info.id = chat;
  row.info.username = "bot" + std::to_string(chat);
  row.read = ReadState{4, 3, 1};
  return row.toJson();
}

class AppStateStoreTest : public StateTest {
 protected:
  AppStateStoreTest() {
    makeServices = [this] {
      AppState::Services services;
      services.deviceStore = [this] { return std::make_unique<ScriptedStore>(script); };
      return services;
    };
    restart();
  }
  // A start on the device that an earlier run of Anna left: the JSON cache with chat 42 and the
  // session record of the stored token. Returns when the start has shown something, /me held.
  std::shared_ptr<Outcome<bool>> startWithHeldCheck() {
    leaveAnEarlierRun(anna.token, anna.token);
    restart();
    service.holdNext("GET", "/api/v1/me");
    auto boot = beginStep(state->boot());
    EXPECT_TRUE(waitHeld());
    EXPECT_TRUE(clock.runUntil([&] { return !state->booting(); }, Millis(0), Millis(5000)));
    return boot;
  }
  void entered() {
    runStep(state->boot());
    signIn();
    settle();
  }
  void settle() { waitReal([] { return false; }, 50); }
  ScriptedStore& live() { return *script->live; }

  std::shared_ptr<StoreScript> script = std::make_shared<StoreScript>();
};

// ---- The start ----------------------------------------------------------------------------------

TEST_F(AppStateStoreTest, TheStartShowsTheStoredChatsHistoriesHomesAndMarksBeforeTheCheck) {
  const std::string peer = "http://127.0.0.1:9";
  StoreBoot boot;
  boot.chats = {{42, "", rowJson(42), true},
                {77, peer, rowJson(77), false},
                {anna.id, "", rowJson(anna.id), false},
                {55, "", std::nullopt, false}};
  boot.homes = {{77, peer}};
  boot.marks = {{"", StoreMark{"e1", 9}}};
  boot.newest = {{42, {messageJson(42, 1), messageJson(42, 2)}}, {77, {messageJson(77, 5)}}};
  boot.reachesOldest = {{42, true}, {77, false}};
  script->boot = boot;
  auto run = startWithHeldCheck();

  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->id, anna.id);
  EXPECT_EQ(state->user()->name, "Anna");
  EXPECT_FALSE(state->user()->features.known);
  std::vector<int64_t> ids;
  for (const ChatSummary& row : state->chatsState().chats()) ids.push_back(row.info.id);
  // The saved-messages row of the account itself and a row without a summary are not shown.
  EXPECT_EQ(ids, (std::vector<int64_t>{42, 77}));
  EXPECT_EQ(state->chatsState().history().at(42).size(), 2u);
  EXPECT_EQ(state->chatsState().history().at(77).at(0).id, 5);
  EXPECT_TRUE(state->chatsState().reachesOldest(42));
  EXPECT_FALSE(state->chatsState().reachesOldest(77));
  ASSERT_TRUE(state->origins().syncFor("").mark().has_value());
  EXPECT_EQ(*state->origins().syncFor("").mark(), (SyncMark{"e1", 9}));
  EXPECT_EQ(state->copies().storeRecorder().storeHome(77), peer);
  EXPECT_TRUE(state->chatsState().differenceOwns(peer, 77));
  EXPECT_FALSE(state->chatsState().differenceOwns("", 77));
  EXPECT_TRUE(state->copies().storeReady());
  // The rows' profiles are in the chat map and their read marks applied, none of it written back.
  EXPECT_TRUE(state->chatsState().bots().containsKey(42));
  EXPECT_TRUE(state->chatsState().bots().containsKey(77));
  EXPECT_EQ(state->chatsState().readIds().at(42), 4);
  EXPECT_TRUE(state->chatsState().changedRows().empty());
  EXPECT_EQ(script->limits, std::vector<std::optional<int64_t>>{kDefaultStoreLimit});
  ASSERT_EQ(script->opens.size(), 1u);
  EXPECT_EQ(script->opens[0], std::make_tuple(std::to_string(anna.id) + ".json", state->api().origin.toString(), anna.id));

  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return run->done; }));
  // The entry does not open it a second time in the same session.
  settle();
  EXPECT_EQ(script->opens.size(), 1u);
}

TEST_F(AppStateStoreTest, TheWindowsOfChatsBelowTheFirstScreenAreReadOnceTheListShows) {
  StoreBoot boot;
  // Far from the account's own id, whose row is not shown.
  const int64_t first = anna.id + 1000;
  const int64_t later = first + static_cast<int64_t>(kStartWindowsAtOnce);
  const int64_t touched = later + 1;
  for (int64_t chat = first; chat <= later + 2; ++chat) {
    boot.chats.push_back({chat, "", rowJson(chat), true});
    if (chat < later) {
      boot.newest[chat] = {messageJson(chat, 1)};
      boot.reachesOldest[chat] = true;
    } else {
      StoreWindow window;
      window.messages = {messageJson(chat, 7), messageJson(chat, 8)};
      window.reachesOldest = false;
      script->windows[chat] = window;
    }
  }
  script->boot = boot;
  script->holdReads = true;
  auto run = startWithHeldCheck();

  // The list shows with the windows of its first screen; the others are asked for after.
  EXPECT_EQ(state->chatsState().chats().size(), boot.chats.size());
  EXPECT_EQ(state->chatsState().history().at(first).size(), 1u);
  EXPECT_FALSE(state->chatsState().history().contains(later));
  // A live message reaches one of those chats before the store answers: the window it made stays.
  state->events().onEvent(Json{{"type", "message"}, {"message", messageJson(touched, 9)}}, "");
  ASSERT_TRUE(state->chatsState().history().contains(touched));
  script->readsGo.resolve();
  ASSERT_TRUE(clock.runUntil([&] { return state->chatsState().history().contains(later + 2); }, Millis(0), Millis(5000)));

  std::vector<int64_t> ids;
  for (const ChatMessage& message : state->chatsState().history().at(later)) ids.push_back(message.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{7, 8}));
  EXPECT_FALSE(state->chatsState().reachesOldest(later));
  ASSERT_EQ(state->chatsState().history().at(touched).size(), 1u);
  EXPECT_EQ(state->chatsState().history().at(touched).at(0).id, 9);
  // Nothing of the first screen is read again.
  for (int64_t chat : script->newestReads) EXPECT_GE(chat, later);
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return run->done; }));
}

TEST_F(AppStateStoreTest, AStoredRowThatDoesNotReadDropsTheStoreAndTheJsonCacheShowsTheChats) {
  struct Case {
    std::string name;
    StoreBoot boot;
  };
  StoreBoot badMessage;
  badMessage.chats = {{42, "", rowJson(42), true}};
  Json wrong = messageJson(42, 1);
  wrong["text"] = 5;
  badMessage.newest = {{42, {messageJson(42, 2), wrong}}};
  StoreBoot badRow;
  badRow.chats = {{42, "", Json{{"nothing", true}}, true}};
  for (const Case& c : std::vector<Case>{{"message", badMessage}, {"row", badRow}}) {
    script = std::make_shared<StoreScript>();
    script->boot = c.boot;
    ::testing::internal::CaptureStderr();
    auto run = startWithHeldCheck();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("plimochat: store boot: FormatError"), std::string::npos) << c.name << log;
    EXPECT_EQ(script->drops, 1) << c.name;
    // The JSON cache's chat 42, without any of the store's history.
    ASSERT_EQ(state->chatsState().chats().size(), 1u) << c.name;
    EXPECT_EQ(state->chatsState().chats()[0].info.id, 42);
    EXPECT_FALSE(state->chatsState().history().contains(42));
    EXPECT_FALSE(state->copies().storeReady());
    service.release(0);
    ASSERT_TRUE(clock.runUntil([&] { return run->done; }));
    settle();
    // Tried once this session: the JSON cache carries the rest of it.
    EXPECT_EQ(script->opens.size(), 1u) << c.name;
    EXPECT_FALSE(state->copies().storeOn());
  }
}

TEST_F(AppStateStoreTest, AStoreThatGivesNoAnswerLeavesTheStartToTheJsonCache) {
  script->boot.reset();
  auto run = startWithHeldCheck();
  ASSERT_EQ(state->chatsState().chats().size(), 1u);
  EXPECT_EQ(script->drops, 0);
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return run->done; }));
}

TEST_F(AppStateStoreTest, AStoreSwitchedOffOnThisDeviceIsNotOpenedAtTheStart) {
  store->set(DeviceCopies::kStoreOffKey, "1");
  auto run = startWithHeldCheck();
  EXPECT_TRUE(script->opens.empty());
  ASSERT_EQ(state->chatsState().chats().size(), 1u);
  EXPECT_TRUE(state->copies().storeSwitchedOff());
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return run->done; }));
  settle();
  // The confirmed account has the store on: it opens after the check, and the mark goes.
  EXPECT_EQ(script->opens.size(), 1u);
  EXPECT_EQ(stored(DeviceCopies::kStoreOffKey), "");
}

TEST_F(AppStateStoreTest, ARecordOfAnotherTokenNeverOpensTheStore) {
  leaveAnEarlierRun(anna.token, "an older token");
  restart();
  runStep(state->boot());
  settle();
  // Only the entry after the check opened it, for the account the server confirmed.
  ASSERT_EQ(script->opens.size(), 1u);
  EXPECT_EQ(std::get<2>(script->opens[0]), anna.id);
  EXPECT_TRUE(state->chatsState().chats().empty());
}

// ---- Opening after the entry ----------------------------------------------------------------------

TEST_F(AppStateStoreTest, TheEntryOpensTheStoreOnceWithTheStoredLimit) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<int64_t> limit;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 209715200}, {"0", std::nullopt}, {"524288000", 524288000}, {"12345", 209715200}};
  for (const Case& c : cases) {
    script = std::make_shared<StoreScript>();
    if (c.stored) store->set(DeviceCopies::kStoreLimitKey, *c.stored);
    restart();
    entered();
    ASSERT_EQ(script->opens.size(), 1u);
    EXPECT_TRUE(state->copies().storeOn());
    EXPECT_EQ(script->limits, std::vector<std::optional<int64_t>>{c.limit}) << c.stored.value_or("unset");
    runStep(state->signOut());
    store->set(DeviceCopies::kStoreLimitKey, "");
  }
}

TEST_F(AppStateStoreTest, ASignOutForgetsTheStoredHomesAndTheNextEntryOpensAgain) {
  StoreBoot boot;
  boot.chats = {{42, "", rowJson(42), true}};
  script->boot = boot;
  entered();
  EXPECT_EQ(state->copies().storeRecorder().storeHome(42), "");
  runStep(state->signOut());
  EXPECT_EQ(state->copies().storeRecorder().storeHome(42), std::nullopt);
  EXPECT_FALSE(state->copies().storeReady());
  EXPECT_EQ(script->wipes, 1);
  signIn();
  settle();
  EXPECT_EQ(script->opens.size(), 2u);
  EXPECT_TRUE(state->copies().storeOn());
}

TEST_F(AppStateStoreTest, AnOpenThatASignOutOvertookChangesNothing) {
  script->holdOpen = true;
  runStep(state->boot());
  auto signingIn = beginStep(state->signIn("anna", "secret123"));
  ASSERT_TRUE(waitReal([&] { return script->opens.size() == 1; }));
  runStep(state->signOut());
  script->opened.resolve();
  settle();
  EXPECT_FALSE(state->copies().storeReady());
  EXPECT_TRUE(script->limits.empty());
}

// ---- The server's switch ----------------------------------------------------------------------------

TEST_F(AppStateStoreTest, TheServersSwitchDropsTheStoreOnceAndReopensItWhenTurnedBack) {
  entered();
  ASSERT_TRUE(state->copies().storeOn());
  Account off = *state->user();
  off.features.raw["device_store_off"] = true;
  Account on = *state->user();
  on.features.raw["device_store_off"] = false;

  state->copies().sawStoreFlag(off);
  settle();
  EXPECT_EQ(script->drops, 1);
  EXPECT_FALSE(state->copies().storeOn());
  EXPECT_EQ(stored(DeviceCopies::kStoreOffKey), "1");
  state->copies().sawStoreFlag(off);
  settle();
  EXPECT_EQ(script->drops, 1);
  EXPECT_EQ(script->opens.size(), 1u);

  state->copies().sawStoreFlag(on);
  settle();
  EXPECT_EQ(stored(DeviceCopies::kStoreOffKey), "");
  EXPECT_EQ(script->opens.size(), 2u);
  EXPECT_TRUE(state->copies().storeOn());
}

TEST_F(AppStateStoreTest, TurnedBackOnWithNothingRestoredOrEnteredTheStoreStaysShut) {
  runStep(state->boot());
  Account on = Account::placeholder(anna.id, "anna", "Anna");
  Account off = on;
  off.features.raw["device_store_off"] = true;
  state->copies().sawStoreFlag(off);
  state->copies().sawStoreFlag(on);
  settle();
  EXPECT_TRUE(script->opens.empty());
}

TEST_F(AppStateStoreTest, AnAccountSwitchedOffByTheServerNeverOpensTheStore) {
  service.createAccount("chi", "Chi", Json{{"features", {{"device_store_off", true}}}});
  runStep(state->boot());
  runStep(state->signIn("chi", "secret123"))->get();
  settle();
  EXPECT_FALSE(state->copies().storeOn());
  EXPECT_EQ(stored(DeviceCopies::kStoreOffKey), "1");
  // Nor at the next start, before or after the session check.
  restart();
  runStep(state->boot());
  settle();
  EXPECT_TRUE(script->opens.empty());
  EXPECT_TRUE(state->copies().storeSwitchedOff());
}

TEST_F(AppStateStoreTest, ARefreshedAccountBringsTheServersSwitch) {
  entered();
  ASSERT_TRUE(state->copies().storeOn());
  Json user{{"id", anna.id}, {"username", "anna"}, {"name", "Anna"}, {"features", {{"device_store_off", true}}}};
  service.addRule(Rule{.method = "GET", .path = "/api/v1/me", .status = 200, .body = Json{{"user", user}}});
  runStep(state->refreshMe());
  settle();
  EXPECT_FALSE(state->copies().storeOn());
  EXPECT_EQ(script->drops, 1);
  EXPECT_EQ(stored(DeviceCopies::kStoreOffKey), "1");
}

// ---- Where the flushes go ---------------------------------------------------------------------------

TEST_F(AppStateStoreTest, AFlushHandsTheRecordedOperationsToAnOpenStore) {
  // The entry's chat list and saved summary record operations of their own when they answer: they
  // do not here.
  service.addRule(Rule{.method = "GET", .path = "/api/v1/chats", .times = 0, .status = 503});
  service.addRule(Rule{.method = "GET", .path = "/api/v1/saved", .times = 0, .status = 503});
  entered();
  script->sent.clear();
  state->copies().storeRecorder().dropChat(42);
  state->copies().storeRecorder().dropChat(43);
  EXPECT_TRUE(state->copies().cacheWritePending());
  clock.advance(Millis(1000));
  settle();
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->sent[0].ops.size(), 2u);
  EXPECT_EQ(script->sent[0].generation, static_cast<int64_t>(state->generation()));
  EXPECT_EQ(state->copies().storeRecorder().queued(), 0u);
  // The store is bound to this session: the next start trusts it.
  std::optional<Json> record = kit::parseJsonObject(stored(state->cacheSessionKey()).value_or(""));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(kit::optString(*record, "session"), kit::sha256Hex(state->api().session().token));
  EXPECT_EQ(kit::optInt(*record, "user"), anna.id);
}

TEST_F(AppStateStoreTest, WhileTheStoreOpensTheOperationsWaitForIt) {
  // The entry's chat list and saved summary would record operations of their own.
  service.addRule(Rule{.method = "GET", .path = "/api/v1/chats", .times = 0, .status = 503});
  service.addRule(Rule{.method = "GET", .path = "/api/v1/saved", .times = 0, .status = 503});
  script->holdOpen = true;
  runStep(state->boot());
  auto signingIn = beginStep(state->signIn("anna", "secret123"));
  ASSERT_TRUE(waitReal([&] { return script->opens.size() == 1; }));
  state->copies().storeRecorder().dropChat(42);
  clock.advance(Millis(1000));
  settle();
  EXPECT_TRUE(script->sent.empty());
  EXPECT_EQ(state->copies().storeRecorder().queued(), 1u);
  script->opened.resolve();
  ASSERT_TRUE(waitReal([&] { return signingIn->done; }));
  clock.advance(Millis(1000));
  settle();
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->sent[0].ops.size(), 1u);
}

TEST_F(AppStateStoreTest, PausingFlushesAndCheckpointsAnOpenStore) {
  entered();
  script->sent.clear();
  state->copies().storeRecorder().dropChat(42);
  state->copies().onPaused();
  settle();
  EXPECT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->checkpoints, 1);
  EXPECT_FALSE(state->copies().cacheWritePending());
}

TEST_F(AppStateStoreTest, SwitchedOffTheFlushesGoToTheJsonCacheAndTheOperationsAreDiscarded) {
  entered();
  Account off = *state->user();
  off.features.raw["device_store_off"] = true;
  state->copies().sawStoreFlag(off);
  script->sent.clear();
  state->copies().storeRecorder().dropChat(42);
  state->copies().onPaused();
  settle();
  EXPECT_TRUE(script->sent.empty());
  EXPECT_EQ(script->checkpoints, 0);
  EXPECT_EQ(state->copies().storeRecorder().queued(), 0u);
  // The JSON cache took over: the next start restores from it. The copy is written off the loop at
  // the disk's pace, and the next start comes after the writes of this run have ended.
  FileChatCache files(environment->folders().data / "cache");
  const std::string origin = state->api().origin.toString();
  ASSERT_TRUE(waitReal([&] {
    return std::filesystem::exists(files.snapshotFile(origin, anna.id)) &&
           std::filesystem::exists(files.originFolder(origin) / "last-user");
  }));
  restart();
  service.holdNext("GET", "/api/v1/me");
  auto boot = beginStep(state->boot());
  ASSERT_TRUE(waitHeld());
  ASSERT_TRUE(clock.runUntil([&] { return !state->booting(); }, Millis(0), Millis(5000)));
  EXPECT_NE(state->user(), nullptr);
  EXPECT_EQ(script->opens.size(), 1u);
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return boot->done; }));
}

// ---- The store's notices ------------------------------------------------------------------------------

TEST_F(AppStateStoreTest, AFullDiskIsToldOncePerSession) {
  entered();
  std::vector<std::string> warnings;
  state->warnings().connect([&](const std::string& text) { warnings.push_back(text); });
  live().diskIsFull(true);
  live().diskIsFull(false);
  live().diskIsFull(true);
  EXPECT_EQ(warnings, std::vector<std::string>{"Máy gần hết chỗ trống, tin mới tạm không được lưu."});
  runStep(state->signOut());
  signIn();
  settle();
  live().diskIsFull(false);
  live().diskIsFull(true);
  EXPECT_EQ(warnings.size(), 2u);
}

// A store that stops by itself keeps nothing more: whatever the reason, the JSON cache carries the
// session from the next flush on, and the user hears once that new messages are not being kept.
TEST_F(AppStateStoreTest, AStoreThatStopsByItselfHandsTheSessionToTheJsonCacheAndIsTold) {
  struct Case {
    const char* name;
    StoreState after;
    bool diskFull;
  };
  const std::vector<Case> cases = {{"its writes kept failing", StoreState::off, false},
                                   {"its worker ended", StoreState::unavailable, false},
                                   {"the disk is full", StoreState::off, true}};
  std::vector<std::string> warnings;
  entered();
  state->warnings().connect([&](const std::string& text) { warnings.push_back(text); });
  const std::string origin = state->api().origin.toString();
  const std::filesystem::path folder = originCacheFolder(*environment, origin);
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) {
      runStep(state->signOut());
      signIn();
      settle();
    }
    ASSERT_EQ(live().state().value(), StoreState::open);
    std::filesystem::remove_all(folder);
    warnings.clear();
    script->sent.clear();

    live().stopsByItself(c.after, c.diskFull);
    EXPECT_EQ(warnings, std::vector<std::string>{"Máy gần hết chỗ trống, tin mới tạm không được lưu."});
    state->copies().storeRecorder().dropChat(42);
    state->copies().onPaused();
    settle();
    EXPECT_TRUE(script->sent.empty());
    ASSERT_TRUE(waitReal([&] { return jsonCopyWritten(*environment, origin, anna.id); }));
    EXPECT_EQ(warnings.size(), 1u) << "told once";
  }
}

TEST_F(AppStateStoreTest, AnEvictedChatFencesThePagesAskedBeforeIt) {
  StoreBoot boot;
  boot.chats = {{42, "", rowJson(42), true}};
  script->boot = boot;
  entered();
  const int64_t stamp = state->copies().storeRecorder().ask();
  EXPECT_TRUE(state->copies().storeRecorder().mayWrite(42, stamp));
  live().evicted({42});
  EXPECT_FALSE(state->copies().storeRecorder().mayWrite(42, stamp));
}

// A store made anew holds nothing the state recorded: its chats are forgotten and every list is asked
// of the server again at once, also when the rebuild is told while the open's answer is on its way
// (that answer may describe the old file).
TEST_F(AppStateStoreTest, ARebuiltStoreIsForgottenAndTheChatsAreAskedOfTheServerAgain) {
  for (const bool whileOpening : {false, true}) {
    SCOPED_TRACE(whileOpening ? "told while the open waits" : "told after the start");
    script = std::make_shared<StoreScript>();
    StoreBoot boot;
    boot.chats = {{42, "", rowJson(42), true}};
    boot.newest = {{42, {messageJson(42, 1)}}};
    script->boot = boot;
    script->holdOpen = whileOpening;
    leaveAnEarlierRun(anna.token, anna.token);
    restart();
    const size_t lists = service.requestsTo("GET", "/api/v1/chats").size();
    service.holdNext("GET", "/api/v1/me");
    auto run = beginStep(state->boot());
    if (whileOpening) {
      ASSERT_TRUE(waitReal([&] { return script->opens.size() == 1; }));
      live().rebuild();
      script->opened.resolve();
    }
    ASSERT_TRUE(waitHeld());
    ASSERT_TRUE(state->copies().storeReady());
    if (!whileOpening) {
      EXPECT_EQ(state->copies().storeRecorder().storeHome(42), "");
      live().rebuild();
    }
    EXPECT_FALSE(state->copies().storeRecorder().storeHome(42));
    EXPECT_TRUE(clock.runUntil([&] { return service.requestsTo("GET", "/api/v1/chats").size() > lists; }));
    service.release(0);
    ASSERT_TRUE(clock.runUntil([&] { return run->done; }));
  }
}

// ---- Chat lists and pages into the store ------------------------------------------------------------

// Chat 42 is stored under the home server, chat 77 under a further origin.
class AppStateStoreListsTest : public AppStateStoreTest {
 protected:
  static constexpr const char* kPeer = "http://127.0.0.1:9";
  AppStateStoreListsTest() {
    StoreBoot boot;
    boot.chats = {{42, "", rowJson(42), true}, {77, kPeer, rowJson(77), false}};
    script->boot = boot;
    // The saved summary records the saved chat's row when it answers: only the lists do here.
    service.addRule(Rule{.method = "GET", .path = "/api/v1/saved", .times = 0, .status = 503});
    entered();
    script->sent.clear();
  }
  static ChatsWithMark answer() { return ChatsWithMark{}; }
  static ChatSummary row(int64_t chat) { return ChatSummary::fromJson(rowJson(chat)); }
  // What the next flush hands to the store.
  std::vector<StoreOp> flushed() {
    state->copies().onPaused();
    settle();
    std::vector<StoreOp> ops;
    for (const StoreBatch& batch : script->sent) ops.insert(ops.end(), batch.ops.begin(), batch.ops.end());
    script->sent.clear();
    return ops;
  }
  template <class Op>
  static std::vector<Op> only(const std::vector<StoreOp>& ops) {
    std::vector<Op> out;
    for (const StoreOp& op : ops) {
      if (const Op* found = std::get_if<Op>(&op)) out.push_back(*found);
    }
    return out;
  }
};

TEST_F(AppStateStoreListsTest, AChatListedByTwoOriginsKeepsItsStoredHomeUntilAFullRefresh) {
  const std::map<std::string, std::optional<ChatsWithMark>> both = {{"", answer()}, {kPeer, answer()}};
  state->copies().storeLists(both, {{42, {"", kPeer}}}, {}, false, {row(42)});
  EXPECT_TRUE(state->copies().unsureHomes().contains(42));
  EXPECT_EQ(state->copies().storeRecorder().storeHome(42), "");
  // A full refresh with every answer empties the set first: a chat listed once is sure again.
  state->copies().storeLists(both, {{42, {""}}}, {}, true, {row(42)});
  EXPECT_FALSE(state->copies().unsureHomes().contains(42));
  state->copies().storeLists(both, {{42, {"", kPeer}}}, {}, true, {row(42)});
  EXPECT_TRUE(state->copies().unsureHomes().contains(42));
}

TEST_F(AppStateStoreListsTest, ARefreshWithoutTheHomeServersAnswerWritesNoNewRows) {
  const std::map<std::string, std::optional<ChatsWithMark>> peerOnly = {{kPeer, answer()}};
  state->copies().storeLists(peerOnly, {{42, {kPeer}}, {99, {kPeer}}}, {}, false, {row(42), row(99)});
  EXPECT_TRUE(state->copies().unsureHomes().contains(42));
  EXPECT_EQ(state->copies().storeRecorder().storeHome(42), "");
  EXPECT_EQ(state->copies().storeRecorder().storeHome(99), std::nullopt);
  EXPECT_TRUE(only<ChatRowOp>(flushed()).empty());
}

TEST_F(AppStateStoreListsTest, ANewChatIsStoredUnderTheOriginThatListedIt) {
  const std::map<std::string, std::optional<ChatsWithMark>> both = {{"", answer()}, {kPeer, answer()}};
  state->copies().storeLists(both, {{88, {""}}, {89, {kPeer}}, {anna.id, {""}}}, {}, true, {row(88), row(89), row(anna.id)});
  EXPECT_EQ(state->copies().storeRecorder().storeHome(88), "");
  EXPECT_EQ(state->copies().storeRecorder().storeHome(89), kPeer);
  // The saved-messages chat is never stored from a list.
  EXPECT_EQ(state->copies().storeRecorder().storeHome(anna.id), std::nullopt);
  std::set<int64_t> rows;
  for (const ChatRowOp& op : only<ChatRowOp>(flushed())) rows.insert(op.chat);
  EXPECT_EQ(rows, (std::set<int64_t>{88, 89}));
}

TEST_F(AppStateStoreListsTest, AStoredChatMovesToTheOneOriginThatNowListsIt) {
  const std::map<std::string, std::optional<ChatsWithMark>> both = {{"", answer()}, {kPeer, answer()}};
  state->copies().storeLists(both, {{77, {""}}}, {}, true, {row(77)});
  EXPECT_EQ(state->copies().storeRecorder().storeHome(77), "");
  EXPECT_EQ(only<RehomeOp>(flushed()).size(), 1u);
}

TEST_F(AppStateStoreListsTest, AVanishedChatIsDroppedOnlyWhenItsHomeAnswered) {
  struct Case {
    std::string name;
    std::optional<ChatsWithMark> peerAnswer;
    bool dropped;
  };
  for (const Case& c : std::vector<Case>{{"peer failed", std::nullopt, false}, {"peer answered", answer(), true}}) {
    const std::map<std::string, std::optional<ChatsWithMark>> results = {{"", answer()}, {kPeer, c.peerAnswer}};
    state->copies().storeLists(results, {}, {77, anna.id}, true, {});
    EXPECT_EQ(state->copies().storeRecorder().storeHome(77).has_value(), !c.dropped) << c.name;
  }
}

TEST_F(AppStateStoreListsTest, NothingIsToldToTheStoreWhileItIsOff) {
  Account off = *state->user();
  off.features.raw["device_store_off"] = true;
  state->copies().sawStoreFlag(off);
  const std::map<std::string, std::optional<ChatsWithMark>> home = {{"", answer()}};
  state->copies().storeLists(home, {{88, {""}}}, {}, true, {row(88)});
  EXPECT_EQ(state->copies().storeRecorder().storeHome(88), std::nullopt);
  EXPECT_EQ(state->copies().storeRecorder().queued(), 0u);
}

TEST_F(AppStateStoreListsTest, ADifferenceChangesOnlyTheChatsItsOriginOwns) {
  const int64_t group = -kGroupChatBase - 5;
  struct Case {
    std::string origin;
    int64_t chat;
    bool owns;
  };
  // 42 is listed without a home of its own (the home server's); 12345 is known nowhere.
  const std::vector<Case> cases = {
      {"", group, true}, {kPeer, group, false}, {kPeer, 12345, true},
      {"", 12345, true}, {"", 42, true},        {kPeer, 42, false},
  };
  state->chatsState().setChats({row(42)});
  for (const Case& c : cases) {
    EXPECT_EQ(state->chatsState().differenceOwns(c.origin, c.chat), c.owns) << c.origin << " " << c.chat;
  }
}

// ---- History pages into the store, as opening a chat writes them ----------------------------------

// Bob's chat is stored under a further origin, Carol's and Erin's under the home server; none has messages
// on the service, so the entry's list leaves both where the store put them.
class AppStateStorePagesTest : public AppStateStoreListsTest {
 protected:
  AppStateStorePagesTest()
      : bob(service.createAccount("bob", "Bob")),
        carol(service.createAccount("carol", "Carol")),
        erin(service.createAccount("erin", "Erin")) {
    state.reset();
    script = std::make_shared<StoreScript>();
    StoreBoot boot;
    boot.chats = {{bob.id, kPeer, rowJson(bob.id), false},
                  {carol.id, "", rowJson(carol.id), false},
                  {erin.id, "", rowJson(erin.id), false}};
    script->boot = boot;
    restart();
    entered();
    script->sent.clear();
  }
  // The history path of `who`'s chat as the state addresses it.
  std::string messagesOf(const DevService::Account& who) { return state->api().chatPath(who.id) + "/messages"; }
  // Opens `chat` (reading the server again) and returns what the next flush hands to the store.
  std::vector<StoreOp> opened(int64_t chat) {
    runStep(state->historyState().openChat(chat, true))->get();
    return flushed();
  }
  DevService::Account bob;
  DevService::Account carol;
  DevService::Account erin;
};

TEST_F(AppStateStorePagesTest, APageNeverMovesAChatWhoseHomeIsInDoubt) {
  // The home server lists Bob while the origin his chat is stored under did not answer.
  const std::map<std::string, std::optional<ChatsWithMark>> peerFailed = {{"", answer()}, {kPeer, std::nullopt}};
  state->copies().storeLists(peerFailed, {{bob.id, {""}}}, {}, false, {row(bob.id)});
  ASSERT_TRUE(state->copies().unsureHomes().contains(bob.id));
  const std::vector<StoreOp> ops = opened(bob.id);
  EXPECT_EQ(state->copies().storeRecorder().storeHome(bob.id), kPeer);
  EXPECT_TRUE(only<RehomeOp>(ops).empty());
  // Another server's page never writes into a chat homed elsewhere.
  EXPECT_TRUE(only<PageOp>(ops).empty());
}

TEST_F(AppStateStorePagesTest, APageIsLiveOnlyWhileItsServerHasAMarkThatServesDifferences) {
  struct Case {
    const char* name;
    std::optional<SyncMark> mark;
    bool live;
  };
  for (const Case& c : std::vector<Case>{{"with a mark", SyncMark{"e1", 3}, true}, {"without a mark", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    state->origins().syncFor("").took(c.mark);
    std::vector<PageOp> pages = only<PageOp>(opened(carol.id));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].chat, carol.id);
    EXPECT_EQ(pages[0].live, c.live);
  }
}

TEST_F(AppStateStorePagesTest, StagedMessagesAreNeverStored) {
  // A send stays staged while the server holds it.
  service.holdNext("POST", messagesOf(carol));
  auto sending = beginStep(state->outbox().send(carol.id, "ba"));
  ASSERT_TRUE(waitHeld());
  std::vector<PageOp> pages = only<PageOp>(opened(carol.id));
  ASSERT_EQ(pages.size(), 1u);
  for (const Json& stored : pages[0].messages) EXPECT_NE(stored["text"], "ba");
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return sending->done; }));
}

TEST_F(AppStateStorePagesTest, APageAskedBeforeTheChatWasDroppedOnlyConfirmsItsHome) {
  service.holdNext("GET", messagesOf(carol));
  auto opening = beginStep(state->historyState().openChat(carol.id, true));
  ASSERT_TRUE(waitHeld());
  state->copies().storeRecorder().dropChat(carol.id);
  state->copies().storeRecorder().chatRow(carol.id, 0, rowJson(carol.id), std::string(kPeer));
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return opening->done; }));
  EXPECT_TRUE(only<PageOp>(flushed()).empty());
  EXPECT_EQ(state->copies().storeRecorder().storeHome(carol.id), "");
}

TEST_F(AppStateStorePagesTest, APageOfAnEndedSessionIsNeverWritten) {
  service.holdNext("GET", messagesOf(carol));
  auto opening = beginStep(state->historyState().openChat(carol.id, true));
  ASSERT_TRUE(waitHeld());
  runStep(state->signOut());
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return opening->done; }));
  for (const StoreBatch& batch : script->sent) {
    for (const StoreOp& op : batch.ops) EXPECT_FALSE(std::holds_alternative<PageOp>(op));
  }
}

TEST_F(AppStateStorePagesTest, NoPageIsToldToTheStoreWhileItIsOff) {
  Account off = *state->user();
  off.features.raw["device_store_off"] = true;
  state->copies().sawStoreFlag(off);
  runStep(state->historyState().openChat(carol.id, true))->get();
  EXPECT_EQ(state->copies().storeRecorder().queued(), 0u);
}

TEST_F(AppStateStorePagesTest, AStoredWindowIsReadUnderTheStoredHomeAndAFailedReadIsQuiet) {
  StoreWindow window;
  window.messages = {messageJson(bob.id, 5)};
  script->windows[bob.id] = window;
  service.holdNext("GET", messagesOf(bob));
  auto opening = beginStep(state->historyState().openChat(bob.id));
  ASSERT_TRUE(waitHeld());
  EXPECT_EQ(script->newestHomes, std::vector<std::string>{kPeer});
  ASSERT_TRUE(state->chatsState().history().contains(bob.id));
  EXPECT_EQ(state->chatsState().history().at(bob.id).at(0).id, 5);
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return opening->done; }));

  // A chat the store does not hold is not read at all.
  const DevService::Account dave = service.createAccount("dave", "Dave");
  runStep(state->historyState().openChat(dave.id))->get();
  EXPECT_EQ(std::count(script->newestReads.begin(), script->newestReads.end(), dave.id), 0);

  struct Case {
    const char* name;
    int64_t chat;
    std::exception_ptr failure;
    std::string log;
  };
  for (const Case& c : std::vector<Case>{{"closed", carol.id, std::make_exception_ptr(StoreClosed()), ""},
                                         {"broken", erin.id, std::make_exception_ptr(FormatError("x")), "FormatError"}}) {
    SCOPED_TRACE(c.name);
    script->readFailures[c.chat] = c.failure;
    ::testing::internal::CaptureStderr();
    auto run = beginStep(state->historyState().openChat(c.chat));
    const bool done = waitReal([&] { return run->done; });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << log;
    EXPECT_NO_THROW(run->get());
    EXPECT_EQ(std::count(script->newestReads.begin(), script->newestReads.end(), c.chat), 1);
    const size_t at = log.find("plimochat: store read: ");
    if (c.log.empty()) {
      EXPECT_EQ(at, std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("plimochat: store read: " + c.log + "\n"), std::string::npos) << log;
    }
  }
}

// ---- The real store -------------------------------------------------------------------------------------

// The device's own store in the test's folders: what one run writes, the next start shows.
class AppStateRealStoreTest : public StateTest {
 protected:
  AppStateRealStoreTest() {
    makeServices = [] { return AppState::Services{}; };
    restart();
  }
  void settle() { waitReal([] { return false; }, 50); }
  std::filesystem::path database() {
    const std::string origin = kit::parseOrigin(service.origin())->toString();
    return environment->folders().data / "cache" / kit::sha256Hex(origin).substr(0, 16) /
           (std::to_string(anna.id) + ".db");
  }
  // Signs in, lets the store open and records chat 42 with messages 1 and 2 through the recorder.
  void keepAChat() {
    runStep(state->boot());
    signIn();
    ASSERT_TRUE(waitReal([&] { return state->copies().storeOn(); }));
    StoreRecorder& recorder = state->copies().storeRecorder();
    recorder.chatRow(42, 1700000002000, rowJson(42), "");
    StorePage page;
    page.chat = 42;
    page.home = "";
    page.kind = PageKind::newest;
    page.askedAt = recorder.ask();
    page.messages = {messageJson(42, 1), messageJson(42, 2)};
    page.live = true;
    recorder.page(page);
    recorder.settle(page.askedAt);
    state->copies().onPaused();
    // The checkpoint is answered after the batch handed over before it.
    finish(completed(state->copies().deviceStore().checkpoint()));
  }
};

TEST_F(AppStateRealStoreTest, WhatOneRunKeptTheNextStartShowsFromTheStore) {
  keepAChat();
  restart();
  service.holdNext("GET", "/api/v1/me");
  auto boot = beginStep(state->boot());
  ASSERT_TRUE(waitHeld());
  ASSERT_TRUE(waitReal([&] { return !state->booting(); }));
  ASSERT_EQ(state->chatsState().chats().size(), 1u);
  EXPECT_EQ(state->chatsState().chats()[0].info.id, 42);
  ASSERT_EQ(state->chatsState().history().at(42).size(), 2u);
  EXPECT_TRUE(state->copies().storeReady());
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return boot->done; }));
}

// The JSON copy of the account was taken into the store when it first opened, so nothing is left to
// show here; the start goes on with the session check, and the JSON cache carries the session.
TEST_F(AppStateRealStoreTest, ACorruptedMessageRowDropsTheStoreAndTheStartGoesOnWithoutIt) {
  keepAChat();
  state.reset();
  scope.settle(5);
  {
    store::SqliteDb db = store::SqliteDb::open(database().string(), SQLITE_OPEN_READWRITE);
    db.run("UPDATE msg SET body = ? WHERE chat = 42 AND id = 2", R"({"id": 2, "bot_id": 42, "text": 5})");
  }
  restart();
  ::testing::internal::CaptureStderr();
  auto boot = beginStep(state->boot());
  const bool done = waitReal([&] { return boot->done; });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << log;
  EXPECT_NE(log.find("plimochat: store boot: FormatError"), std::string::npos) << log;
  EXPECT_TRUE(state->chatsState().chats().empty());
  ASSERT_NE(state->user(), nullptr);
  EXPECT_TRUE(state->user()->features.known);
  EXPECT_TRUE(waitReal([&] { return !std::filesystem::exists(database()); }));
  EXPECT_FALSE(state->copies().storeOn());
}

// Damage that only the check after the start finds (an index that leads to another message): the
// worker makes the file anew while the state shows what it read of the old one. The state reads its
// chats again from the server, and what changes next is stored.
TEST_F(AppStateRealStoreTest, AFileFoundDamagedAfterTheStartIsReloadedFromTheServerAndTheNextEditIsStored) {
  const DevService::Account bob = service.createAccount("bob", "Bob");
  std::vector<int64_t> ids;
  for (const char* text : {"một", "hai", "ba"}) {
    Answer answer = service.call("POST", "/api/v1/people/" + std::to_string(bob.id) + "/messages", Json{{"text", text}},
                                 {{"Authorization", "Bearer " + anna.token}});
    ASSERT_EQ(answer.status, 200u) << answer.body;
    ids.push_back(answer.json()["message"]["id"].get<int64_t>());
  }
  runStep(state->boot());
  signIn();
  ASSERT_TRUE(waitReal([&] { return state->copies().storeOn(); }));
  runStep(state->historyState().openChat(bob.id))->get();
  state->copies().onPaused();
  finish(completed(state->copies().deviceStore().checkpoint()));
  state.reset();
  scope.settle(5);
  misdirectUniqueIndex(database().string(), bob.id, ids[2], bob.id, ids[1]);

  restart();
  const size_t lists = service.requestsTo("GET", "/api/v1/chats").size();
  service.holdNext("GET", "/api/v1/me");
  auto boot = beginStep(state->boot());
  ASSERT_TRUE(waitHeld());
  ASSERT_TRUE(state->copies().storeReady());
  EXPECT_TRUE(waitReal([&] { return service.requestsTo("GET", "/api/v1/chats").size() > lists; }));
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return boot->done; }));

  runStep(state->historyState().openChat(bob.id))->get();
  const std::vector<ChatMessage>& window = state->chatsState().history().at(bob.id);
  auto first = std::find_if(window.begin(), window.end(), [&](const ChatMessage& m) { return m.id == ids[0]; });
  ASSERT_NE(first, window.end());
  runStep(state->outbox().edit(*first, "đã sửa"))->get();
  state->copies().onPaused();
  finish(completed(state->copies().deviceStore().checkpoint()));
  store::SqliteDb db = store::SqliteDb::open(database().string(), SQLITE_OPEN_READONLY);
  EXPECT_EQ(db.queryText("SELECT json_extract(body, '$.text') FROM msg WHERE chat = ? AND id = ?", bob.id, ids[0]),
            "đã sửa");
}

}  // namespace
}  // namespace plimo::testing
