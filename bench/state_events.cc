// The live event dispatch under a burst: 10,000 "message" frames over 500 chats applied through
// onEvent, as after a long reconnect, printed as the time for all of them (goal: under 100 ms) and the
// number of desktop notification hand-overs at the end of the loop turn (goal: one, not one per frame).
//
// The chats come from the device copy at start, as after a restart; the session check then fails
// (nothing listens on the origin), which keeps the restored account. No socket is opened.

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
#include "app/controls/paced_loop.h"
#include "app/async/virtual_clock.h"
#include "app/kit/json_read.h"
#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/net/chat_cache.h"
#include "app/net/local_store.h"
#include "tests/app/memory_keyring.h"

namespace {

using namespace plimo;

constexpr int kChats = 500;
constexpr int kFrames = 10000;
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
    row.info.storedName = "Chat " + std::to_string(i);
    data.chats.push_back(std::move(row));
  }
  return data;
}

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimo-events-bench-XXXXXX").string();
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
    std::fprintf(stderr, "state_events: the state did not come up with %d chats\n", kChats);
    return 1;
  }
  // The window is in the background: every incoming message asks for a desktop notification.
  state.windowLifeChanged(WindowLife::unfocused);

  std::vector<Json> frames;
  frames.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const int64_t chat = 1000 + i % kChats;
    Json message{{"id", 1 + i}, {"bot_id", chat}, {"sender", "bot"}, {"text", "message " + std::to_string(i)},
                 {"date", 1700000000 + i}};
    frames.push_back(Json{{"type", "message"}, {"message", std::move(message)}, {"unread", 1 + i / kChats}});
  }
  int handOvers = 0;
  size_t notices = 0;
  sigc::connection wanted = state.noticesWanted().connect([&](const std::vector<MessageNotice>& batch) {
    ++handOvers;
    notices += batch.size();
  });
  int listenerCalls = 0;
  sigc::connection changed = state.signalChanged().connect([&] { ++listenerCalls; });

  const int64_t start = g_get_monotonic_time();
  for (const Json& frame : frames) state.onEvent(frame, "");
  const double applied = msSince(start);
  // The loop turn ends: the notifications go out.
  clock.runUntil([&] { return handOvers > 0; }, async::Millis(0), async::Millis(200));
  wanted.disconnect();
  changed.disconnect();

  std::printf("onEvent, %d message frames over %d chats: %.1f ms in all, %.2f us per frame (goal: under 100 ms)\n",
              kFrames, kChats, applied, applied * 1000.0 / kFrames);
  std::printf("desktop notifications: %d hand-over(s) holding %zu notices for the turn; %d listener notifications\n",
              handOvers, notices, listenerCalls);
  state.dispose();
  clock.runUntil([] { return false; }, async::Millis(0), async::Millis(50));
  return 0;
}
