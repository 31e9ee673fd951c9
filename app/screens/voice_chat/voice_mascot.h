#pragma once

// VoiceMascot: the animated mascot of the voice chat panel. It picks the loop that animates the
// current pose on the shared beat (speaking, thinking, blinking; none while inactive, with reduced
// motion or while listening to a level), hands the controller's frame to the painter, and holds an
// exit beat so that the rest frame of a loop is drawn before the beat sleeps. Once any mascot failed
// to paint it shows its fallback (the listening ring) and follows nothing. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include <memory>
#include <optional>

#include "app/controls/paced_loop.h"
#include "app/screens/voice_chat/mascot_controller.h"
#include "app/screens/voice_chat/mascot_painter.h"

namespace plimo::voice_chat_views {

// The loops all mascots of one beat share.
struct MascotLoops {
  explicit MascotLoops(PacedBeat& beat);
  PacedBeat& beat;
  PacedLoop speak;
  PacedLoop think;
  PacedLoop blink;
  PacedLoop exitBeat;
  PacedLoop transition;
};

class VoiceMascot : public Gtk::Box {
 public:
  // `loops`, `source`, `appChanged` and `fallback` must outlive the mascot; `fallback` is owned by
  // the caller and shown in the mascot's place once painting failed.
  VoiceMascot(MascotLoops& loops, MascotSource& source, MascotController::StyleOf styleOf,
              sigc::signal<void()>& appChanged, int size, Gtk::Widget& fallback, const std::string& label);
  ~VoiceMascot() override;

  // A rebuild of the panel with new values: another voice chat, another look function.
  void attach(MascotSource& source, MascotController::StyleOf styleOf);
  // The panel's switch: no animation while the voice chat is paused or offline.
  void setAnimationAllowed(bool allowed);

  bool failed() const { return _failed; }
  MascotController* controller() { return _controller.get(); }
  const PacedLoop* currentLoop() const { return _loop; }
  bool holdsExitBeat() const { return _exitHeld != nullptr; }
  // The phases the last draw used (for the tests).
  double lastBlink() const { return _lastBlink; }
  double lastPhase() const { return _lastPhase; }
  Gtk::DrawingArea& canvas() { return _canvas; }
  MascotPaintCache& cache() { return _cache; }

 private:
  void _syncFlags();
  void _choose();
  void _setLoop(PacedLoop* loop);
  void _stepped();
  void _phases(double& blink, double& phase);
  void _keepExitBeat(double v);
  void _exitStep();
  void _releaseExitBeat();
  void _fail();
  bool _draw(const Cairo::RefPtr<Cairo::Context>& cr);
  MascotPainter _painterAt(double blink, double phase);

  MascotLoops& _loops;
  int _size;
  Gtk::Widget& _fallback;
  MascotPaintCache _cache;
  std::unique_ptr<MascotController> _controller;
  Gtk::Box _boundary;
  Gtk::DrawingArea _canvas;
  bool _allowed = true;
  bool _failed = false;
  bool _failurePending = false;
  PacedLoop* _loop = nullptr;
  std::optional<PacedLoop::ListenerId> _loopListener;
  PacedLoop* _exitHeld = nullptr;
  std::optional<PacedLoop::ListenerId> _exitListener;
  std::optional<double> _blinkHold;
  double _lastBlink = 0, _lastPhase = 0;
  // The painter of the last draw: a loop step repaints only when its painter differs.
  std::optional<MascotPainter> _painted;
  sigc::connection _changed, _failedSignal, _animations;
  PacedCallback _redraw{[this] {
    _choose();
    _canvas.queue_draw();
  }};
  std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace plimo::voice_chat_views
