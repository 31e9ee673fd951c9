// The live event dispatch under a burst: 10,000 "message" frames over 500 chats applied through
// onEvent, as after a long reconnect, printed as the time for all of them (goal: under 100 ms) and the
// number of desktop notification hand-overs at the end of the loop turn (goal: one, not one per frame).
//
// The chats come from the device copy at start, as after a restart; the session check then fails
// (nothing listens on the origin), which keeps the restored account. No socket is opened.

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
#include "app/controls/paced_loop.h"
#include "app/kit/json_read.h"
#include "app/state/app_state.h"
#include "app/state/events/live_events.h"
#include "bench/restored_state.h"

namespace {

using namespace plimo;

constexpr int kChats = 500;
constexpr int kFrames = 10000;

ChatCacheData chats(const std::string&) {
  ChatCacheData data;
  for (int i = 0; i < kChats; ++i) {
    ChatSummary row;
    row.info.id = 1000 + i;
    row.info.username = "chat" + std::to_string(i);
    row.info.storedName = "Chat " + std::to_string(i);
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
  sigc::connection wanted = state.events().noticesWanted().connect([&](const std::vector<MessageNotice>& batch) {
    ++handOvers;
    notices += batch.size();
  });
  int listenerCalls = 0;
  sigc::connection changed = state.signalChanged().connect([&] { ++listenerCalls; });

  const int64_t start = g_get_monotonic_time();
  for (const Json& frame : frames) state.events().onEvent(frame, "");
  const double applied = bench::msSince(start);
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
