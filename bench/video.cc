// Figures of chat video playback, printed one per line with their goals:
//  - whether libmpv is mapped before the first play (goal: no);
//  - open to first frame of a 720p30 file read through the player relay from the service double, on
//    the first play (the media module loaded then) and on a later play;
//  - resident memory after the plays;
//  - the process's CPU time per second of playback while each new frame is rendered in software
//    into a 1280 × 720 picture, as the picture view does.
// Medians are not needed: each figure is one run of a few seconds, on a machine shared with others.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"
#include "app/kit/base64.h"
#include "app/voice/mpv_video_engine.h"
#include "app/voice/video_frames.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/loop_until.h"

namespace {

using namespace plimo;
using Steady = std::chrono::steady_clock;

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

// A line of /proc/self/status in kB ("VmRSS:", "RssAnon:", "RssFile:").
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
  }
  return 0;
}

long residentKb() { return statusKb("VmRSS:"); }

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

std::string file720(const std::filesystem::path& folder) {
  const auto file = folder / "720p.mp4";
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1280x720:r=30:d=12 -f lavfi -i sine=f=440:d=12 "
      "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart '" +
      file.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Play {
  double firstFrameMs = 0;
  double cpuPerSecondMs = 0;
  int frames = 0;
};

// One playback: open, first frame, then `seconds` of playback rendering every frame.
Play play(testing::ContextScope& scope, const std::string& url, const voice::HeaderPairs& headers, double seconds) {
  voice::MpvVideoEngine::Options options;
  options.clock = &async::Clock::real();
  options.extraOptions = {{"ao", "null"}};
  options.client = async::adoptGObject(soup_session_new());
  const auto start = Steady::now();
  voice::MpvVideoEngine engine(std::move(options));
  std::vector<unsigned char> pixels(1280 * 720 * 4);
  Play out;
  bool first = false;
  engine.frames()->setOnFrame([&] {
    engine.frames()->render(pixels.data(), 1280, 720, 1280 * 4);
    ++out.frames;
    if (!first) {
      first = true;
      out.firstFrameMs = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    }
  });
  testing::runTask(engine.open(url, headers, voice::VideoTime{0}, true), scope.context());
  if (!testing::runUntil([&] { return first || !engine.status().value().error.empty(); }, std::chrono::seconds(30),
                         scope.context()) ||
      !first) {
    std::fprintf(stderr, "video_bench: no frame: %s\n", engine.status().value().error.c_str());
    std::exit(1);
  }
  const double cpu0 = cpuSeconds();
  const auto t0 = Steady::now();
  testing::runFor(std::chrono::milliseconds(static_cast<int>(seconds * 1000)), scope.context());
  const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
  out.cpuPerSecondMs = (cpuSeconds() - cpu0) / wall * 1000;
  testing::runTask(engine.dispose(), scope.context());
  return out;
}

}  // namespace

int main() {
  testing::ContextScope scope;
  const auto folder = std::filesystem::temp_directory_path() / ("plimo-video-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string bytes = file720(folder);
  testing::DevService service;
  const auto anna = service.createAccount("anna");
  const auto lan = service.createAccount("lan");
  const std::string id = service
                             .control("POST", "/_control/files",
                                      {{"account", anna.id}, {"peer", lan.id}, {"name", "720p.mp4"},
                                       {"mime", "video/mp4"}, {"bytes_base64", kit::base64Encode(bytes)}})
                             .at("id")
                             .get<std::string>();
  const std::string url = service.url("/api/v1/files/" + id);
  const voice::HeaderPairs headers{{"Authorization", "Bearer " + anna.token}};

  std::printf("libmpv mapped before the first play: %s (goal: no)\n", mapped("libmpv.so") ? "yes" : "no");
  const long before = residentKb();
  const long anonBefore = statusKb("RssAnon:");
  const long fileBefore = statusKb("RssFile:");
  const Play first = play(scope, url, headers, 5);
  std::printf("first play, open to first frame (module load included): %.0f ms (goal: under 800 ms)\n",
              first.firstFrameMs);
  std::printf("CPU per second of 720p30 playback, every frame rendered: %.0f ms (goal: under 400 ms)\n",
              first.cpuPerSecondMs);
  const Play later = play(scope, url, headers, 3);
  std::printf("later play, open to first frame: %.0f ms (goal: under 300 ms)\n", later.firstFrameMs);
  std::printf("resident memory after the plays: %.1f MB, %.1f MB more than before the first (goal: under 120 MB more)\n",
              static_cast<double>(residentKb()) / 1024, static_cast<double>(residentKb() - before) / 1024);
  std::printf("frames rendered in 5 s of the first play: %d (goal: about 150)\n", first.frames);
  // After the last player closed: the heap it took (goal) beside the code of the media libraries,
  // which stay mapped once loaded (the module is never unloaded).
  std::printf("heap growth after the last player closed: %.1f MB (goal: under 20 MB); mapped library code: %+.1f MB\n",
              static_cast<double>(statusKb("RssAnon:") - anonBefore) / 1024,
              static_cast<double>(statusKb("RssFile:") - fileBefore) / 1024);
  std::filesystem::remove_all(folder);
  return 0;
}
