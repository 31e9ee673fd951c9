// The first screen of a chat with 40 picture messages, each a 1920 x 1080 JPEG file on the service
// double: the message list built, every picture on the screen fetched over HTTP, decoded within the
// pixel bound and drawn; the time until then (median of 5 runs) and the process's resident memory,
// printed beside the bound of the decoded-picture cache. Then an album of 40 pictures of 6000 x 6600
// pixels, paged through to its end: the UI thread's busy time per picture, its longest stall, and the
// peak and the growth of resident memory, each beside its goal, and the frames of the window: their
// number, their mean and the longest (the album's first frame lays out and styles it whole). Needs a
// display and a window manager: run it with tests/support/with-display --wm (the bench_chat_pictures
// target does). Last, a hostile set: a text of 24 links to small files of very tall pictures and an
// album of 40 of them, with the peak and the growth of resident memory beside their goals.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include "app/async/virtual_clock.h"
#include "app/kit/base64.h"
#include "app/screens/chat/message_list_view.h"
#include "app/screens/chat/rows/picture_album.h"
#include "app/screens/search/chat_pictures.h"
#include "tests/support/dev_service.h"
#include "tests/support/test_picture.h"
#include "bench/window_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The picture views in the window now (rows may be rebuilt while pictures load).
void collect(GtkWidget* widget, std::vector<plimo::chat::PictureView*>& out) {
  if (auto* view = dynamic_cast<plimo::chat::PictureView*>(Glib::wrap(widget))) out.push_back(view);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
          collect(child, *static_cast<std::vector<plimo::chat::PictureView*>*>(data));
        },
        &out);
  }
}

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The peak resident memory since the last resetPeak(), from the kernel's high-water mark.
double peakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The UI thread's own CPU time so far: on a shared machine its wall time also counts the waits for
// other processes and for the memory map that the decoding workers hold.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// The UI loop run by hand: the CPU time it took in all, and its longest single dispatch (CPU time and
// wall time).
struct LoopMeter {
  double busyMs = 0;
  double longestMs = 0;
  double longestWallMs = 0;
  // Dispatches what is ready; naps briefly when nothing was (that is no UI time).
  void turn() {
    const auto start = Clock::now();
    const double cpu = threadCpuMs();
    const bool dispatched = g_main_context_iteration(nullptr, false);
    const double took = threadCpuMs() - cpu;
    const double wall = msSince(start);
    if (!dispatched) {
      g_usleep(500);
      return;
    }
    busyMs += took;
    longestMs = std::max(longestMs, took);
    longestWallMs = std::max(longestWallMs, wall);
  }
};

// The frames of a window's frame clock: the UI thread's CPU time from the start of each frame's
// work to the end of its painting, and the longest in wall time (which also holds the waits for the
// display server's answers).
struct FrameMeter {
  int frames = 0;
  double totalMs = 0;
  double longestMs = 0;
  double longestWallMs = 0;
  double startedMs = 0;
  Clock::time_point startedAt;
  gulong before = 0;
  gulong after = 0;
  GdkFrameClock* clock = nullptr;

  explicit FrameMeter(GdkFrameClock* frameClock) : clock(frameClock) {
    before = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                static_cast<FrameMeter*>(self)->startedMs = threadCpuMs();
                                static_cast<FrameMeter*>(self)->startedAt = Clock::now();
                              }), this);
    after = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                               auto* self = static_cast<FrameMeter*>(data);
                               const double took = threadCpuMs() - self->startedMs;
                               ++self->frames;
                               self->totalMs += took;
                               self->longestMs = std::max(self->longestMs, took);
                               self->longestWallMs = std::max(self->longestWallMs, msSince(self->startedAt));
                             }), this);
  }
  ~FrameMeter() {
    g_signal_handler_disconnect(clock, before);
    g_signal_handler_disconnect(clock, after);
  }
  FrameMeter(const FrameMeter&) = delete;
  FrameMeter& operator=(const FrameMeter&) = delete;
};

// Pages `album` through to its end, one page once the one before has loaded (or failed).
void pageThrough(plimo::chat::PictureAlbum& album, int pages, LoopMeter& meter, Clock::time_point deadline) {
  std::vector<plimo::chat::PictureView*> views;
  for (int page = 0; page < pages && Clock::now() < deadline; ++page) {
    album.go(page);
    auto done = [&] {
      views.clear();
      collect(GTK_WIDGET(album.gobj()), views);
      return size_t(page) < views.size() && (views[size_t(page)]->loaded() || views[size_t(page)]->failed());
    };
    while (Clock::now() < deadline && !done()) meter.turn();
  }
}

