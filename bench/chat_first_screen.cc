// The first screen of a chat with 500 loaded messages: the message list built from the history
// (rows, segments, bubbles with rich text) and laid out and painted in a shown window, median of
// several runs; and the rows alive afterwards. Needs a display: run it with
// tests/support/with-display (the bench_chat_first_screen target does).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/async/virtual_clock.h"
#include "app/screens/chat/message_list_view.h"
#include "bench/window_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<plimo::ChatMessage> history() {
  std::vector<plimo::ChatMessage> out;
  for (int64_t id = 1; id <= 500; ++id) {
    std::string text = "Tin " + std::to_string(id) + ": **đậm** `mã` https://plimo.vn/x";
    for (int w = 0; w < static_cast<int>((id * 37) % 90); ++w) text += " chữ";
    if (id % 100 == 0) text += std::string(6000, 'a');  // a few long texts in segments
    out.push_back(plimo::ChatMessage{.id = id, .botId = 5, .fromBot = id % 3 != 0, .text = text, .date = {}});
  }
  return out;
}

}  // namespace

int main() {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
  Gtk::Window window;
  plimo::bench::showMapped(window, 800, 900);
  const std::vector<plimo::ChatMessage> messages = history();
  plimo::async::VirtualClock clock;

  std::vector<double> built;
  std::vector<double> times;
  size_t alive = 0;
  for (int run = 0; run < 9; ++run) {
    const auto start = Clock::now();
    auto view = std::make_unique<plimo::chat::MessageListView>(clock);
    window.add(*view);
    view->show_all();
    view->setHistory(messages);
    built.push_back(msSince(start));
    plimo::bench::paint(window);
    times.push_back(msSince(start));
    alive = view->list().aliveRowCount();
    window.remove();
    while (g_main_context_iteration(nullptr, false)) {
    }
  }
  std::printf("first screen of a chat with 500 messages, built, laid out and painted: %.2f ms (median of 9; goal "
              "under 60 ms)\n",
              median(times));
  std::printf("of which building the rows and laying the list out: %.2f ms\n", median(built));
  std::printf("row widgets alive on that screen: %zu\n", alive);
  return 0;
}
