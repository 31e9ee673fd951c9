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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/kit/json_read.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "bench/restored_state.h"

namespace {

using namespace plimo;

constexpr int kChats = 5000;
constexpr int kListeners = 30;
constexpr int kRounds = 500;

ChatCacheData chats(const std::string&) {
  ChatCacheData data;
  for (int i = 0; i < kChats; ++i) {
    ChatSummary row;
    row.info.id = 1000 + i;
    row.info.username = "chat" + std::to_string(i);
    row.read.unread = i % 7;
    data.chats.push_back(std::move(row));
  }
  return data;
}

}  // namespace

int main() {
  bench::RestoredState restored(chats);
  AppState& state = restored.state();
  async::VirtualClock& clock = restored.clock();
  if (!restored.up(kChats)) {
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
          for (const ChatSummary& row : state.chatsState().chats()) total += row.read.unread;
          return total;
        });
      }));
    } else {
      const int64_t chat = 1000 + (i * 997) % kChats;
      listeners.push_back(state.signalChanged().connect([&state, &seen, chat] {
        const auto& rows = state.chatsState().chats();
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
    costs.push_back(bench::msSince(start));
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
