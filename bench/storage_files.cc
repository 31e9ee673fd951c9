// The storage file browser over 10,000 photos on the service double, each with its thumbnail: the
// time from building the view to its first drawn frame with a page of 60 tiles (median of 5), then a
// scroll to the end, one screen at a time: the list requests beside the pages the files fill, the
// thumbnail requests beside the tiles that came into view (only those are fetched), and the
// resident memory the scroll added. Needs a display: run it with
// tests/support/with-display (the bench_storage_files target does).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/async/microtask.h"
#include "app/async/virtual_clock.h"
#include "app/kit/base64.h"
#include "app/kit/url.h"
#include "app/localstores/local_store.h"
#include "app/screens/storage/storage_files_view.h"
#include "app/screens/storage/storage_thumb.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "tests/app/state/memory_keyring.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/temp_home.h"
#include "bench/home_parts.h"

namespace {

using namespace plimo;
using Wall = std::chrono::steady_clock;

constexpr int kFiles = 10'000;
// The view is not given this number: main waits for this many rows as the first page and divides
// the listed files by it, so it must equal the page size that the view's model asks for.
constexpr int kPage = 60;

double msSince(Wall::time_point start) { return std::chrono::duration<double, std::milli>(Wall::now() - start).count(); }

// Takes its own copy because sorting reorders the values. The five runs give index 2, the third
// smallest; an even count would give the upper of the two middle values. The vector must not be
// empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The first two fields of statm are the total and resident sizes in pages, hence the page size
// factor: 25,600 pages of 4,096 bytes give 100 MB. If the file cannot be read, the result is 0.
double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A small photo: the double keeps a thumbnail of it, so every tile has one to fetch.
std::string smallPng() {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  // Rows may be padded past 64 * 3 = 192 bytes, so a pixel is addressed through the stride, not
  // the width.
  const int stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      p[0] = guchar(x * 4);
      p[1] = guchar(y * 5);
      // Red and green stay within a byte (at most 252 and 235), while blue wraps: x 40 and y 0
      // give 320, stored as 64.
      p[2] = guchar((x ^ y) * 8);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(picture);
  // The string copies the encoded bytes, since the buffer belongs to GLib's allocator and is
  // released with g_free just below.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// Runs the state's loop and GTK's until `done` holds or `limit` has passed.
bool pump(GMainContext* mine, const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = Wall::now() + limit;
  // The condition is tested before the deadline, so one that already holds returns true without
  // running either loop. Neither iteration blocks; the short sleep comes only when both loops had
  // nothing to dispatch, which keeps the wait from spinning and adds little to the timed figures.
  while (!done()) {
    if (Wall::now() > until) return false;
    async::drainMicrotasks();
    const bool a = g_main_context_iteration(mine, FALSE);
    const bool b = g_main_context_iteration(nullptr, FALSE);
    if (!a && !b) g_usleep(200);
  }
  return true;
}

// Runs whatever is ready now, without waiting for a condition as pump does. A callback can queue
// microtasks and a microtask can queue new sources, so the two are drained in turn, five times
// over.
void settle(GMainContext* mine) {
  for (int i = 0; i < 5; ++i) {
    async::drainMicrotasks();
    while (g_main_context_iteration(mine, FALSE) || g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

// Lays out and paints the window at once into a picture in memory, without waiting for GTK's frame
// clock. The resize check comes first so that the allocated size and the children's positions are
// current when painting starts.
void draw(Gtk::Window& window) {
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                             window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
}

// Walks the tree depth first, a parent before its children, and goes on below a widget that
// matches. The pointers are borrowed from the tree, so they must not be kept past a change that
// could destroy widgets; the scroll loop collects anew at each step.
template <class W>
void collect(Gtk::Widget* widget, std::vector<W*>& out) {
  if (auto* w = dynamic_cast<W*>(widget)) out.push_back(w);
  if (auto* c = dynamic_cast<Gtk::Container*>(widget)) {
    for (Gtk::Widget* child : c->get_children()) collect(child, out);
  }
}

Gtk::ScrolledWindow* scrollOf(Gtk::Widget& root) {
  std::vector<Gtk::ScrolledWindow*> all;
  collect(&root, all);
  for (auto* s : all) {
    if (s->get_name() == "storage-files-scroll") return s;
  }
  return nullptr;
}

// Counts over the log since it was last cleared. The rfind at position 0 is a prefix test, and the
// query test leaves out requests for the file itself.
size_t thumbRequests(testing::DevService& service) {
  size_t n = 0;
  for (const auto& r : service.requestLog()) {
    if (r.method == "GET" && r.rawPath.rfind("/api/v1/files/", 0) == 0 && r.query.find("thumb=1") != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

int main() {
  // GTK is started through its C call, not a Gtk::Main object, so gtkmm's type wrapping has to be
  // set up separately. The dynamic_casts in collect depend on wrappers of the right C++ class.
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
  testing::TempHome home;
  testing::ContextScope scope;
  async::VirtualClock clock;
  testing::DevService service;
  auto me = service.createAccount("anna", "Anna");
  auto peer = service.createAccount("lan", "Lan");
  const std::string png = kit::base64Encode(smallPng());
  for (int i = 0; i < kFiles; ++i) {
    service.control("POST", "/_control/files",
                    {{"account", me.id}, {"peer", peer.id}, {"name", "anh-" + std::to_string(i) + ".png"},
                     {"mime", "image/png"}, {"bytes_base64", png}, {"width", 64}, {"height", 48}});
  }

  AppEnvironment environment(clock, bench::homeParts(home, service.origin()));
  auto state = std::make_unique<AppState>(environment);
  bool signedIn = false;
  bool failed = false;
  // The lambda captures nothing and takes all it needs as parameters, which live in the
  // coroutine's own frame across the suspension. The flag behind done is set on failure too, so
  // pump stops at once instead of running to its limit.
  auto signIn = [](AppState& state, bool* done, bool* failed) -> async::Task<void> {
    try {
      co_await state.signIn("anna", "secret123");
    } catch (...) {
      *failed = true;
    }
    *done = true;
  };
  async::Task<void> signing = signIn(*state, &signedIn, &failed);
  if (!pump(scope.context(), [&] { return signedIn; }) || failed) {
    std::fprintf(stderr, "storage files bench: the sign-in failed\n");
    return 1;
  }

  Gtk::Window window;
  window.set_default_size(1000, 760);
  // The window is shown and mapped before any timing, so its creation is not part of the
  // first-frame figures.
  window.show_all();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, true);
  auto options = [] {
    storage::StorageFilesViewOptions o;
    o.category = "photo";
    o.wide = true;
    return o;
  };

  // The first page to its first drawn frame.
  std::vector<double> firstFrame;
  // The state, window and service are shared by the five runs; what is rebuilt and timed is the
  // view.
  for (int run = 0; run < 5; ++run) {
    const auto start = Wall::now();
    auto view = std::make_unique<storage::StorageFilesView>(*state, options());
    window.add(*view);
    view->show();
    // Needs a full page, not just a finished load: fewer than 60 rows would run into pump's 20
    // second limit and end the bench.
    if (!pump(scope.context(), [&] { return !view->model().loading() && view->model().rows().size() >= kPage; })) {
      std::fprintf(stderr, "storage files bench: the first page did not come\n");
      return 1;
    }
    draw(window);
    firstFrame.push_back(msSince(start));
    // The window holds a single child, so the view is taken out before the next one is added. This
    // teardown falls after the measurement, and settle runs the work it leaves behind before the
    // next start time is taken.
    window.remove();
    view.reset();
    settle(scope.context());
  }

  // The scroll through every file, one screen at a time.
  service.clearLog();
  // Read before the view is built, so the growth figure includes the view and its first page as
  // well as the scroll.
  const double residentBefore = residentMb();
  auto view = std::make_unique<storage::StorageFilesView>(*state, options());
  window.add(*view);
  view->show();
  pump(scope.context(), [&] { return !view->model().loading() && !view->model().rows().empty(); });
  Gtk::ScrolledWindow* scroll = scrollOf(*view);
  if (scroll == nullptr) {
    std::fprintf(stderr, "storage files bench: no files scroll\n");
    return 1;
  }
    // Tiles are told apart by widget name, so one that leaves the view and returns, or is rebuilt
    // under the same name, counts once.
    std::set<std::string> seenNames;
  size_t inView = 0;
  const auto scrollStart = Wall::now();
  const auto scrollLimit = scrollStart + std::chrono::minutes(2);
  int steps = 0;
  bool ended = false;
  while (Wall::now() < scrollLimit) {
    // Drawing lays out the tiles for the new scroll position and settle runs the callbacks that
    // follow; both must come before the tiles are looked up and counted.
    draw(window);
    settle(scope.context());
    auto adj = scroll->get_vadjustment();
    // The tiles in view now.
    std::vector<storage::StorageThumb*> thumbs;
    collect(view.get(), thumbs);
    for (storage::StorageThumb* t : thumbs) {
      int x = 0, y = 0;
      if (!t->get_mapped() || !t->translate_coordinates(*scroll, 0, 0, x, y)) continue;
      // The y here is relative to the top of the scroll area. With a page size of 700, a tile 150
      // high at y -100 still shows its lower 50 pixels and counts; at y -200 or y 710 it does not.
      if (y + t->get_allocated_height() >= 0 && y <= adj->get_page_size()) {
        if (seenNames.insert(t->get_name()).second) ++inView;
      }
    }
    // Both tests are needed, because the bottom of the list moves down while more pages can come.
    // The 1 pixel of slack absorbs fractional positions.
    if (!view->model().hasMore() && adj->get_value() >= adj->get_upper() - adj->get_page_size() - 1) {
      ended = true;
      break;
    }
    // Moves by one screen but not past the last position: with upper 10,000 and page size 700, a
    // step from 8,900 goes to 9,300 instead of 9,600.
    adj->set_value(std::min(adj->get_value() + adj->get_page_size(), adj->get_upper() - adj->get_page_size()));
    pump(scope.context(), [&] { return !view->model().loading(); });
    ++steps;
  }
  settle(scope.context());
  const double scrollSeconds = msSince(scrollStart) / 1000.0;
  const size_t rows = view->model().rows().size();
  const size_t listRequests = service.requestsTo("GET", "/api/v1/storage/files").size();
  const size_t thumbs = thumbRequests(service);
  const double residentAfter = residentMb();
  // Rounds up so that a partly filled last page counts: 10,000 rows make 167 pages of 60.
  const size_t pages = (rows + kPage - 1) / kPage;

  std::printf("a 60-item page of photos to its first drawn frame: %.1f ms (median of 5; goal: under 300 ms)\n",
              median(firstFrame));
  std::printf("scroll through %d files, one screen at a time: %s after %d steps, %zu files listed, %.1f s\n", kFiles,
              ended ? "reached the end" : "stopped at the 2 minute limit", steps, rows, scrollSeconds);
  std::printf("list requests: %zu for %zu pages of %d (goal: equal)\n", listRequests, pages, kPage);
  std::printf("thumbnail requests: %zu for %zu tiles that came into view (goal: about equal, at most 1.5 times)\n",
              thumbs, inView);
  std::printf("resident memory: %.1f MB before the scroll, %.1f MB after, growth %.1f MB (goal: under 100 MB)\n",
              residentBefore, residentAfter, residentAfter - residentBefore);
  view.reset();
  return 0;
}
