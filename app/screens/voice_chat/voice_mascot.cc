/*
 * Shows one mascot and keeps it moving. A change of the controller goes through the beat to
 * `_choose`, which subscribes to the loop that fits the pose; each step of that loop reaches
 * `_stepped`, which asks for a draw only if the picture would differ. `_draw` then turns the
 * loop's value into phases, builds a painter and remembers it for the next comparison. The loops
 * are shared with other mascots, so what one mascot owns is its listeners, and these must be
 * removed before it goes or fails.
 */
#include "app/screens/voice_chat/voice_mascot.h"

#include <glibmm/main.h>
#include <gtkmm/settings.h>

#include <cmath>

#include "app/appearance/plimo_palette.h"
#include "app/async/microtask.h"
#include "toolkit/control_key.h"
#include "toolkit/implicit_animation.h"

namespace plimo::voice_chat_views {

namespace {

using std::chrono::milliseconds;

// Edges of the still spans, as shares of the 11000 ms blink loop: 4350, 4500 and 10850 ms. The
// picture thus moves for 150 ms twice a round, from 4350 to 4500 and from 10850 to the end.
constexpr double kBlinkA = 0.39545454545454545, kBlinkB = 0.4090909090909091, kBlinkC = 0.9863636363636363;

}  // namespace

// The still spans must agree with `_phases`: speaking moves for the first 0.4 of 5000 ms (2000
// ms), thinking for the first 0.35 of 2400 ms (840 ms). Changing a span here without the same
// limit there would stop the motion early or mark a moving frame as still.
MascotLoops::MascotLoops(PacedBeat& beat)
    : beat(beat),
      speak(milliseconds(5000), {{0.4, 1.0}}, beat),
      think(milliseconds(2400), {{0.35, 1.0}}, beat),
      blink(milliseconds(11000), {{0.0, kBlinkA}, {kBlinkB, kBlinkC}}, beat),
      exitBeat(milliseconds(1000), {}, beat),
      transition(milliseconds(1000), {}, beat) {}

// A mascot built after a painting failure starts with the fallback and never gets a controller, so
// the other methods must expect `_controller` to be null.
VoiceMascot::VoiceMascot(MascotLoops& loops, MascotSource& source, MascotController::StyleOf styleOf,
                         sigc::signal<void()>& appChanged, int size, Gtk::Widget& fallback, const std::string& label)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _loops(loops), _size(size), _fallback(fallback) {
  set_halign(Gtk::ALIGN_CENTER);
  _failed = MascotPainter::mascotFailed().value();
  toolkit::setControlKey(_boundary, "voice-chat-mascot-boundary");
  toolkit::setControlKey(_canvas, "voice-chat-mascot");
  // One image for assistive technology, whatever is drawn inside.
  _boundary.get_accessible()->set_role(Atk::ROLE_IMAGE);
  _boundary.get_accessible()->set_name(label);
  _canvas.set_size_request(size, size);
  _canvas.signal_draw().connect(sigc::mem_fun(*this, &VoiceMascot::_draw));
  _boundary.pack_start(_canvas, Gtk::PACK_SHRINK);
  if (_failed) {
    pack_start(_fallback, Gtk::PACK_SHRINK);
  } else {
    _controller = std::make_unique<MascotController>(source, std::move(styleOf), appChanged, _loops.transition);
    // The choice of loop and the draw wait for the beat instead of running inside the controller's
    // notification.
    _changed = _controller->signalChanged().connect([this] { _loops.beat.defer(_redraw, false); });
    pack_start(_boundary, Gtk::PACK_SHRINK);
    _failedSignal = MascotPainter::mascotFailed().signalChanged().connect([this] {
      if (!_failed && !_failurePending && MascotPainter::mascotFailed().value()) {
        _failurePending = true;
        // After the frame being drawn.
        std::weak_ptr<char> alive = _alive;
        // `_failurePending` lets one idle call through however often the signal fires. That call
        // is not tied to the widget's life, so the weak pointer tells whether the mascot still
        // exists.
        Glib::signal_idle().connect_once([this, alive] {
          if (!alive.expired()) _fail();
        });
      }
    });
  }
  if (auto settings = Gtk::Settings::get_default()) {
    _animations = settings->property_gtk_enable_animations().signal_changed().connect([this] {
      // Flags first: `_choose` reads active and reduced motion back from the controller.
      _syncFlags();
      _choose();
      _canvas.queue_draw();
    });
  }
  show_all();
  _syncFlags();
  _choose();
}

VoiceMascot::~VoiceMascot() {
  _changed.disconnect();
  _failedSignal.disconnect();
  _animations.disconnect();
  // The loops outlive the mascot and their listeners capture `this`, so both subscriptions end
  // here.
  _releaseExitBeat();
  _setLoop(nullptr);
  if (_controller) _controller->dispose();
  _controller.reset();
  _cache.dispose();
  // Taken out before the box goes, so that the caller's widget is not torn down as its child.
  if (_fallback.get_parent() == this) remove(_fallback);
}

void VoiceMascot::attach(MascotSource& source, MascotController::StyleOf styleOf) {
  // Does nothing once painting has failed, as the controller is gone by then.
  if (_controller) _controller->attach(&source, std::move(styleOf), nullptr);
}

void VoiceMascot::setAnimationAllowed(bool allowed) {
  if (allowed == _allowed) return;
  _allowed = allowed;
  _syncFlags();
  _choose();
  _canvas.queue_draw();
}

void VoiceMascot::_syncFlags() {
  if (!_controller) return;
  _controller->setReduceMotion(!toolkit::platformAnimationsOn());
  _controller->setActive(_allowed && _loops.beat.foreground());
  // With motion off there is no last moving frame to follow, so the exit beat need not be kept.
  if (!_controller->active() || _controller->reduceMotion()) _releaseExitBeat();
}

void VoiceMascot::_choose() {
  PacedLoop* wanted = nullptr;
  if (_controller && _controller->active() && !_controller->reduceMotion()) {
    switch (_controller->pose()) {
      case MascotPose::listen:
        // While a level is heard no loop runs; at level 0 the listening mascot blinks like an idle
        // one.
        wanted = _controller->level() > 0 ? nullptr : &_loops.blink;
        break;
      case MascotPose::idle:
        wanted = &_loops.blink;
        break;
      case MascotPose::think:
        wanted = &_loops.think;
        break;
      case MascotPose::speak:
        wanted = &_loops.speak;
        break;
    }
  }
  // Staying on the same loop keeps its listener, the blink hold and a held exit beat untouched.
  if (wanted == _loop) return;
  _releaseExitBeat();
  _setLoop(wanted);
  // The shared blink loop may be in mid-blink when this mascot joins. Its value is noted, and
  // `_phases` reports 0 until the loop has moved on from it.
  _blinkHold = wanted == &_loops.blink ? std::optional<double>(_loops.blink.value()) : std::nullopt;
}

void VoiceMascot::_setLoop(PacedLoop* loop) {
  // The id belongs to the old loop, so it is removed before `_loop` changes.
  if (_loop != nullptr && _loopListener) _loop->removeListener(*_loopListener);
  _loopListener.reset();
  _loop = loop;
  if (_loop != nullptr) _loopListener = _loop->addListener([this] { _stepped(); });
}

void VoiceMascot::_stepped() {
  // A step that leaves the picture as the last draw made it asks for no draw.
  if (_painted && _controller && !_failed) {
    // `_phases` is more than a query: it can end the blink hold and take the exit beat, even when
    // no draw follows.
    double blink = 0, phase = 0;
    _phases(blink, phase);
    if (!_painterAt(blink, phase).shouldRepaint(*_painted)) return;
  }
  _canvas.queue_draw();
}

void VoiceMascot::_phases(double& blink, double& phase) {
  blink = 0;
  phase = 0;
  if (_loop == nullptr) return;
  const double v = _loop->value();
  if (_loop == &_loops.blink) {
    if (_blinkHold && v != *_blinkHold) _blinkHold.reset();
    if (!_blinkHold) {
      blink = v;
      _keepExitBeat(v);
    }
  } else if (_loop == &_loops.speak) {
    // Speaking runs 0 to 1 over the moving part and then rests at 0: v = 0.2 gives 0.5.
    phase = v < 0.4 ? v / 0.4 : 0;
    _keepExitBeat(v);
  } else if (_loop == &_loops.think) {
    // Thinking rises to 0.7 and stays there: v = 0.1 gives 0.2, and 2 * 0.35 meets the held value
    // without a jump.
    phase = v < 0.35 ? 2 * v : 0.7;
    _keepExitBeat(v);
  }
}

// Looks one beat ahead and subscribes to the exit loop when the current value moves but the next
// one is still. `fmod` wraps the end of a round: with a step of 0.02, 0.99 becomes 0.01, which
// lies in the blink loop's first still span.
void VoiceMascot::_keepExitBeat(double v) {
  if (_exitHeld != nullptr || _loop == nullptr || _loop->isStill(v)) return;
  const double step = static_cast<double>(PacedBeat::kBeat.count()) / static_cast<double>(_loop->period().count());
  const double next = std::fmod(v + step, 1.0);
  if (!_loop->isStill(next)) return;
  _exitHeld = _loop;
  _exitListener = _loops.exitBeat.addListener([this] { _exitStep(); });
}

void VoiceMascot::_exitStep() {
  _canvas.queue_draw();
  PacedLoop* held = _exitHeld;
  if (held == nullptr || !held->isStill(held->value())) return;
  // Not inside the exit loop's own notification.
  std::weak_ptr<char> alive = _alive;
  // By the time this runs another loop may have taken the exit beat; comparing with `held` leaves
  // that one alone.
  async::queueMicrotask([this, alive, held] {
    if (!alive.expired() && _exitHeld == held) _releaseExitBeat();
  });
}

void VoiceMascot::_releaseExitBeat() {
  if (_exitListener) _loops.exitBeat.removeListener(*_exitListener);
  _exitListener.reset();
  _exitHeld = nullptr;
}

// Listeners go before the controller, which they read. The settings handler stays connected but
// finds no controller and no loop to change.
void VoiceMascot::_fail() {
  _failurePending = false;
  if (_failed) return;
  _failed = true;
  _releaseExitBeat();
  _setLoop(nullptr);
  _changed.disconnect();
  if (_controller) _controller->dispose();
  _controller.reset();
  remove(_boundary);
  pack_start(_fallback, Gtk::PACK_SHRINK);
  // The constructor's `show_all` ran before the fallback was a child, so it is shown here.
  _fallback.show();
}

bool VoiceMascot::_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!_controller || _failed) return false;
  double blink = 0, phase = 0;
  _phases(blink, phase);
  _lastBlink = blink;
  _lastPhase = phase;
  const MascotPainter painter = _painterAt(blink, phase);
  painter.paint(cr, _size, _size);
  _painted = painter;
  return true;
}

// Both `_stepped` and `_draw` build their painter here, so the comparison is like with like. The
// caller has checked that `_controller` exists.
MascotPainter VoiceMascot::_painterAt(double blink, double phase) {
  const bool light = PlimoPalette::current().brightness == Brightness::light;
  const double ratio = std::max(1, _canvas.get_scale_factor());
  return MascotPainter(_controller->style(), light, _controller->frameFor(blink, phase), _cache, ratio);
}

}  // namespace plimo::voice_chat_views
