// Figures of the home search, printed one per line:
//  - over 5,000 chats restored at start, one keystroke in the bot section's search field until the
//    name-matching rows are drawn (median and slowest of many; the name and message searches wait
//    for their timers, so only the local matching and the rows count);
//  - the rows of a view with 200 found messages: computing them, then the results list's first drawn
//    frame in a shown window (the list builds the rows of its visible range).
// Needs a display: run it with tests/support/with-display (the bench_home_search target does).

#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/controls/paced_loop.h"
#include "app/screens/home/chat_list_section.h"
#include "app/screens/home/home_search_view.h"
#include "app/screens/search/hit_row.h"
#include "app/screens/search/message_results.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "bench/restored_state.h"

namespace {

using namespace plimo;

constexpr int kChats = 5000;
constexpr int kHits = 200;
constexpr int kRounds = 60;

ChatCacheData chats(const std::string&) {
  ChatCacheData data;
  for (int i = 0; i < kChats; ++i) {
    ChatSummary row;
    row.info.id = 1000 + i;
    row.info.username = "bot" + std::to_string(i);
    row.info.storedName = "Trợ lý số " + std::to_string(i);
    row.lastMessage = ChatMessage{.id = 10 + i, .botId = row.info.id, .fromBot = true,
                                  .text = "Tin nhắn cuối " + std::to_string(i),
                                  .date = Instant(std::chrono::seconds(1'700'000'000 - i * 60))};
    data.chats.push_back(std::move(row));
  }
  return data;
}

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
    std::fprintf(stderr, "home_search: the state did not come up with %d chats\n", kChats);
    return 1;
  }
  state.sections().selectTab(HomeTab::bot);
  PacedBeat beat(restored.clock());
  Gtk::Window window;
  window.set_default_size(420, 800);
  ChatListSection section(state, AvatarSources{}, beat, HomeTab::bot);
  window.add(section);
  window.show_all();
  settle();

  // Keystrokes that keep matching some chats: "số 1", "số 12", "số 123", then back.
  const std::vector<std::string> queries = {"số 1", "số 12", "số 123", "số 12", "số 1", "số"};
  std::vector<double> costs;
  for (int round = 0; round < kRounds; ++round) {
    const std::string& q = queries[size_t(round) % queries.size()];
    const int64_t began = g_get_monotonic_time();
    section.search().field().set_text(q);
    section.search().list().layoutNow();
    window.queue_draw();
    settle();
    costs.push_back(bench::msSince(began));
  }
  std::printf("keystroke to name-match rows drawn over %d chats: median %.2f ms, slowest %.2f ms "
              "(goal one 16 ms frame)\n",
              kChats, median(costs), *std::max_element(costs.begin(), costs.end()));
  section.search().clear();
  settle();

  MergedView view;
  for (int i = 0; i < kHits; ++i) {
    SearchHit hit;
    hit.chat = 1000 + i % 50;
    hit.kind = i % 4 == 0 ? "group" : "bot";
    hit.server = "https://home.example";
    hit.message.id = 100000 - i;
    hit.message.date = Instant(std::chrono::seconds(1'700'000'000 - i * 3600));
    hit.snippet = "Hẹn gặp lúc chín giờ ở quán cà phê gần nhà, nhớ mang theo tài liệu số " + std::to_string(i);
    hit.hl = {{0, 3}, {8, 3}};
    if (hit.kind == "group") hit.senderName = "Minh";
    view.hits.push_back(std::move(hit));
  }
  const int64_t computed = g_get_monotonic_time();
  MessageResults results{.view = view, .query = "hẹn"};
  const std::vector<ResultRow> rows = results.children();
  const double computing = bench::msSince(computed);
  // The results list as the home search shows them: virtualised, rows built for the visible range.
  Gtk::Window hits;
  hits.set_default_size(420, 800);
  const int64_t built = g_get_monotonic_time();
  const Instant now{std::chrono::seconds(1'700'000'000)};
  toolkit::ListRows listRows;
  listRows.keyAt = [&](int index) { return rows.at(size_t(index)).key; };
  listRows.findChildIndex = [&](const toolkit::RowKey& key) -> std::optional<int> {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].key == key) return int(i);
    }
    return std::nullopt;
  };
  listRows.build = [&](int index) -> Gtk::Widget* {
    const SearchHit& hit = view.hits[rows.at(size_t(index)).hit];
    const BotInfo* profile = state.chatsState().bots().find(hit.chat);
    return makeHitRow(hit, profile ? std::optional<BotInfo>(*profile) : std::nullopt, false, now, AvatarSources{},
                      [] {});
  };
  toolkit::VisibleListView list(std::move(listRows));
  list.setEstimatedRowHeight(60);
  list.setItemCount(int(rows.size()));
  hits.add(list);
  bool drew = false;
  hits.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        drew = true;
        return false;
      },
      true);
  hits.show_all();
  while (!drew) Gtk::Main::iteration(true);
  std::printf("rows of a %d-hit view: computing them %.2f ms, the first drawn frame of the results list %.1f ms "
              "(goal 100 ms)\n",
              kHits, computing, bench::msSince(built));
  hits.remove();
  window.remove();
  return 0;
}
