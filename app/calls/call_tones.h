#pragma once

// The tones of a call as its phase moves: the ring loop while calling out, the incoming loop while a
// call rings here, one cue when a call connects (not again after a reconnect of the same call) and
// one when it ends (not when it was taken on another device). A loop plays its sound once per period
// (1.5 s ring, 2 s incoming), or right after a play that took longer. The player is made on the first
// tone and let go once the call is idle and its last cue has played out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/calls/call_records.h"

namespace plimo::calls {

enum class CallTone { ring, incoming, connected, ended };

// Plays one tone at a time: play completes when the tone is over (or failed), stop cuts it off.
class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  virtual async::Task<void> play(CallTone tone) = 0;
  virtual async::Task<void> stop() = 0;
  virtual async::Task<void> dispose() = 0;
};

class CallTones {
 public:
  static constexpr async::Millis kRingPeriod{1500};
  static constexpr async::Millis kIncomingPeriod{2000};

  CallTones(async::Clock& clock, std::function<std::shared_ptr<TonePlayer>()> makePlayer);
  ~CallTones();
  CallTones(const CallTones&) = delete;
  CallTones& operator=(const CallTones&) = delete;

  struct Change {
    CallPhase previous = CallPhase::idle;
    std::optional<std::string> previousId;
    CallPhase phase = CallPhase::idle;
    std::optional<std::string> id;
    bool takenElsewhere = false;  // the call was answered on another device of the account
  };
  // After each change of phase or call id.
  void onPhase(const Change& change);
  // Rings a call that rings here (the host waited for the platform first, when it rings natively).
  void ringIncoming();
  void stopLoop();
  // None: no tone at all (the platform plays the call's audio itself).
  void setAllowed(bool allowed) { _allowed = allowed; }  // not on Linux
  // Run when a call connects and when it ends.
  void setHaptic(std::function<void()> haptic) { _haptic = std::move(haptic); }

  std::optional<CallTone> looping() const { return _loop; }
  bool hasPlayer() const { return _player != nullptr; }

 private:
  void _startLoop(CallTone tone);
  void _round(int64_t generation);
  void _once(CallTone tone);
  async::Deferred<void> _play(CallTone tone);
  void _release();
  std::shared_ptr<TonePlayer> _playerNow();

  async::Clock& _clock;
  std::function<std::shared_ptr<TonePlayer>()> _makePlayer;
  std::function<void()> _haptic;
  std::shared_ptr<TonePlayer> _player;
  std::optional<async::Deferred<void>> _lastCue;
  std::optional<CallTone> _loop;
  int64_t _generation = 0;
  async::Timer _loopTimer;
  bool _allowed = true;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// How long the screen of an ended call stays before it closes: 1.5 s after a call that had been
// talking and ended plainly, 4 s otherwise; none while the rating or a microphone help holds it, or
// while the call has not ended.
std::optional<async::Millis> callCloseDelay(CallPhase phase, bool answered, std::optional<CallEndReason> reason,
                                            bool hasEndCode, bool takenElsewhere, bool ratingOpen, bool micHelp);

}  // namespace plimo::calls
