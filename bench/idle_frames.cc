// Figures of a chat page at rest, printed one per line with their goals:
//  - frames drawn in 10 s with three chat videos on screen that nobody plays, each with its download
//    button, and a file tile's download ring beside them, nothing downloading (goal 0);
//  - main-loop wake-ups in those 10 s (goal 0);
//  - the same frames while one download waits with a spinning ring (it turns on the frame clock), to
//    show the count moves when something does;
//  - main-loop wake-ups in 5 s of a window with a working bot's card (its dots on the shared beat and
//    its time on the second ticker) and a pending choice's swelling placeholder: shown (goal: the
//    beat's 20 a second), then hidden to the tray (goal 0);
//  - frames and wake-ups in 3 s of a playing video with no new picture once its control bar has
//    hidden and faded out (goal 0: a finished fade leaves no frame callback or timer behind).
// Needs a display: run it with tests/support/with-display (the bench_idle_frames target does).

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/controls/download_button.h"
#include "app/controls/paced_loop.h"
#include "app/records/choice_info.h"
#include "app/screens/chat/rows/choice_panel.h"
#include "app/screens/chat/rows/typing_rows.h"
#include "app/screens/video/video_bubble.h"
#include "app/screens/video/video_player_view.h"
#include "app/state/app_state.h"
#include "bench/restored_state.h"
#include "bench/window_frames.h"

namespace {

using namespace plimo;
using Clock = std::chrono::steady_clock;

constexpr int64_t kChat = 1000;

ChatCacheData chats(const std::string&) {
  ChatCacheData data;
  ChatSummary row;
  row.info.id = kChat;
  row.info.username = "videobot";
  row.info.storedName = "Video bot";
  data.chats.push_back(row);
  return data;
}

ChatFile videoFile(int i) {
  ChatFile file;
  file.botId = kChat;
  file.id = "video-" + std::to_string(i);
  file.kind = "video";
  file.name = "clip" + std::to_string(i) + ".mp4";
  file.size = 12'000'000;
  file.width = 1280;
  file.height = 720;
  return file;
}

using bench::settle;
using bench::WakeupCount;

struct Counts {
  int frames = 0;
  int wakeups = 0;
};

// Runs the default main context for `seconds` of real time; the frames the window painted and the
// loop's wake-ups in that time.
Counts runFor(Gtk::Window& window, int seconds) {
  settle();
  int frames = 0;
  GdkFrameClock* frameClock = gdk_window_get_frame_clock(window.get_window()->gobj());
  const gulong painted = g_signal_connect_swapped(frameClock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }),
                                                  &frames);
  WakeupCount::count = 0;
  bool done = false;
  const guint stop = g_timeout_add_seconds(
      seconds,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  const auto until = Clock::now() + std::chrono::seconds(seconds) + std::chrono::seconds(2);
  while (!done && Clock::now() < until) g_main_context_iteration(nullptr, TRUE);
  if (!done) g_source_remove(stop);
  g_signal_handler_disconnect(frameClock, painted);
  return Counts{frames, WakeupCount::count - 1};  // the stop timer's own wake-up
}

// The card and the placeholder (or, without `views`, nothing) on the real clock's beat, in a window
// of their own; the wake-ups in 5 s shown and in 5 s hidden as the tray hides the window.
std::pair<int, int> movingViewsShownThenHidden(bool views) {
  async::Clock& clock = async::Clock::real();
  PacedBeat beat(clock);
  Gtk::Window window;
  window.set_default_size(420, 300);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  const auto started = std::chrono::system_clock::now();
  auto now = [started] { return Instant(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    (std::chrono::system_clock::now() - started) + std::chrono::hours(1))); };
  chat::TypingBubble card(clock, now, chat::TypingInputs{.since = Instant(std::chrono::hours(1))},
                          [](const WorkJob&) {});
  chat::ChoiceShimmer placeholder(clock, true);
  if (views) {
    column.pack_start(card, Gtk::PACK_SHRINK);
    column.pack_start(placeholder, Gtk::PACK_SHRINK);
  }
  window.add(column);
  bench::showMapped(window, 420, 300);
  beat.setWindowVisible(true);
  const int shown = runFor(window, 5).wakeups;
  window.hide();
  beat.setWindowVisible(false);
  beat.setLifecycle(AppLifecycle::hidden);
  beat.setLifecycle(AppLifecycle::paused);
  settle();
  // Counted like runFor, without a frame clock: the window has none to follow while hidden.
  WakeupCount::count = 0;
  bool done = false;
  const guint stop = g_timeout_add_seconds(
      5,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  const auto until = Clock::now() + std::chrono::seconds(7);
  while (!done && Clock::now() < until) g_main_context_iteration(nullptr, TRUE);
  if (!done) g_source_remove(stop);
  const int hidden = WakeupCount::count - 1;  // the stop timer's own wake-up
  window.remove();
  return {shown, hidden};
}

