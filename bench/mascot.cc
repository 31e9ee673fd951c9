// Figures of the voice chat mascot, printed one per line with their goals:
//  - the paint cost of one frame of a speaking mascot at 176 px, at scale 1 and 2, with the face's
//    raster cached (the steady state: goal well under 1 ms) and rebuilt every frame (a miss);
//  - the shared beat's wake-ups over one 5 s speaking cycle (2 s of motion at 20 a second, then the
//    rest frame: goal about 41) and over 11 s of idle blinking (two short blinks: goal about 8).
// The beat runs on a virtual clock whose timer firings are counted. Needs a display for the
// view: run it with tests/support/with-display (the bench_mascot target does).

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "app/async/microtask.h"
#include "app/async/virtual_clock.h"
#include "app/screens/voice_chat/voice_chat_ring.h"
#include "app/screens/voice_chat/voice_mascot.h"

namespace {

using namespace plimo;
using namespace plimo::voice_chat_views;
using Wall = std::chrono::steady_clock;

constexpr int kFrames = 400;

// A virtual clock that counts the timers it fires: each firing of the beat's timer is one wake-up.
class CountingClock : public async::Clock {
 public:
  int64_t monotonicMs() const override { return _inner.monotonicMs(); }
  int64_t wallMs() const override { return _inner.wallMs(); }
  uint64_t schedule(async::Millis delay, std::function<void()> fire) override {
    return _inner.schedule(delay, [this, fire = std::move(fire)] {
      ++fired;
      fire();
    });
  }
  void cancel(uint64_t id) override { _inner.cancel(id); }
  void advance(async::Millis d) { _inner.advance(d); }
  int fired = 0;

 private:
  async::VirtualClock _inner;
};

class Source : public MascotSource {
 public:
  sigc::signal<void()>& signalChanged() override { return changed; }
  VoiceChatState state() const override { return voiceState; }
  bool muted() const override { return false; }
  async::ObservableValue<double>& level() override { return db; }
  std::string readingText() const override { return "Chào bạn."; }
  std::optional<int64_t> readingId() const override { return 1; }
  const void* identity() const override { return this; }
  sigc::signal<void()> changed;
  VoiceChatState voiceState = VoiceChatState::speaking;
  async::ObservableValue<double> db{-100.0};
};

double paintMicros(double ratio, bool miss) {
  auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, static_cast<int>(176 * ratio),
                                           static_cast<int>(176 * ratio));
  auto cr = Cairo::Context::create(image);
  cr->scale(ratio, ratio);
  MascotPaintCache cache;
  const auto start = Wall::now();
  for (int i = 0; i < kFrames; ++i) {
    const double phase = (i % 40) / 40.0;
    MascotFrame frame = mascotFrame(MascotPose::speak, MascotMood::neutral, 0, 0, phase);
    // A miss: a face never drawn before (a gaze that moves each frame).
    if (miss) frame.lookX = i * 1e-3;
    MascotPainter(MascotStyle::c, false, frame, cache, ratio).paint(cr, 176, 176);
  }
  image->flush();
  return std::chrono::duration<double, std::micro>(Wall::now() - start).count() / kFrames;
}

void settle() {
  for (int i = 0; i < 10000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
}

int wakeUps(VoiceChatState state, int seconds) {
  CountingClock clock;
  PacedBeat beat(clock);
  beat.setWindowVisible(true);
  MascotLoops loops(beat);
  Source source;
  source.voiceState = state;
  sigc::signal<void()> app;
  VoiceChatRing ring(176, source.db, clock);
  Gtk::OffscreenWindow window;
  VoiceMascot mascot(loops, source, [] { return MascotStyle::c; }, app, 176, ring, "mascot");
  window.add(mascot);
  window.show_all();
  settle();
  clock.fired = 0;
  for (int ms = 0; ms < seconds * 1000; ms += 50) {
    clock.advance(async::Millis(50));
    async::drainMicrotasks();
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 176, 176);
    auto cr = Cairo::Context::create(image);
    // Draws as the window would after every beat.
    gtk_widget_draw(GTK_WIDGET(mascot.canvas().gobj()), cr->cobj());
  }
  window.remove();
  return clock.fired;
}

}  // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  std::printf("mascot paint, speaking 176 px, scale 1, raster hit: %.1f us per frame (goal < 1000)\n",
              paintMicros(1, false));
  std::printf("mascot paint, speaking 176 px, scale 2, raster hit: %.1f us per frame (goal < 1000)\n",
              paintMicros(2, false));
  std::printf("mascot paint, speaking 176 px, scale 1, raster miss: %.1f us per frame (goal < 16000)\n",
              paintMicros(1, true));
  std::printf("mascot paint, speaking 176 px, scale 2, raster miss: %.1f us per frame (goal < 16000)\n",
              paintMicros(2, true));
  std::printf("beat wake-ups over one 5 s speaking cycle: %d (goal about 41: 2 s at 20 a second and the rest frame)\n",
              wakeUps(VoiceChatState::speaking, 5));
  std::printf("beat wake-ups over 11 s of idle: %d (goal about 8: two blinks of 150 ms)\n",
              wakeUps(VoiceChatState::paused, 11));
  return 0;
}
