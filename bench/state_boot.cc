// The start of the application state from the device message store: a store of 2,000 chats with
// 100 messages each, a session record that matches the stored token, and the service double holding
// the answer to "/api/v1/me", so that what is measured is the store's open and boot and the state's
// restore, up to `booting == false` (the moment the home screen shows the chats). Goal: under 150 ms.
// Prints the median and the extremes of a few starts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/async/task_group.h"
#include "app/async/virtual_clock.h"
#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/localstores/local_store.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/store/device_store_worker.h"
#include "app/store/store_database.h"
#include "tests/app/state/memory_keyring.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/temp_home.h"
#include "bench/home_parts.h"

namespace {

using plimo::Json;
using Wall = std::chrono::steady_clock;

// Multiplied together these give 200,000 messages. They are written once, before the first start,
// and every start then reads the same store file.
constexpr int64_t kChats = 2000;
constexpr int64_t kPerChat = 100;
constexpr int kRuns = 5;

// Ids run from 1 to kPerChat in each chat, so an id names a message only together with its chat.
// Even ids come from the bot and odd ones from the user, and the date grows with the id: message
// 100 is a bot's, dated 1700000100.
Json message(int64_t id, int64_t chat) {
  return Json{{"id", id},
              {"bot_id", chat},
              {"sender", id % 2 == 0 ? "bot" : "user"},
              {"text", "Tin nhắn thử số " + std::to_string(id) + " với một câu dài vừa phải để giống thật"},
              {"date", 1700000000 + id},
              {"edit_date", nullptr},
              {"reaction", ""},
              {"album", nullptr},
              {"via", ""},
              {"from", nullptr},
              {"buttons", Json::array()},
              {"file", nullptr}};
}

// The store file the device's store opens for `userId` on `origin`, filled as a long-used device's.
void fillStore(const std::filesystem::path& cacheDir, const std::string& origin, int64_t userId) {
  // The path has to be the one the device store derives by itself: the first 16 hex digits of the
  // origin's SHA-256 as folder, then the user id as file name. With any other path the starts
  // would not find these chats.
  const std::filesystem::path folder = cacheDir / plimo::kit::sha256Hex(origin).substr(0, 16);
  std::filesystem::create_directories(folder);
  // Replaces whatever mode the umask gave with access for the owner alone, on both levels.
  std::filesystem::permissions(cacheDir, std::filesystem::perms::owner_all);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  plimo::store::SqliteDb db = plimo::store::openStoreDatabase((folder / (std::to_string(userId) + ".db")).string(),
                                                              origin, userId, 1704067200000);
  plimo::store::DeviceStoreWorker worker(db);
  for (int64_t chat = 1; chat <= kChats; ++chat) {
    plimo::PageOp page;
    page.chat = chat;
    page.live = true;
    // The last messages of all chats carry the same date, so this value is what gives the chats
    // distinct places: 1000 for chat 1, up to 2000000 for chat 2000.
    page.sortDate = chat * 1000;
    // The last message is built by the same call as the page's final one (id 100), so the summary
    // and the history agree.
    page.summary = Json{{"bot", Json{{"id", chat}, {"username", "b" + std::to_string(chat)}, {"name", "Bot"}, {"home", ""}}},
                        {"last_message", message(kPerChat, chat)}};
    for (int64_t id = 1; id <= kPerChat; ++id) page.messages.push_back(message(id, chat));
    plimo::StoreBatch batch;
    batch.ops.push_back(std::move(page));
    worker.apply(batch);
  }
  // Moves what the write-ahead log holds into the database file and empties the log, so the first
  // timed start does not have to read through it.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main() {
  using namespace plimo;
  testing::ContextScope scope;
  testing::TempHome home;
  testing::DevService service;
  const testing::DevService::Account anna = service.createAccount("anna", "Anna");
  async::VirtualClock clock;

  AppEnvironment::Parts parts = bench::homeParts(home, service.origin());
  // Taken before `parts` is moved into the environment, because the session record is written
  // through it later. The origin is copied out beforehand for the same reason.
  auto& stored = static_cast<MemoryStore&>(*parts.keyValues);
  const std::string origin = parts.origin.toString();
  AppEnvironment environment(clock, std::move(parts));

  fillStore(environment.folders().data / "cache", origin, anna.id);
  {
    // The condition never holds, so the loop simply runs for its limit and gives the save time to
    // finish. The group ends with this block, before any start.
    async::TaskGroup saving("bench");
    saving.add(environment.session().save(anna.token));
    clock.runUntil([] { return false; }, Millis(0), Millis(200));
  }
  stored.set("chat-cache-session:" + origin,
             Json{{"user", anna.id}, {"session", kit::sha256Hex(anna.token)}, {"username", "anna"}, {"name", "Anna"}}
                 .dump());

  std::vector<double> runs;
  size_t chats = 0;
  size_t histories = 0;
  size_t historiesLater = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Needed anew in each round, since each start asks again. While the answer is held back, no
    // reply can fall into the timed part.
    service.holdNext("GET", "/api/v1/me");
    auto state = std::make_unique<AppState>(environment);
    // Declared after `state`, so on the early return the group is destroyed first, while the state
    // its task uses still exists.
    async::TaskGroup booting("bench");
    const auto start = Wall::now();
    booting.add(state->boot());
    if (!clock.runUntil([&] { return !state->booting(); }, Millis(0), Millis(60000), Millis(0))) {
      std::fprintf(stderr, "the start did not show the chats\n");
      return 1;
    }
    // The time is taken before the counts below are read, so reading them costs the figure
    // nothing.
    runs.push_back(std::chrono::duration<double, std::milli>(Wall::now() - start).count());
    chats = state->chatsState().chats().size();
    histories = state->chatsState().history().size();
    service.release(0);
    clock.runUntil([] { return false; }, Millis(0), Millis(300));
    historiesLater = state->chatsState().history().size();
    // The boot task works on the state, so it is cancelled before the state goes. Settling then
    // lets leftover work run out before the next round.
    booting.cancelAll();
    state.reset();
    scope.settle(20);
  }
  // Sorting puts the extremes at the ends and the median at index 5 / 2 = 2. The printed counts
  // are those of the last start.
  std::sort(runs.begin(), runs.end());
  std::printf("start from the device store (%lld chats, %lld messages) to booting == false: median %.1f ms "
              "(min %.1f, max %.1f, %d starts; %zu chats shown, %zu histories loaded, %zu soon after; goal under 150 ms)\n",
              static_cast<long long>(kChats), static_cast<long long>(kChats * kPerChat), runs[runs.size() / 2],
              runs.front(), runs.back(), kRuns, chats, histories, historiesLater);
  return 0;
}