// An album of 40 pictures of 6000 x 6600 pixels served by the double, each at its own address,
// shown and paged through to its last picture, one page once the one before has loaded.
void albumOfLargePictures(plimo::testing::DevService& service, Gtk::Window& window) {
  constexpr int kPictures = 40;
  service.addRule(plimo::testing::Rule{.method = "GET", .path = "/album/*", .times = 0, .status = 200,
                                       .bodyBytes = plimo::testing::blackPng(6000, 6600), .contentType = "image/png"});
  std::vector<plimo::chat::AlbumPicture> pictures;
  for (int i = 0; i < kPictures; ++i) {
    plimo::chat::AlbumPicture p;
    p.url = service.url("/album/p" + std::to_string(i) + ".png");
    pictures.push_back(std::move(p));
  }
  while (g_main_context_iteration(nullptr, false)) {
  }
  const double before = residentMb();
  resetPeak();
  LoopMeter meter;
  FrameMeter frames(gdk_window_get_frame_clock(window.get_window()->gobj()));
  // Owned here and destroyed at the close, as a chat's rows are (a widget only taken out of the window
  // keeps its pictures).
  auto album = std::make_unique<plimo::chat::PictureAlbum>(std::move(pictures), 420);
  std::vector<plimo::chat::PictureView*> views;
  window.add(*album);
  album->show_all();
  pageThrough(*album, kPictures, meter, Clock::now() + std::chrono::seconds(120));
  collect(GTK_WIDGET(album->gobj()), views);
  int loaded = 0;
  for (auto* v : views) loaded += v->loaded() || v->failed();
  const double peak = peakMb();
  window.remove();
  album.reset();
  while (g_main_context_iteration(nullptr, false)) {
  }
  const double after = residentMb();
  std::printf("album of %d pictures (6000x6600 PNG), paged to its end: %d views loaded\n", kPictures, loaded);
  std::printf("UI thread CPU per picture: %.1f ms (goal: under 16 ms); longest dispatch: %.1f ms of CPU (goal: under "
              "16 ms), %.1f ms of wall time on this machine as loaded now\n",
              meter.busyMs / kPictures, meter.longestMs, meter.longestWallMs);
  std::printf("frames: %d, UI thread CPU per frame %.2f ms on average, longest frame %.1f ms, the first one included "
              "(goal: under 16 ms); longest frame in wall time %.1f ms\n",
              frames.frames, frames.frames > 0 ? frames.totalMs / frames.frames : 0.0, frames.longestMs,
              frames.longestWallMs);
  std::printf("resident memory peak while it loads: %.1f MB above the %.1f MB before (goal: under 600 MB above); "
              "after it closed: %+.1f MB (goal: under 100 MB)\n",
              peak - before, before, after - before);
}

// Hostile pictures: small files of very narrow, very tall PNGs (400 x 99 000 and 300 x 133 000 pixels,
// a few hundred KB each), which a decoder that holds the whole picture would make 100 to 160 MB each. A text
// of 24 links to them (its link album) and an album of 40 of them, shown together and paged through
// to their ends; then closed. The peak of resident memory and what stays after the close, beside
// their goals.
void hostilePictures(plimo::testing::DevService& service, Gtk::Window& window) {
  constexpr int kLinks = 24;
  constexpr int kAlbum = 40;
  const std::string tallA = plimo::testing::bandedPng(400, 99000);
  const std::string tallB = plimo::testing::bandedPng(300, 133000);
  service.addRule(plimo::testing::Rule{.method = "GET", .path = "/tall/a/*", .times = 0, .status = 200,
                                       .bodyBytes = tallA, .contentType = "image/png"});
  service.addRule(plimo::testing::Rule{.method = "GET", .path = "/tall/b/*", .times = 0, .status = 200,
                                       .bodyBytes = tallB, .contentType = "image/png"});
  const auto tall = [&](const std::string& set, int i) {
    return service.url(std::string("/tall/") + (i % 2 ? "b/" : "a/") + set + std::to_string(i) + ".png");
  };
  std::vector<std::string> links;
  for (int i = 0; i < kLinks; ++i) links.push_back("https://pictures.example/tall-" + std::to_string(i) + ".png");
  std::vector<plimo::chat::AlbumPicture> pictures;
  for (int i = 0; i < kAlbum; ++i) {
    plimo::chat::AlbumPicture p;
    p.url = tall("album", i);
    p.thumbUrl = tall("thumb", i);
    pictures.push_back(std::move(p));
  }
  while (g_main_context_iteration(nullptr, false)) {
  }
  const double before = residentMb();
  resetPeak();
  LoopMeter meter;
  auto both = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  int linkIndex = 0;
  std::unique_ptr<plimo::chat::PictureAlbum> linkAlbum = plimo::chat::linkAlbum(
      links, 420, [&](const std::string&) { return std::pair(plimo::HeaderList{}, tall("link", linkIndex++)); });
  auto album = std::make_unique<plimo::chat::PictureAlbum>(std::move(pictures), 420);
  both->pack_start(*linkAlbum, Gtk::PACK_SHRINK);
  both->pack_start(*album, Gtk::PACK_SHRINK);
  window.add(*both);
  both->show_all();
  const auto deadline = Clock::now() + std::chrono::seconds(180);
  pageThrough(*linkAlbum, kLinks, meter, deadline);
  pageThrough(*album, kAlbum, meter, deadline);
  std::vector<plimo::chat::PictureView*> views;
  collect(GTK_WIDGET(both->gobj()), views);
  int loaded = 0, failed = 0;
  for (auto* v : views) {
    loaded += v->loaded();
    failed += v->failed();
  }
  const double peak = peakMb();
  window.remove();
  both.reset();
  linkAlbum.reset();
  album.reset();
  while (g_main_context_iteration(nullptr, false)) {
  }
  const double after = residentMb();
  std::printf("hostile pictures: a text of %d links to tall PNGs (400x99000 and 300x133000, %zu and %zu bytes) and "
              "an album of %d of them, paged to their ends: %d views loaded, %d failed\n",
              kLinks, tallA.size(), tallB.size(), kAlbum,
              loaded, failed);
  std::printf("hostile pictures: resident memory peak %.1f MB above the %.1f MB before (goal: under 600 MB above); "
              "after they closed: %+.1f MB (goal: under 100 MB)\n",
              peak - before, before, after - before);
}

}  // namespace

