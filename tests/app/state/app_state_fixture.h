#pragma once

// The application state on a private loop with a virtual clock, against the service double on
// 127.0.0.1: an environment with private folders, an in-memory keyring and key-value store, and a
// state made on it (made again by restart(), as the next start of the application would).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/localstores/chat_cache.h"
#include "app/localstores/local_store.h"
#include "app/localstores/session_store.h"
#include "app/records/message_notice.h"
#include "app/state/app_environment.h"
#include "app/state/account/prefs_load.h"
#include "app/state/app_state.h"
#include "app/state/refresh/refresh_running.h"
#include "tests/app/api/api_fixture.h"
#include "tests/app/state/memory_keyring.h"

namespace plimo::testing {

class StateTest : public ServiceTest {
 protected:
  StateTest() : StateTest(nullptr) {}
  // `values`: the device key-value store; null for a MemoryStore that `store` points at. `options`:
  // the service double's (a shared ticket secret lets a second double serve as a further origin).
  explicit StateTest(std::unique_ptr<LocalStore> values, DevService::Options options = {})
      : ServiceTest(std::move(options)) {
    AppEnvironment::Parts parts;
    parts.origin = kit::parseOrigin(service.origin()).value();
    parts.folders = {home.config() / "plimochat", home.data() / "plimochat", home.cache() / "plimochat"};
    parts.keyring = keyring;
    if (!values) {
      auto memory = std::make_unique<MemoryStore>();
      store = memory.get();
      values = std::move(memory);
    }
    parts.keyValues = std::move(values);
    environment = std::make_unique<AppEnvironment>(clock, std::move(parts));
    state = std::make_unique<AppState>(*environment, makeServices());
    _hearNotices();
    anna = service.createAccount("anna", "Anna");
  }
  ~StateTest() override {
    // The steps a test started go before the state they run on.
    _running.clear();
    state.reset();
    scope.settle(20);
  }

