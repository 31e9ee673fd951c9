// The cost of one notification of the application state to its screens: 30 listeners over a state
// holding 5,000 chats, printed as the mean and the slowest of many notifications, against one 16 ms
// frame. The listeners do what screens do on a notification: a third of them reads a value derived
// from every chat (memoised, so only the first of them pays for it), the others look their own chat
// row up.
//
// The chats come from the device copy at start, as after a restart; the session check then fails
// (nothing listens on the origin), which keeps the restored account.

#include <glib.h>
#include <sigc++/connection.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_environment.h"
#include "app/app_state.h"
#include "app/async/virtual_clock.h"
#include "app/kit/json_read.h"
#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/net/chat_cache.h"
#include "app/net/local_store.h"
#include "tests/app/memory_keyring.h"

namespace {

using namespace plimo;

constexpr int kChats = 5000;
constexpr int kListeners = 30;
constexpr int kRounds = 500;
constexpr int64_t kUser = 7;
const char* const kToken = "bench-token";

// Hands the whole list back as read: the file copy keeps only the newest 200 chats, a store-backed
// start brings all of them.
class FullCopy final : public ChatCache {
 public:
  explicit FullCopy(ChatCacheData data) : _data(std::move(data)) {}
  async::Task<std::optional<ChatCacheData>> read(int64_t, std::string) override { co_return _data; }
  async::Task<void> write(ChatCacheData) override { co_return; }
  async::Task<void> wipe() override { co_return; }
  async::Task<std::optional<int64_t>> lastUserId(std::string) override { co_return kUser; }

 private:
  ChatCacheData _data;
};

ChatCacheData chats(const std::string& origin) {
  ChatCacheData data;
  data.user = kUser;
  data.origin = origin;
  for (int i = 0; i < kChats; ++i) {
    ChatSummary row;
    row.info.id = 1000 + i;
    row.info.username = "chat" + std::to_string(i);
    row.read.unread = i % 7;
    data.chats.push_back(std::move(row));
  }
  return data;
}

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimo-notify-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

double msSince(int64_t startUs) { return static_cast<double>(g_get_monotonic_time() - startUs) / 1000.0; }

}  // namespace

int main() {
  Folder folder;
  async::VirtualClock clock;
  // Port 9 on this machine: nothing listens, the session check fails at once.
  const kit::Origin origin = kit::parseOrigin("http://127.0.0.1:9").value();
  AppEnvironment::Parts parts;
  parts.origin = origin;
  parts.folders = {folder.path / "config", folder.path / "data", folder.path / "cache"};
  parts.keyring = std::make_shared<testing::MemoryKeyring>();
  auto values = std::make_unique<MemoryStore>();
  MemoryStore& store = *values;
  parts.keyValues = std::move(values);
  AppEnvironment environment(clock, std::move(parts));

  bool saved = false;
  auto save = [](AppEnvironment& environment, bool& saved) -> async::Task<void> {
    co_await environment.session().save(kToken);
    saved = true;
  };
  async::Task<void> saving = save(environment, saved);
  clock.runUntil([&] { return saved; });
  Json record{{"user", kUser}, {"session", kit::sha256Hex(kToken)}, {"username", "bench"}, {"name", "Bench"}};
  store.set("chat-cache-session:" + origin.toString(), kit::dumpJson(record));

  AppState::Services services;
  services.chatCache = std::make_unique<FullCopy>(chats(origin.toString()));
  AppState state(environment, std::move(services));
  async::Task<void> booting = state.boot();
  if (!clock.runUntil([&] { return !state.booting(); }) || state.chats().size() != kChats) {
    std::fprintf(stderr, "state_notify: the state did not come up with %d chats\n", kChats);
    return 1;
  }

  std::vector<sigc::connection> listeners;
  int64_t seen = 0;
  for (int i = 0; i < kListeners; ++i) {
    if (i % 3 == 0) {
      listeners.push_back(state.signalChanged().connect([&state, &seen] {
        seen += state.memo<int64_t>({std::string("unreadTotal")}, [&state] {
          int64_t total = 0;
          for (const ChatSummary& row : state.chats()) total += row.read.unread;
          return total;
        });
      }));
    } else {
      const int64_t chat = 1000 + (i * 997) % kChats;
      listeners.push_back(state.signalChanged().connect([&state, &seen, chat] {
        const auto& rows = state.chats();
        auto row = std::find_if(rows.begin(), rows.end(), [chat](const ChatSummary& r) { return r.info.id == chat; });
        if (row != rows.end()) seen += row->read.unread;
      }));
    }
  }

  std::vector<double> costs;
  costs.reserve(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const int64_t start = g_get_monotonic_time();
    state.notifyListeners();
    costs.push_back(msSince(start));
  }
  for (sigc::connection& listener : listeners) listener.disconnect();
  double total = 0;
  for (double cost : costs) total += cost;
  std::sort(costs.begin(), costs.end());
  std::printf("notifyListeners, %d listeners over %d chats: mean %.3f ms, median %.3f ms, slowest %.3f ms "
              "(goal: well under one 16 ms frame)\n",
              kListeners, kChats, total / kRounds, costs[kRounds / 2], costs.back());
  if (seen == 0) std::printf("(no listener saw anything)\n");
  state.dispose();
  clock.runUntil([] { return false; }, async::Millis(0), async::Millis(50));
  return 0;
}
