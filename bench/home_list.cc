// Figures of the home chat list over 2,000 chats restored at start, printed one per line:
//  - time from building the bot section (its lists, the tiles on screen) to the first frame drawn
//    with rows in a shown window;
//  - one notification that raises a visible chat's unread count: the section's update of its tiles
//    and the redraw that follows (median and slowest of many).
// Needs a display: run it with tests/support/with-display (the bench_home_list target does).

#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/controls/paced_loop.h"
#include "app/screens/home/chat_list_section.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "bench/restored_state.h"

namespace {

using namespace plimo;

constexpr int kChats = 2000;
constexpr int kRounds = 200;

ChatCacheData chats(const std::string&) {
  ChatCacheData data;
  for (int i = 0; i < kChats; ++i) {
    ChatSummary row;
    row.info.id = 1000 + i;
    row.info.username = "bot" + std::to_string(i);
    row.info.storedName = "Bot số " + std::to_string(i);
    row.lastMessage = ChatMessage{.id = 10 + i, .botId = row.info.id, .fromBot = i % 3 != 0,
                                  .text = "Tin nhắn cuối của cuộc trò chuyện " + std::to_string(i),
                                  .date = Instant(std::chrono::seconds(1'700'000'000 - i * 60))};
    row.read.unread = i % 5;
    data.chats.push_back(std::move(row));
  }
  return data;
}

// Runs GTK until nothing is pending; true when the window drew meanwhile.
void settle() {
  for (int i = 0; i < 10000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  bench::RestoredState restored(chats);
  AppState& state = restored.state();
  if (!restored.up(kChats)) {
    std::fprintf(stderr, "home_list: the state did not come up with %d chats\n", kChats);
    return 1;
  }
  state.sections().selectTab(HomeTab::bot);
  PacedBeat beat(restored.clock());
  Gtk::Window window;
  window.set_default_size(420, 800);
  window.show();
  settle();

  bool drewRows = false;
  const int64_t start = g_get_monotonic_time();
  ChatListSection section(state, AvatarSources{}, beat, HomeTab::bot);
  std::printf("  of which building the section: %.1f ms\n", bench::msSince(start));
  window.add(section);
  section.show();
  window.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        FolderPage* page = section.shownPage();
        drewRows = drewRows || (page != nullptr && page->list() != nullptr && page->list()->aliveRowCount() > 0);
        return false;
      },
      true);
  while (!drewRows) Gtk::Main::iteration(true);
  std::printf("first drawn frame with rows: %.1f ms (goal 150 ms)\n", bench::msSince(start));
  settle();

  std::vector<double> costs;
  FolderPage* page = section.shownPage();
  for (int round = 0; round < kRounds; ++round) {
    page->list()->layoutNow();
    const auto visible = page->list()->visibleKeys();
    const int64_t chat = std::stoll(visible[size_t(round) % visible.size()]);
    const int64_t unread = state.chatsState().unreadCounts().count(chat) ? state.chatsState().unreadCounts().at(chat) : 0;
    const int64_t began = g_get_monotonic_time();
    state.chatsState()._sawReads(chat, ReadState{0, 0, unread + 1});
    state.notifyListeners();
    window.queue_draw();
    settle();
    costs.push_back(bench::msSince(began));
  }
  const auto slowest = std::max_element(costs.begin(), costs.end());
  std::vector<double> sorted = costs;
  std::sort(sorted.begin(), sorted.end());
  std::printf("one notification's update of the visible tiles, with the redraw: median %.2f ms, slowest %.2f ms "
              "(goal one 16 ms frame, slowest included)\n",
              median(costs), *slowest);
  std::printf("  the slowest was round %d of %d; 95th percentile %.2f ms\n", int(slowest - costs.begin()) + 1,
              kRounds, sorted[sorted.size() * 95 / 100]);
  window.remove();
  return 0;
}
