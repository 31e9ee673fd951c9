#pragma once

// The state's benchmarks start from a state restored after a restart: an account whose session record
// matches its stored token, and a device copy holding every chat (the file copy keeps only the newest
// 200; a store-backed start brings all of them). The session check then fails at once (nothing listens
// on the origin), which keeps the restored account. Everything lives in a temporary folder.

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/async/virtual_clock.h"
#include "app/kit/json_read.h"
#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/localstores/chat_cache.h"
#include "app/localstores/local_store.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "tests/app/state/memory_keyring.h"

namespace plimo::bench {

inline constexpr int64_t kBenchUser = 7;

// Hands the whole list back as read.
class FullCopy final : public ChatCache {
 public:
  explicit FullCopy(ChatCacheData data) : _data(std::move(data)) {}
  async::Task<std::optional<ChatCacheData>> read(int64_t, std::string) override { co_return _data; }
  async::Task<void> write(ChatCacheData) override { co_return; }
  async::Task<void> wipe() override { co_return; }
  async::Task<std::optional<int64_t>> lastUserId(std::string) override { co_return kBenchUser; }

 private:
  ChatCacheData _data;
};

inline double msSince(int64_t startUs) { return static_cast<double>(g_get_monotonic_time() - startUs) / 1000.0; }

class RestoredState {
 public:
  // `chats` gets the origin and gives the device copy (its user is set here).
  template <class Chats>
  explicit RestoredState(Chats&& chats) : _folder(makeFolder()), _environment(_clock, parts()) {
    bool saved = false;
    auto save = [](AppEnvironment& environment, bool& saved) -> async::Task<void> {
      co_await environment.session().save(kToken);
      saved = true;
    };
    async::Task<void> saving = save(_environment, saved);
    _clock.runUntil([&] { return saved; });
    Json record{{"user", kBenchUser}, {"session", kit::sha256Hex(kToken)}, {"username", "bench"}, {"name", "Bench"}};
    _store->set("chat-cache-session:" + origin().toString(), kit::dumpJson(record));

    ChatCacheData data = chats(origin().toString());
    data.user = kBenchUser;
    data.origin = origin().toString();
    AppState::Services services;
    services.chatCache = std::make_unique<FullCopy>(std::move(data));
    _state = std::make_unique<AppState>(_environment, std::move(services));
    _booting = _state->boot();
  }
  ~RestoredState() {
    _state.reset();
    std::filesystem::remove_all(_folder);
  }

  // The start has ended with `count` chats.
  bool up(size_t count) { return _clock.runUntil([&] { return !_state->booting(); }) && _state->chatsState().chats().size() == count; }
  AppState& state() { return *_state; }
  async::VirtualClock& clock() { return _clock; }

 private:
  static constexpr const char* kToken = "bench-token";
  static kit::Origin origin() { return kit::parseOrigin("http://127.0.0.1:9").value(); }
  static std::filesystem::path makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimo-state-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }
  AppEnvironment::Parts parts() {
    AppEnvironment::Parts parts;
    parts.origin = origin();
    parts.folders = {_folder / "config", _folder / "data", _folder / "cache"};
    parts.keyring = std::make_shared<testing::MemoryKeyring>();
    auto values = std::make_unique<MemoryStore>();
    _store = values.get();
    parts.keyValues = std::move(values);
    return parts;
  }

  std::filesystem::path _folder;
  async::VirtualClock _clock;
  MemoryStore* _store = nullptr;
  AppEnvironment _environment;
  std::unique_ptr<AppState> _state;
  async::Task<void> _booting;
};

}  // namespace plimo::bench
