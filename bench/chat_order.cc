// Figures of the home screen's lists, printed one per line, over 5,000 chats (a quarter each of bots,
// persons, groups holding a bot and groups without bots; 20 pinned, 300 muted "always" or "night", a
// third with unread messages): the cost of one notification's worth of `orderedChats`, `chatsInTab`
// for the bot and people sections and the three `tabBadge`s, as the mean and the worst of 200 rounds,
// and the mean of each step alone. The state runs signed in against the service double.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/kit/url.h"
#include "app/localstores/local_store.h"
#include "app/records/chat_id.h"
#include "app/state/app_environment.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/state/memory_keyring.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/temp_home.h"
#include "bench/home_parts.h"

namespace {

using namespace plimo;
using Wall = std::chrono::steady_clock;

constexpr int kChats = 5000;
// Pins go to rows[i * 97], up to index 1843, and mutes to rows[i * 13 + 1], up to 3888. Both must
// stay below kChats, because the vector's operator[] does no bounds check.
constexpr int kPinned = 20;
constexpr int kMuted = 300;
constexpr int kRounds = 200;

// Reads the steady clock, so the figures are real elapsed time even though the state itself runs
// on a VirtualClock.
double msSince(Wall::time_point start) { return std::chrono::duration<double, std::milli>(Wall::now() - start).count(); }

// Runs `task` to its end on the loop; false when it failed or did not end.
bool runToEnd(async::VirtualClock& clock, async::Task<void> task) {
  bool done = false;
  bool failed = false;
  // Captures nothing: the task and the two pointers are parameters, which the coroutine keeps in
  // its own frame, so nothing depends on the lambda object while the task is suspended.
  auto wrap = [](async::Task<void> inner, bool* done, bool* failed) -> async::Task<void> {
    // An exception is caught here so that `done` is still set after it; otherwise the wait below
    // would not see a failed task end.
    try {
      co_await std::move(inner);
    } catch (...) {
      *failed = true;
    }
    *done = true;
  };
  // Declared after the two flags, so it is destroyed before the variables its pointers refer to.
  async::Task<void> running = wrap(std::move(task), &done, &failed);
  // The order matters: `failed` means something only once the loop has run the task.
  return clock.runUntil([&] { return done; }) && !failed;
}

// Builds the i-th chat, its kind chosen by i % 4. Row 6 gives 2, a group whose second member is a
// bot; row 7 gives 3, a group with no bot.
ChatSummary rowFor(int i) {
  ChatSummary row;
  const int64_t id = 10'000 + i;
  switch (i % 4) {
    case 0:
      row.info.id = id;
      row.info.username = "bot" + std::to_string(i);
      break;
    case 1:
      row.info = BotInfo::fromPerson(Json{{"id", id}, {"username", "p" + std::to_string(i)}});
      break;
    default:
      row.info.id = -kGroupChatBase - id;
      row.info.isGroup = true;
      row.info.members = {Member{.id = 1, .isBot = false}, Member{.id = 2, .isBot = i % 4 == 2}};
      break;
  }
  row.info.storedName = "Cuộc trò chuyện " + std::to_string(i);
  // Comes after the switch because botId copies the id chosen there. Message ids fall from 5000 to
  // 1 and dates by one second per row, so row 0 is the newest and no two chats tie.
  row.lastMessage = ChatMessage{.id = kChats - i, .botId = row.info.id, .fromBot = true,
                                .text = "Tin nhắn cuối của cuộc trò chuyện số " + std::to_string(i),
                                .date = Instant(std::chrono::seconds(1'700'000'000 - i))};
  return row;
}

// Milliseconds summed over all rounds and divided by kRounds when printed, except `worst`, which
// is the largest single round.
struct Figures {
  double total = 0;
  double worst = 0;
  double ordered = 0;
  double botTab = 0;
  double peopleTab = 0;
  double badges = 0;
};

}  // namespace

int main() {
  testing::TempHome home;
  testing::ContextScope scope;
  async::VirtualClock clock;
  testing::DevService service;
  service.createAccount("anna", "Anna");

  AppEnvironment environment(clock, bench::homeParts(home, service.origin()));
  // Held by pointer so that main can destroy it before the final settle.
  auto state = std::make_unique<AppState>(environment);
  if (!runToEnd(clock, state->signIn("anna", "secret123"))) {
    std::fprintf(stderr, "chat order bench: the sign-in failed\n");
    return 1;
  }

  std::vector<ChatSummary> rows;
  rows.reserve(kChats);
  for (int i = 0; i < kChats; ++i) rows.push_back(rowFor(i));
  for (const ChatSummary& row : rows) {
    if (row.info.isPerson) state->chatsState().bots().set(row.info);
  }
  state->chatsState().setChats(rows);
  // The result of each call is dropped; the counts taken from the state after the rounds show how
  // many pins and mutes took hold.
  for (int i = 0; i < kPinned; ++i) runToEnd(clock, state->sections().setPinned(rows[i * 97].info.id, true));
  for (int i = 0; i < kMuted; ++i) runToEnd(clock, state->sections().setMute(rows[i * 13 + 1].info.id, i % 2 ? "always" : "night"));
  // Unread counts run from 1 to 5: row 9 gets 1 + 9 % 5 = 5.
  for (int i = 0; i < kChats; i += 3) state->chatsState()._sawReads(rows[i].info.id, {0, 0, 1 + i % 5});

  Figures figures;
  size_t seen = 0;  // keeps the results alive
  for (int round = 0; round < kRounds; ++round) {
    // Sent before the timer starts, so the notification's own cost is not in the figures.
    state->notifyListeners();
    const Wall::time_point start = Wall::now();
    Wall::time_point step = start;
    // Adds the time since the previous lap to one figure, then restarts the step, so each call
    // must directly follow the work it measures.
    auto lap = [&](double& into) {
      const double took = msSince(step);
      into += took;
      step = Wall::now();
    };
    seen += state->sections().orderedChats().size();
    lap(figures.ordered);
    seen += state->sections().chatsInTab(HomeTab::bot).size();
    lap(figures.botTab);
    seen += state->sections().chatsInTab(HomeTab::people).size();
    lap(figures.peopleTab);
    for (HomeTab tab : {HomeTab::bot, HomeTab::people, HomeTab::calls}) seen += state->sections().tabBadge(tab).count;
    lap(figures.badges);
    // Measured from the start of the round, so it also holds the laps' own clock reads and can
    // slightly exceed the sum of the four steps.
    const double total = msSince(start);
    figures.total += total;
    figures.worst = std::max(figures.worst, total);
  }
  int pinned = 0;
  int muted = 0;
  for (const ChatSummary& row : rows) {
    pinned += state->sections().isPinned(row.info.id);
    muted += !state->accountPrefs().prefs().chatPref(row.info.id).mute.empty();
  }
  std::printf("chats: %d, pinned %d, muted %d (%zu rows and unread messages per round)\n", kChats, pinned, muted,
              seen / kRounds);
  std::printf("one notification, all lists and badges: %.3f ms mean, %.3f ms worst\n", figures.total / kRounds,
              figures.worst);
  std::printf("orderedChats: %.3f ms\n", figures.ordered / kRounds);
  std::printf("chatsInTab(bot): %.3f ms\n", figures.botTab / kRounds);
  std::printf("chatsInTab(people): %.3f ms\n", figures.peopleTab / kRounds);
  std::printf("tabBadge x3 (after a notification): %.3f ms\n", figures.badges / kRounds);

  // Destroyed while the environment, service and clock it was built on still exist, and before the
  // scope settles.
  state.reset();
  scope.settle(20);
  return 0;
}