// An engine that says it plays and brings no picture: what is left moving is the view's own.
class SilentPlay : public voice::VideoEngine {
 public:
  SilentPlay() {
    voice::VideoStatus s;
    s.playing = true;
    s.buffering = false;
    s.duration = std::chrono::seconds(60);
    _status.set(s);
  }
  voice::VideoStatusHolder& status() override { return _status; }
  async::Task<void> open(std::string, voice::HeaderPairs, voice::VideoTime, bool) override { co_return; }
  async::Task<void> play() override { co_return; }
  async::Task<void> pause() override { co_return; }
  async::Task<void> seek(voice::VideoTime) override { co_return; }
  async::Task<void> setMuted(bool) override { co_return; }
  voice::VideoFrames* frames() override { return nullptr; }
  async::Task<void> dispose() override { co_return; }

 private:
  voice::VideoStatusHolder _status;
};

// A playing video's player in a window of its own, on the real clock: the frames and wake-ups in
// 3 s after its bar hid (2.6 s) and faded out.
Counts afterTheBarFaded() {
  Gtk::Window window;
  video::VideoPlayerView view(async::Clock::real(), std::make_shared<SilentPlay>(), {});
  window.add(view);
  bench::showMapped(window, 480, 270);
  runFor(window, 3);
  const Counts after = runFor(window, 3);
  if (view.controlsShown()) std::fprintf(stderr, "idle_frames: the bar did not hide\n");
  window.remove();
  return after;
}

}  // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  bench::RestoredState restored(chats);
  AppState& state = restored.state();
  if (!restored.up(1)) {
    std::fprintf(stderr, "idle_frames: the state did not come up\n");
    return 1;
  }
  Gtk::Window window;
  window.set_default_size(420, 900);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  std::vector<std::shared_ptr<DownloadProgressNotifier>> progress;
  for (int i = 0; i < 3; ++i) {
    progress.push_back(std::make_shared<DownloadProgressNotifier>(DownloadProgress{DownloadPhase::cancelled, 0, 0, ""}));
    video::VideoBubbleInput in{.file = videoFile(i), .width = 300, .label = "12 MB", .download = [] {}, .progress = progress.back(),
                        .cancel = [] {}};
    column.pack_start(*Gtk::make_managed<video::VideoBubble>(state, restored.clock(), std::move(in)), Gtk::PACK_SHRINK);
  }
  auto ringProgress = std::make_shared<DownloadProgressNotifier>(DownloadProgress{DownloadPhase::done, 21, 21, ""});
  column.pack_start(*Gtk::make_managed<DownloadRing>(ringProgress, 0xFF14B8A6), Gtk::PACK_SHRINK);
  window.add(column);
  window.show_all();
  settle();

  const WakeupCount counting;
  // The first two seconds let the window's own start-up (first frames, fades) pass.
  runFor(window, 2);
  const Counts idle = runFor(window, 10);
  std::printf("frames drawn in 10 s, three videos and a file ring on screen, nothing moving: %d (goal 0)\n", idle.frames);
  std::printf("main-loop wake-ups in those 10 s: %d (goal 0)\n", idle.wakeups);

  ringProgress->set(DownloadProgress{DownloadPhase::waiting, 0, 0, ""});
  const Counts spinning = runFor(window, 2);
  std::printf("frames drawn in 2 s while one ring spins: %d (goal: about the display's rate, it moves)\n",
              spinning.frames);
  ringProgress->set(DownloadProgress{DownloadPhase::done, 21, 21, ""});
  runFor(window, 1);
  const Counts after = runFor(window, 2);
  std::printf("frames drawn in 2 s after the ring stopped: %d (goal 0)\n", after.frames);
  window.hide();
  const auto [shown, hidden] = movingViewsShownThenHidden(true);
  const int bare = movingViewsShownThenHidden(false).second;
  std::printf("main-loop wake-ups in 5 s, a working card and a pending placeholder shown: %d (goal: about 200, the "
              "beat's 20 a second and a frame after each)\n",
              shown);
  std::printf("main-loop wake-ups in 5 s with that window hidden to the tray: %d (goal: %d, what an empty window "
              "hidden the same way takes)\n",
              hidden, bare);
  const Counts faded = afterTheBarFaded();
  std::printf("frames drawn in 3 s after a playing video's bar faded out, no new picture: %d (goal 0)\n", faded.frames);
  std::printf("main-loop wake-ups in those 3 s: %d (goal 0)\n", faded.wakeups);
  return 0;
}
