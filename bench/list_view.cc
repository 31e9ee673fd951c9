// Figures of the two-sided list over 10,000 rows of mixed heights (wrapped labels of 1 to 6 lines),
// printed one per line:
//  - time to build the list, lay out and paint its first screen in a shown window, and to jump to an old row (a new origin: the rows around it
//    laid out afresh), the layout alone and with painting;
//  - one scroll step of 40 px: the list's own layout alone, and with painting;
//  - heap held by the list after its first screen, and after every row was scrolled through once (the
//    measured heights it keeps).
// Needs a display: run it with tests/support/with-display (the bench_list_view target does).

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "toolkit/two_sided_list.h"
#include "bench/window_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

size_t heapBytes() { return mallinfo2().uordblks; }

constexpr int kRows = 10000;

struct Rows {
  std::vector<std::string> keys;
  std::unordered_map<std::string, int> index;

  Rows() {
    for (int i = 0; i < kRows; ++i) {
      keys.push_back("m" + std::to_string(i));
      index[keys.back()] = i;
    }
  }

  static std::string text(int i) {
    std::string text = "Tin nhắn số " + std::to_string(i) + ".";
    int words = 4 + (i * 37) % 60;
    for (int w = 0; w < words; ++w) text += " lời";
    return text;
  }

  toolkit::ListRows rows() {
    return {[this](int i) { return keys[i]; },
            [this](const std::string& key) -> std::optional<int> {
              auto it = index.find(key);
              if (it == index.end()) return std::nullopt;
              return it->second;
            },
            [](int i) -> Gtk::Widget* {
              auto* label = new Gtk::Label(text(i));
              label->set_line_wrap(true);
              label->set_xalign(0);
              label->set_margin_top(6);
              label->set_margin_bottom(6);
              return label;
            }};
  }
};

// Waits until the window has painted one more frame.
void nextFrame(Gtk::Window& window) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  gint64 counter = gdk_frame_clock_get_frame_counter(clock);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  while (gdk_frame_clock_get_frame_counter(clock) == counter) g_main_context_iteration(nullptr, true);
}

}  // namespace

int main() {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
  Gtk::Window window;
  plimo::bench::showMapped(window, 480, 800);
  nextFrame(window);
  Rows rows;

  std::vector<double> firstScreen;
  std::vector<double> jumps;
  std::vector<double> jumpLayouts;
  size_t heapFirst = 0;
  for (int run = 0; run < 15; ++run) {
    size_t heapBefore = heapBytes();
    auto start = Clock::now();
    auto list = std::make_unique<toolkit::TwoSidedList>(rows.rows());
    list->setItemCount(kRows);
    window.add(*list);
    list->show();
    plimo::bench::paint(window);
    firstScreen.push_back(msSince(start));
    nextFrame(window);
    heapFirst = heapBytes() - heapBefore;
    start = Clock::now();
    list->jumpTo(rows.keys[7000 + run]);
    jumpLayouts.push_back(msSince(start));
    plimo::bench::paint(window);
    jumps.push_back(msSince(start));
    nextFrame(window);
    window.remove();
  }
  std::printf("first screen of 10,000 rows, built and painted: %.2f ms (median of 15)\n", median(firstScreen));
  std::printf("jump to an old row, list layout only: %.2f ms (median of 15)\n", median(jumpLayouts));
  std::printf("jump to an old row, laid out and painted: %.2f ms (median of 15)\n", median(jumps));

  auto list = std::make_unique<toolkit::TwoSidedList>(rows.rows());
  list->setItemCount(kRows);
  window.add(*list);
  list->show();
  nextFrame(window);
  std::printf("rows alive on the first screen: %zu (window 800 px high, 250 px margin each side)\n",
              list->aliveRowCount());

  std::vector<double> layouts;
  for (int step = 0; step < 500; ++step) {
    list->setOffset(list->offset() + 40);  // runs the layout synchronously
    auto start = Clock::now();
    list->setOffset(list->offset() + 40);
    layouts.push_back(msSince(start));
  }
  std::vector<double> frames;
  for (int step = 0; step < 200; ++step) {
    auto start = Clock::now();
    list->setOffset(list->offset() + 40);
    plimo::bench::paint(window);
    frames.push_back(msSince(start));
  }
  std::printf("scroll step of 40 px, list layout only: %.3f ms (median of 500)\n", median(layouts));
  std::printf("scroll step of 40 px, laid out and painted: %.2f ms (median of 200)\n", median(frames));

  std::printf("heap held by the list after its first screen: %.1f KiB\n", heapFirst / 1024.0);
  size_t heapBefore = heapBytes();
  for (double offset = list->offset(); offset < list->maxOffset(); offset += 600) list->setOffset(offset);
  nextFrame(window);
  std::printf("heap grown after scrolling through every row once: %.1f KiB (%.1f bytes a row)\n",
              (static_cast<double>(heapBytes()) - heapBefore) / 1024.0,
              (static_cast<double>(heapBytes()) - heapBefore) / kRows);
  std::printf("rows alive at the oldest end: %zu\n", list->aliveRowCount());
  window.remove();
  return 0;
}
