// Figures of the voice views, printed one per line with their goals:
//  - 50 voice bubbles, one of them playing: repaints per second of the 49 others (goal 0) and of the
//    playing one (it follows the player's position reports, 20 a second here);
//  - main-loop wake-ups per second with the 50 bubbles shown and nothing playing (goal 0), and with
//    the record bar of a locked take shown, less what advancing the clock costs without a take (the
//    take's 50 ms tick and the frames it paints: the clock, the live levels and the blinking dot all
//    step on it), and the frames per second while recording.
// The voice engine's player is a scripted stand-in and the take's recorder a scripted one, so the
// figures are the views' own. Needs a display: run it with tests/support/with-display (the
// bench_voice_views target does).

#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/screens/voice/record_bar.h"
#include "app/screens/voice/voice_bubble.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/mpv_audio.h"
#include "bench/restored_state.h"
#include "bench/window_frames.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "tests/app/voice/fake_recorder_backend.h"

namespace {

using namespace plimo;
using Clock = std::chrono::steady_clock;

constexpr int kBubbles = 50;
constexpr int64_t kChat = 1000;

ChatCacheData chats(const std::string&) {
  ChatCacheData data;
  ChatSummary row;
  row.info.id = kChat;
  row.info.username = "voicebot";
  row.info.storedName = "Voice bot";
  data.chats.push_back(row);
  return data;
}

ChatMessage voiceMessage(int64_t id) {
  ChatMessage m{.id = id, .botId = kChat, .fromBot = true, .text = "", .date = Instant(std::chrono::seconds(1'700'000'000))};
  ChatFile file;
  file.id = "v" + std::to_string(id);
  file.kind = "voice";
  std::vector<int> levels;
  for (int i = 0; i < 100; ++i) levels.push_back((i * 7) % 32);
  file.voice = VoiceInfo{.durationMs = 60000, .waveform = levels, .listened = true};
  m.file = file;
  return m;
}

using bench::settle;
using bench::WakeupCount;

int frames = 0;

// Runs the default main context for one second of real time; the wake-ups it took.
int wakeupsInOneSecond() {
  settle();
  WakeupCount::count = 0;
  const auto until = Clock::now() + std::chrono::seconds(1);
  bool done = false;
  const guint stop = g_timeout_add(
      1000,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done && Clock::now() < until + std::chrono::milliseconds(200)) g_main_context_iteration(nullptr, TRUE);
  if (!done) g_source_remove(stop);
  return WakeupCount::count - 1;  // the stop timer's own
}

}  // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  bench::RestoredState restored(chats);
  AppState& state = restored.state();
  if (!restored.up(1)) {
    std::fprintf(stderr, "voice_views: the state did not come up\n");
    return 1;
  }
  voice::testing::FakeMpvPlayer::Shared fake;
  state.playback().makeVoiceEngine = [&fake] {
    voice::MpvAudio::Options options;
    options.makePlayer = voice::testing::fakeFactory(fake);
    return std::make_unique<voice::MpvAudio>(std::move(options));
  };
  auto script = std::make_shared<voice::testing::RecorderScript>();
  state.voiceOutbox().makeRecorderBackend = [script] {
    return std::make_unique<voice::testing::FakeRecorderBackend>(script);
  };

  Gtk::Window window;
  window.set_default_size(420, 800);
  Gtk::ScrolledWindow scroll;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  std::vector<voice_views::VoiceBubble*> bubbles;
  for (int i = 0; i < kBubbles; ++i) {
    auto* bubble = Gtk::make_managed<voice_views::VoiceBubble>(state, voiceMessage(100 + i), false, 300);
    column.pack_start(*bubble, Gtk::PACK_SHRINK);
    bubbles.push_back(bubble);
  }
  scroll.add(column);
  window.add(scroll);
  window.show_all();
  settle();

  const WakeupCount counting;
  // The first second lets the window's own start-up (scroll bar fade, first frames) pass.
  wakeupsInOneSecond();
  const double idle = wakeupsInOneSecond();

  // The first bubble plays: 20 position reports in one second of playback.
  async::spawn(state.playback().voicePlayer().play(voice::Playable::message(voiceMessage(100))), "bench");
  restored.clock().runUntil([&] { return fake.listener != nullptr; });
  fake.listener->onDuration(60);
  fake.listener->onPlaying(true);
  settle();
  std::vector<int> before;
  for (auto* b : bubbles) before.push_back(b->wave()->paints());
  for (int report = 1; report <= 20; ++report) {
    fake.listener->onPosition(report * 0.05);
    settle();
    g_usleep(16000);  // a frame apart, so each report may paint
    settle();
  }
  int others = 0;
  for (size_t i = 1; i < bubbles.size(); ++i) others += bubbles[i]->wave()->paints() - before[i];
  const int current = bubbles[0]->wave()->paints() - before[0];
  async::spawn(state.playback().voicePlayer().stop(), "bench");
  restored.clock().runUntil([&] { return state.playback().voicePlayer().current() == nullptr; });

  // The clock advancing with real time, without a take: what the rest of the state costs.
  auto advance = [](gpointer clock) -> gboolean {
    static_cast<async::VirtualClock*>(clock)->advance(async::Millis(50));
    return G_SOURCE_CONTINUE;
  };
  const guint bare = g_timeout_add(50, advance, &restored.clock());
  const double ticking = wakeupsInOneSecond();
  g_source_remove(bare);

  // A locked take with its record bar; the take's clock advances with real time.
  bool started = false;
  async::spawn(
      [](AppState& s, bool& done) -> async::Task<void> { done = co_await s.voiceOutbox().voice().start(kChat, true); }(
                                      state, started),
      "bench");
  restored.clock().runUntil([&] { return started; });
  voice_views::PreviewItems previews;
  window.remove();
  voice_views::RecordBar bar(state.voiceOutbox().voice(), kChat, true, {}, state.playback().voicePlayer(), previews);
  window.add(bar);
  window.show_all();
  settle();
  const guint tick = g_timeout_add(50, advance, &restored.clock());
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  const gulong painted = g_signal_connect(frameClock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer n) {
                                            ++*static_cast<int*>(n);
                                          }), &frames);
  const double recording = wakeupsInOneSecond();
  g_signal_handler_disconnect(frameClock, painted);
  g_source_remove(tick);

  std::printf("repaints per second of the 49 bubbles not playing: %d (goal 0)\n", others);
  std::printf("repaints per second of the playing bubble: %d (goal at most one per position report: 20)\n", current);
  std::printf("wake-ups per second, 50 bubbles shown, nothing playing: %.0f (goal 0)\n", idle);
  // The bench drives the state's virtual clock from a 50 ms timer; what that costs without a take is
  // the bench's own (and the state's timers'), not the record bar's.
  std::printf("wake-ups per second while recording: %.0f, the clock's 50 ms advance alone (no take) %.0f: the record "
              "bar's own %.0f (goal 80: the take's 20 ticks and the frames they paint)\n",
              recording, ticking, recording - ticking);
  std::printf("frames per second while recording: %d (goal 20: the take's ticks, which the clock, the live levels and the dot share)\n",
              frames);
  return 0;
}