int main() {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
  plimo::testing::DevService service;
  auto dung = service.createAccount("dung");
  auto lan = service.createAccount("lan");
  const std::string picture = plimo::kit::base64Encode(plimo::testing::linesJpeg(1920, 1080));
  std::vector<plimo::ChatMessage> messages;
  for (int64_t i = 1; i <= 40; ++i) {
    nlohmann::json made = service.control(
        "POST", "/_control/files",
        {{"account", dung.id}, {"peer", lan.id}, {"name", "anh-" + std::to_string(i) + ".jpg"}, {"mime", "image/jpeg"},
         {"bytes_base64", picture}, {"width", 1920}, {"height", 1080}});
    plimo::ChatMessage m{.id = i, .botId = lan.id, .fromBot = true, .text = "", .date = {}};
    m.file = plimo::ChatFile::fromJson(plimo::Json::parse(made["file"].dump()), lan.id);
    m.file->hasThumb = false;  // the whole picture, as the viewer and a thumbnail-less file need it
    messages.push_back(std::move(m));
  }
  const plimo::HeaderList headers{{"Authorization", "Bearer " + dung.token}};

  Gtk::Window window;
  plimo::bench::showMapped(window, 800, 900);
  plimo::async::VirtualClock clock;

  std::vector<double> times;
  size_t shown = 0;
  double resident = 0;
  size_t cached = 0;
  for (int run = 0; run < 5; ++run) {
    plimo::chat::FilePictureCache cache;  // a new run fetches and decodes everything again
    auto decorate = [&](plimo::chat::BubbleInput& input) {
      input.pictureView = [&](const std::vector<plimo::ChatFile>& files, int width) -> Gtk::Widget* {
        const plimo::ChatFile& file = files.front();
        plimo::chat::AlbumPicture p;
        // An address of this run's own: what an earlier run loaded is not shared with it.
        p.url = service.origin() + "/api/v1/files/" + file.id + "?run=" + std::to_string(run);
        p.headers = headers;
        p.imageFor = [&cache, id = file.id](int w, bool thumb) { return cache.find(id, thumb, w); };
        p.keep = [&cache, id = file.id](int w, bool thumb, Glib::RefPtr<Gdk::Pixbuf> decoded) {
          cache.keep(id, thumb, w, std::move(decoded));
        };
        auto* view = Gtk::make_managed<plimo::chat::PictureView>(
            p, plimo::chat::PictureView::Options{.decodeWidth = width, .thumb = false});
        view->set_size_request(width, plimo::chat::ChatImage::heightFor(file, width));
        return view;
      };
    };
    const auto start = Clock::now();
    auto view = std::make_unique<plimo::chat::MessageListView>(clock, decorate);
    window.add(*view);
    view->show_all();
    view->setHistory(messages);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The list lays out its first screen of rows before the pictures are waited for.
    for (int i = 0; i < 20; ++i) {
      gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
      while (g_main_context_iteration(nullptr, false)) {
      }
    }
    std::vector<plimo::chat::PictureView*> views;
    auto settled = [&] {
      views.clear();
      collect(GTK_WIDGET(window.gobj()), views);
      return !views.empty() && std::all_of(views.begin(), views.end(), [](auto* v) { return v->loaded() || v->failed(); });
    };
    while (Clock::now() < deadline && !settled()) g_main_context_iteration(nullptr, true);
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                               window.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
    times.push_back(msSince(start));
    shown = views.size();
    resident = std::max(resident, residentMb());
    cached = cache.bytes();
    window.remove();
    view.reset();
    while (g_main_context_iteration(nullptr, false)) {
    }
  }
  std::printf("first screen of a chat with 40 pictures (1920x1080 JPEG), fetched, decoded and drawn: %.1f ms "
              "(median of 5; goal: under 1500 ms)\n",
              median(times));
  std::printf("pictures on that screen: %zu\n", shown);
  std::printf("resident memory: %.1f MB (goal: under 250 MB), decoded pictures held: %.1f MB, cache bound: %.1f MB\n",
              resident, double(cached) / (1024.0 * 1024.0),
              double(plimo::chat::FilePictureCache::kBoundBytes) / (1024.0 * 1024.0));
  albumOfLargePictures(service, window);
  hostilePictures(service, window);
  return 0;
}
