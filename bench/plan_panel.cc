// The plan panel of a bot with 500 plan entries (400 open items in 8 groups, 90 finished a day ago or
// more, 10 unfiled jobs): the first build, laid out and painted in a shown window, median of several
// runs; and the minute tick when no time count changed, which must rebuild nothing. Needs a display:
// run it with tests/support/with-display (the bench_plan_panel target does).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/screens/chat/bot/plan_panel.h"
#include "bench/restored_state.h"
#include "bench/window_frames.h"
#include "app/state/events/live_events.h"
#include "app/state/pins/pins_state.h"

namespace {

using namespace plimo;
using Clock = std::chrono::steady_clock;

// The chat row, the plan event and the panel all use this id, so the event's plan lands on the bot
// whose panel is timed.
constexpr int64_t kBot = 1000;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Takes a copy, so the caller's order stays as it was. Needs at least one value; seven runs give
// index 3, the true middle.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

ChatCacheData chats(const std::string&) {
  ChatCacheData data;
  ChatSummary row;
  row.info.id = kBot;
  row.info.username = "plan_bot";
  data.chats.push_back(std::move(row));
  return data;
}

// Every time is set back from `now`, so ages come out the same on whatever day the bench runs.
Json plan(double now) {
  Json groups = Json::array(), items = Json::array(), unfiled = Json::array();
  for (int g = 1; g <= 8; ++g) groups.push_back(Json{{"id", g}, {"title", "Luồng " + std::to_string(g)}});
  for (int i = 1; i <= 490; ++i) {
    // `1 + i % 8` stays within group ids 1 to 8: item 7 goes to group 8, item 8 to group 1. The
    // 400 open items make 50 a group.
    Json item{{"id", i}, {"group", 1 + i % 8}, {"title", "Việc số " + std::to_string(i) + " của kế hoạch dài"}};
    if (i <= 400) {
      item["status"] = i % 10 == 0 ? "doing" : "pending";
      if (i % 10 == 0) item["started_at"] = now - 60.0 * i;
      if (i % 7 == 0) item["note"] = "ghi chú cho việc này";
    } else {
      item["status"] = "done";
      // The extra day keeps finished items more than 24 hours old: item 401 ended 86400 + 24060 s
      // ago, about 30.7 hours.
      item["ended_at"] = now - 86400 - 60.0 * i;
    }
    items.push_back(item);
  }
  for (int j = 0; j < 10; ++j) {
    unfiled.push_back(Json{{"title", "Việc độc lập " + std::to_string(j)},
                           {"job", Json{{"id", "u" + std::to_string(j)}, {"state", j < 3 ? "running" : "done"},
                                        {"started_at", now - 300}, {"ended_at", now - 100}}}});
  }
  return Json{{"v", 1},        {"plan_id", "bench500"}, {"revision", 1}, {"updated_at", now - 30},
              {"groups", groups}, {"items", items},       {"unfiled", unfiled}};
}

}  // namespace

int main() {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
  bench::RestoredState restored(chats);
  AppState& state = restored.state();
  if (!restored.up(1)) {
    std::fprintf(stderr, "plan_panel: the state did not come up\n");
    return 1;
  }
  // The plan is stamped from the same `planNow` that the panel reads below, so item 10 shows as
  // started 600 s before, plus the time run since.
  state.events().onEvent(Json{{"type", "plan"}, {"bot_id", kBot}, {"plan", plan(state.pins().planNow())}});
  // `contains` comes first because `at` throws on a missing key; the second test catches an entry
  // that holds no plan.
  if (!state.pins().plans().contains(kBot) || !state.pins().plans().at(kBot)) {
    std::fprintf(stderr, "plan_panel: the plan was not taken\n");
    return 1;
  }
  Gtk::Window window;
  // Mapped before any timing starts, so the cost of showing the window stays out of the figures.
  bench::showMapped(window, 420, 900);

  std::vector<double> times;
  std::vector<double> ticks;
  std::vector<double> filled;
  int64_t rebuilt = 0;
  for (int run = 0; run < 7; ++run) {
    const auto start = Clock::now();
    auto panel = std::make_unique<chat::PlanPanel>(state, kBot, chat::PanelForm::side, chat::PlanPanel::Hooks{},
                                                   [&state] { return state.pins().planNow(); });
    window.add(*panel);
    panel->show_all();
    bench::paint(window);
    // `start` is not reset after this, so the figure pushed to `filled` includes this first paint.
    times.push_back(msSince(start));
    while (panel->pendingRows() > 0) g_main_context_iteration(nullptr, false);
    bench::paint(window);
    filled.push_back(msSince(start));
    // Read once no rows are pending, so the builds of the idle batches are not counted against the
    // ticks.
    const int64_t before = panel->builds();
    const auto tickStart = Clock::now();
    for (int k = 0; k < 100; ++k) panel->minuteChanged();
    // One tick is too short to time well, so each run stores the mean of its 100.
    ticks.push_back(msSince(tickStart) / 100);
    rebuilt += panel->builds() - before;
    // The window holds a single child, so it must be emptied before the next run adds its panel.
    window.remove();
    // Runs what is still queued while the panel is alive, so leftover work does not fall into the
    // next run's time.
    while (g_main_context_iteration(nullptr, false)) {
    }
  }
  std::printf("plan panel with 500 entries, first build laid out and painted: %.2f ms (median of 7; goal under "
              "100 ms)\n",
              median(times));
  std::printf("... and every row of its open sections built on idle turns after it: %.2f ms (median of 7; no goal, "
              "the list answers between batches)\n",
              median(filled));
  std::printf("minute tick with no time count changed: %.3f ms and %lld rebuilds in 700 ticks (goal: under 1 ms, "
              "0 rebuilds)\n",
              median(ticks), static_cast<long long>(rebuilt));
  // A missed goal only shows in the printed figures; the exit status is 1 just for a failed
  // set-up.
  return 0;
}
