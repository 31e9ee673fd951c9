#pragma once

// MascotController turns a running voice chat into what the mascot shows: the pose of its state, the
// mood of the words read aloud, the microphone level in twelve steps while listening, and the look of
// the chosen voice. A pose change blends from the last drawn frame over four beats of a shared 1 s
// loop (none while inactive or with reduced motion). It notifies only when something drawn changed.
// No GTK here; main thread only.

#include <sigc++/sigc++.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/async/change_notifier.h"
#include "app/async/observable_value.h"
#include "app/controls/paced_loop.h"
#include "app/screens/voice_chat/mascot_model.h"

namespace plimo {
namespace voice_chat {
class VoiceChatDriver;
}

namespace voice_chat_views {

// What the mascot reads of a running voice chat.
class MascotSource {
 public:
  virtual ~MascotSource() = default;
  virtual sigc::signal<void()>& signalChanged() = 0;
  virtual VoiceChatState state() const = 0;
  virtual bool muted() const = 0;
  // The microphone's input level in dB (−100 before the first measurement).
  virtual async::ObservableValue<double>& level() = 0;
  virtual std::string readingText() const = 0;
  virtual std::optional<int64_t> readingId() const = 0;
  // The voice chat behind it: two sources of the same one are the same source.
  virtual const void* identity() const = 0;
};

class DriverMascotSource : public MascotSource {
 public:
  explicit DriverMascotSource(voice_chat::VoiceChatDriver& driver) : _driver(driver) {}
  sigc::signal<void()>& signalChanged() override;
  VoiceChatState state() const override;
  bool muted() const override;
  async::ObservableValue<double>& level() override;
  std::string readingText() const override;
  std::optional<int64_t> readingId() const override;
  const void* identity() const override { return &_driver; }

 private:
  voice_chat::VoiceChatDriver& _driver;
};

class MascotController : public async::ChangeNotifier {
 public:
  using StyleOf = std::function<MascotStyle()>;
  static constexpr int kTransitionSteps = 4;

  // `source`, `appChanged` and `transitionLoop` must outlive the controller (or be replaced by
  // attach). Does not notify.
  MascotController(MascotSource& source, StyleOf styleOf, sigc::signal<void()>& appChanged,
                   PacedLoop& transitionLoop);
  ~MascotController();
  MascotController(const MascotController&) = delete;
  MascotController& operator=(const MascotController&) = delete;

  // Another source or app (none: unchanged); the look function is taken at once and first asked at
  // the app's next notification, or now when the app changed.
  void attach(MascotSource* source, StyleOf styleOf, sigc::signal<void()>* appChanged);

  bool active() const { return _active; }
  void setActive(bool active);
  bool reduceMotion() const { return _reduceMotion; }
  void setReduceMotion(bool reduce);

  MascotFrame frameFor(double blink, double phase);

  MascotStyle style() const { return _style; }
  MascotPose pose() const { return _pose; }
  MascotMood mood() const { return _mood; }
  int level() const { return _level; }
  bool transitioning() const { return _transitioning; }
  bool followsLevel() const { return _levelListening.connected(); }

  void dispose();

  // The level's step (0 to 11) for a level in dB.
  static int quantize(double db);

 private:
  void _sourceChanged();
  void _readMood();
  void _syncLevel();
  void _styleChanged();
  void _flagsChanged();
  void _nextStep();
  void _cancelTransition();
  void _listenTransition();

  MascotSource* _source;
  StyleOf _styleOf;
  sigc::signal<void()>* _app;
  PacedLoop& _transitionLoop;
  MascotStyle _style;
  MascotPose _pose;
  MascotMood _mood = MascotMood::neutral;
  std::optional<std::pair<std::optional<int64_t>, std::string>> _moodKey;
  MascotMood _spokenMood = MascotMood::neutral;
  int _level = 0;
  bool _active = true;
  bool _reduceMotion = false;
  bool _transitioning = false;
  std::optional<MascotFrame> _from;
  std::optional<MascotFrame> _lastFrame;
  double _step = kTransitionSteps;
  std::optional<PacedLoop::ListenerId> _transitionListener;
  sigc::connection _sourceListening, _appListening, _levelListening;
  bool _disposed = false;
  std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace voice_chat_views
}  // namespace plimo