  // The next start of the application on the same device.
  void restart() {
    _running.clear();
    state.reset();
    scope.settle(5);
    state = std::make_unique<AppState>(*environment, makeServices());
    _hearNotices();
  }
  // Runs `task` to its end. Virtual time moves only as far as `maxVirtual` (none by default), so a
  // slow answer of the service double on a busy machine never looks like a request that timed out.
  template <class T>
  std::shared_ptr<Outcome<T>> begin(async::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    _running.push_back(capture(std::move(task), out));
    return out;
  }
  std::shared_ptr<Outcome<bool>> beginStep(async::Task<void> task) { return begin(completed(std::move(task))); }
  template <class T>
  std::shared_ptr<Outcome<T>> run(async::Task<T> task, Millis maxVirtual = Millis(0)) {
    auto out = begin(std::move(task));
    EXPECT_TRUE(clock.runUntil([&] { return out->done; }, maxVirtual)) << "did not finish";
    return out;
  }
  std::shared_ptr<Outcome<bool>> runStep(async::Task<void> task, Millis maxVirtual = Millis(0)) {
    return run(completed(std::move(task)), maxVirtual);
  }
  // Anna's call to the signed-in account, as the home socket brings it.
  Json annaCallInvite() const {
    return Json{{"type", "call_invite"},
                {"call_id", "feedbeef"},
                {"from", {{"id", anna.id}, {"username", "anna"}, {"name", "Anna"}}},
                {"expires_in", 30}};
  }
  // Anna's call with id `callId`, brought by the home socket.
  void pushCallInvite(const std::string& callId) {
    Json frame = annaCallInvite();
    frame["call_id"] = callId;
    service.pushFrame(frame);
  }
  void signIn(const std::string& username = "anna") {
    auto out = runStep(state->signIn(username, "secret123"));
    out->get();
    ASSERT_NE(state->user(), nullptr);
    // The entry reloads the chat list: a test starts once that has settled, as a person would.
    ASSERT_TRUE(clock.runUntil([&] { return !refreshRunning(*state); })) << "the entry's refresh did not end";
    // The start's preference load has landed: its notification never falls into a test's count.
    runStep(prefsLoadEnded(state->accountPrefs()));
  }
  // What an earlier run left on the device: Anna's JSON chat cache with chat 42 and the sync `marks`,
  // `token` as the stored session token, and the signed-in record bound to the digest of `boundToken`.
  FileChatCache& leaveAnEarlierRun(const std::string& token, const std::string& boundToken,
                                   std::map<std::string, SyncMark> marks = {}) {
    earlierCache = std::make_unique<FileChatCache>(environment->folders().data / "cache");
    ChatCacheData snapshot;
    snapshot.user = anna.id;
    snapshot.origin = state->api().origin.toString();
    ChatSummary row;
    row.info.id = 42;
    snapshot.chats.push_back(row);
    snapshot.marks = std::move(marks);
    finish(completed(earlierCache->write(snapshot)));
    finish(completed(environment->session().save(token)));
    Json record{{"user", anna.id}, {"session", kit::sha256Hex(boundToken)}, {"username", "anna"}, {"name", "Anna"}};
    store->set(state->cacheSessionKey(), kit::dumpJson(record));
    return *earlierCache;
  }
  // A restarted, booted state whose earlier run left chat 42 homed on this server and chat 77 homed
  // on `peerOrigin`.
  void bootWithAChatHomedAt(const std::string& peerOrigin) {
    FileChatCache& cache = leaveAnEarlierRun(anna.token, anna.token);
    ChatCacheData snapshot;
    snapshot.user = anna.id;
    snapshot.origin = state->api().origin.toString();
    for (int64_t chat : {42, 77}) {
      ChatSummary row;
      row.info.id = chat;
      snapshot.chats.push_back(row);
    }
    snapshot.homes = {{77, peerOrigin}};
    finish(completed(cache.write(snapshot)));
    restart();
    runStep(state->boot());
  }
  std::optional<std::string> stored(const std::string& key) const { return store->get(key); }
  // The home socket drops (of `account`'s sockets, or all) and stays away while `during` runs: the
  // double refuses every socket until then; returns once the socket is back.
  // A template so that only the tests that call it need the connection health's header.
  template <class State = AppState>
  void homeOutage(std::optional<int64_t> account, const std::function<void()>& during) {
    State& live = *state;
    const int64_t refused = service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
    ASSERT_EQ(service.dropSockets(account), 1);
    ASSERT_TRUE(clock.runUntil([&] { return !live.health().homeSocketUp(); }));
    during();
    service.control("DELETE", "/_control/rules/" + std::to_string(refused));
    ASSERT_TRUE(clock.runUntil([&] { return live.health().homeSocketUp(); }, Millis(60000))) << "the socket stayed away";
  }
  std::string storedToken() { return finish(environment->session().load()); }

  // The services of every state made here: a device without a device message store unless a test of
  // the store hands in its own.
  std::function<AppState::Services()> makeServices = [] {
    AppState::Services services;
    services.deviceStore = [] { return std::unique_ptr<DeviceStore>(); };
    return services;
  };
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  MemoryStore* store = nullptr;
  std::unique_ptr<AppEnvironment> environment;
  std::unique_ptr<AppState> state;
  DevService::Account anna;
  std::unique_ptr<FileChatCache> earlierCache;
  // The desktop notifications the state made last handed on, oldest first, as the desktop
  // integration takes them; kept once the fixture called hearNotices().
  std::vector<MessageNotice> handedOn;
  // Keeps in `handedOn` what this state and every later one hands on. Defined in
  // app_state_notices.h, which a test that reads the notifications includes.
  void hearNotices();

 private:
  void _hearNotices() {
    handedOn.clear();
    if (_hear) _hear();
  }

  // Connects `handedOn` to the state made last.
  std::function<void()> _hear;

  std::vector<async::Task<void>> _running;
};

}  // namespace plimo::testing
