/*
 * Follows a voice chat and an app signal and derives pose, mood, level and style from them,
 * notifying its listeners when one changes. Source changes pass through _sourceChanged, which
 * re-reads the state and may start a blend; the paced loop then advances it through _nextStep. The
 * view draws with frameFor, which also stores its result as the start of the next blend. Loop and
 * signal callbacks hold a plain `this`, so dispose() has to disconnect them.
 */
#include "app/screens/voice_chat/mascot_controller.h"

#include <algorithm>
#include <cmath>

#include "app/async/microtask.h"
#include "app/voice_chat/voice_chat_driver.h"

namespace plimo::voice_chat_views {

// ---- DriverMascotSource --------------------------------------------------------------------------

sigc::signal<void()>& DriverMascotSource::signalChanged() { return _driver.signalChanged(); }
VoiceChatState DriverMascotSource::state() const { return _driver.view().state; }
bool DriverMascotSource::muted() const { return _driver.muted(); }
async::ObservableValue<double>& DriverMascotSource::level() { return _driver.levelSource(); }
std::string DriverMascotSource::readingText() const { return _driver.readingText(); }
std::optional<int64_t> DriverMascotSource::readingId() const { return _driver.readingId(); }

// ---- MascotController ----------------------------------------------------------------------------

int MascotController::quantize(double db) {
  // Halves away from zero, as std::round does.
  return static_cast<int>(std::round(std::clamp((db + 60) / 40, 0.0, 1.0) * 11));
}

// The look is asked through the member, as the parameter has been moved from by then. This relies
// on _styleOf being declared before _style.
MascotController::MascotController(MascotSource& source, StyleOf styleOf, sigc::signal<void()>& appChanged,
                                   PacedLoop& transitionLoop)
    : _source(&source),
      _styleOf(std::move(styleOf)),
      _app(&appChanged),
      _transitionLoop(transitionLoop),
      _style(_styleOf ? _styleOf() : MascotStyle::c),
      _pose(poseFor(source.state(), source.muted())) {
  // Mood and level both depend on the pose, which the initialiser list has already set.
  _readMood();
  _syncLevel();
  _sourceListening = _source->signalChanged().connect(sigc::mem_fun(*this, &MascotController::_sourceChanged));
  _appListening = _app->connect(sigc::mem_fun(*this, &MascotController::_styleChanged));
}

MascotController::~MascotController() { dispose(); }

void MascotController::dispose() {
  if (_disposed) return;
  _disposed = true;
  _cancelTransition();
  _sourceListening.disconnect();
  _appListening.disconnect();
  _levelListening.disconnect();
  signalChanged().clear();
}

void MascotController::attach(MascotSource* source, StyleOf styleOf, sigc::signal<void()>* appChanged) {
  if (_disposed) return;
  _styleOf = std::move(styleOf);
  // Reads the identity of the old source too, so that one must still be alive during this call.
  if (source != nullptr && source->identity() != _source->identity()) {
    _sourceListening.disconnect();
    // _syncLevel connects only when no connection exists; without this it would stay on the old
    // source's level.
    _levelListening.disconnect();
    _source = source;
    _sourceListening = _source->signalChanged().connect(sigc::mem_fun(*this, &MascotController::_sourceChanged));
    _sourceChanged();
  } else if (source != nullptr) {
    // Same voice chat behind another object: the connections stay, and later reads go through the
    // new pointer.
    _source = source;
  }
  if (appChanged != nullptr && appChanged != _app) {
    _appListening.disconnect();
    _app = appChanged;
    _appListening = _app->connect(sigc::mem_fun(*this, &MascotController::_styleChanged));
    _styleChanged();
  }
}

void MascotController::_sourceChanged() {
  const MascotPose pose = _pose;
  const MascotMood mood = _mood;
  const int level = _level;
  _pose = poseFor(_source->state(), _source->muted());
  _readMood();
  _syncLevel();
  if (_pose == pose) {
    // With the pose unchanged, a new mood cuts a running blend short, a new level step only
    // notifies, and no difference at all leaves the blend running without a notification.
    if (_mood != mood) {
      _cancelTransition();
    } else if (_level == level) {
      return;
    }
  } else {
    const std::optional<MascotFrame> last = _lastFrame;
    _cancelTransition();
    // Blends from the frame last drawn, even one halfway through an earlier blend, so the picture
    // does not jump. If nothing has been drawn yet, the new pose shows at once.
    if (_active && !_reduceMotion && last) {
      _from = last;
      _step = 0;
      _transitioning = true;
      _listenTransition();
    }
  }
  notifyChanged();
}

void MascotController::_readMood() {
  if (_pose != MascotPose::speak) {
    _mood = MascotMood::neutral;
    return;
  }
  std::pair<std::optional<int64_t>, std::string> key{_source->readingId(), _source->readingText()};
  // The mood is worked out once per reading id and text. The key survives other poses, so
  // returning to the same reading reuses the result.
  if (_moodKey != key) {
    _spokenMood = moodOf(key.second);
    _moodKey = std::move(key);
  }
  _mood = _spokenMood;
}

void MascotController::_syncLevel() {
  const bool follow = _pose == MascotPose::listen && _active && !_reduceMotion;
  if (follow && !_levelListening.connected()) {
    _levelListening = _source->level().signalChanged().connect([this] {
      const int now = quantize(_source->level().value());
      // Small changes within a step are dropped: −40 and −39.5 dB both give 6.
      if (now == _level) return;
      _level = now;
      notifyChanged();
    });
  } else if (!follow) {
    _levelListening.disconnect();
  }
  _level = follow ? quantize(_source->level().value()) : 0;
}

void MascotController::_styleChanged() {
  const MascotStyle now = _styleOf ? _styleOf() : MascotStyle::c;
  if (now == _style) return;
  _style = now;
  _cancelTransition();
  notifyChanged();
}

void MascotController::setActive(bool active) {
  if (active == _active) return;
  _active = active;
  _flagsChanged();
}

void MascotController::setReduceMotion(bool reduce) {
  if (reduce == _reduceMotion) return;
  _reduceMotion = reduce;
  _flagsChanged();
}

void MascotController::_flagsChanged() {
  const bool wasTransitioning = _transitioning;
  if (!_active || _reduceMotion) _cancelTransition();
  const int level = _level;
  _syncLevel();
  // A blend that was cut short needs a redraw even at the same level, since the picture must now
  // show the final pose.
  if (_level != level || wasTransitioning) notifyChanged();
}

void MascotController::_listenTransition() {
  if (_transitionListener) return;
  _transitionListener = _transitionLoop.addListener([this] { _nextStep(); });
}

void MascotController::_nextStep() {
  if (!_transitioning) return;
  // Beats give 1, 2, 3 and 4, that is 0.25, 0.5 and 0.75 of the way; at 4 the blend is over and
  // the target is drawn unmixed.
  _step = std::min<double>(_step + 1, kTransitionSteps);
  if (_step >= kTransitionSteps) {
    _from.reset();
    _transitioning = false;
    // Not inside the loop's own notification: its listener list must not change while it is walked.
    std::weak_ptr<char> alive = _alive;
    async::queueMicrotask([this, alive] {
      // By the time this runs the controller may be gone, a new blend may need the listener, or
      // _cancelTransition may have removed it. The expiry test comes first because the others
      // touch members.
      if (alive.expired() || _transitioning || !_transitionListener) return;
      _transitionLoop.removeListener(*_transitionListener);
      _transitionListener.reset();
    });
  }
  notifyChanged();
}

void MascotController::_cancelTransition() {
  if (_transitionListener) {
    _transitionLoop.removeListener(*_transitionListener);
    _transitionListener.reset();
  }
  _transitioning = false;
  _from.reset();
  _step = kTransitionSteps;
}

MascotFrame MascotController::frameFor(double blink, double phase) {
  // The level step becomes a fraction: 11 gives 1, and 0 applies outside listening.
  const MascotFrame target = mascotFrame(_pose, _mood, blink, _level / 11.0, phase);
  MascotFrame drawn = _transitioning && _from ? MascotFrame::lerp(*_from, target, _step / kTransitionSteps) : target;
  if (_pose != MascotPose::speak) drawn.mood = MascotMood::neutral;
  // Shows the eyes open at once when blending from a frame with closed eyes; during a blink the
  // target is not 1 and the blended value stays.
  if ((_pose == MascotPose::idle || _pose == MascotPose::listen) && target.eyeOpen == 1) drawn.eyeOpen = 1;
  // Becomes the start of the next blend, so call this for frames that are really drawn.
  _lastFrame = drawn;
  return drawn;
}

}  // namespace plimo::voice_chat_views
