#pragma once

// VoicePlayer: the one player of voice messages, audio files, read-aloud of messages and short
// previews. One item plays at a time; starting an item ends the previous one. It remembers where
// the user stopped in each voice message or audio file (200 places, saved in the device store), keeps
// a rate for voice messages, tells whether sound really comes out (audible), counts itself in the
// application's sound outputs while it sounds, and goes on with the next unheard voice message of a
// chat when an unheard one ends. Read-aloud items play their segments as one playlist and get one
// more try per failing segment.
//
// The player knows nothing of chats or servers: its owner (the application state) hands it the
// callbacks below. It drives one MpvAudio, made on first use. Main thread only: every step after a
// wait ends silently when a later operation took over (the generation) or the player was disposed.

#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/localstores/local_store.h"
#include "app/voice/app_audio_output.h"
#include "app/voice/mpv_audio.h"
#include "app/voice/playable.h"
#include "app/voice/speech_plan.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plimo::voice {

class VoicePlayer : public async::ChangeNotifier {
 public:
  static constexpr const char* kPlacesKey = "plimochat.voice_places";
  static constexpr const char* kRateKey = "plimochat.voice_rate";
  static constexpr size_t kMaxPlaces = 200;
  static constexpr async::Millis kSaveDelay{5000};

  struct Callbacks {
    // The source of a voice or audio item (an unsent clip's file, else the server file).
    std::function<async::Task<PlaySource>(Playable)> sourceFor;
    // The next unheard voice message after the item in its chat, or none.
    std::function<std::optional<Playable>(const Playable&)> nextUnheard;
    std::function<void(const Playable&)> onHeard;
    std::function<void(const Playable&)> onFailed;
    // The reading plan of a read-aloud item.
    std::function<async::Task<SpeechPlan>(Playable)> speechPlan;
    std::function<void(const Playable&, std::exception_ptr)> onSpeechError;
    std::function<void(double)> onSpeechRate;
    // One more of the application's sound outputs; the action ends it.
    std::function<std::function<void()>()> beginOutput;
    // The composer's recording holds the microphone.
    std::function<bool()> micHeld;
    // Makes the engine on first use; throws when it cannot.
    std::function<std::unique_ptr<MpvAudio>()> makeEngine;
  };

  // Starts restoring the rate and (unless `restorePlaces` is false) the remembered places at once.
  VoicePlayer(async::Clock& clock, LocalStore& store, Callbacks callbacks, bool restorePlaces = true);
  ~VoicePlayer();
  VoicePlayer(const VoicePlayer&) = delete;
  VoicePlayer& operator=(const VoicePlayer&) = delete;

  async::Task<void> play(Playable item);
  async::Task<void> stop();
  async::Task<void> pause();
  async::Task<void> resume();
  // Plays `item` unless it is the current one; the current one pauses while it plays, else resumes.
  async::Task<void> toggle(Playable item);
  // Moves the current item to `positionUs` (clamped at 0); nothing when no item is current.
  async::Task<void> seek(int64_t positionUs);
  // Milliseconds; 0 when none is remembered.
  int64_t placeOf(const Playable& item) const;
  void setRate(double rate);
  void cycleRate();
  void setSpeechRate(double rate);
  async::Task<void> forget();
  async::Task<void> dispose();
  // Completes when the start-up restore has ended.
  async::Task<void> ready() { return _ready.wait(); }
  // Expires with the player: a step that waited (for a source, a plan, the engine) looks here before
  // it touches the player or its owner again, since its caller may keep it running after they went.
  std::weak_ptr<char> lifetime() const { return _alive; }
  bool micBusy() const { return _callbacks.micHeld && _callbacks.micHeld(); }

  // The item opened or being opened; the one most recently asked for. Null when none.
  const Playable* current() const { return _current ? &*_current : nullptr; }
  const Playable* requested() const { return _requested ? &*_requested : nullptr; }
  bool starting() const { return _starting; }
  async::ObservableValue<int64_t>& position() { return _position; }  // microseconds
  async::ObservableValue<int64_t>& duration() { return _duration; }  // microseconds
  async::ObservableValue<bool>& playing() { return _playing; }
  async::ObservableValue<double>& rate() { return _rate; }
  async::ObservableValue<double>& shownRate() { return _shownRate; }
  async::ObservableValue<int>& segment() { return _segment; }
  // True while the engine plays to the null output (no sound server could be opened).
  async::ObservableValue<bool>& silentOutput() { return _silentOutput; }
  // True when sound really comes out, false when it stops; never the same value twice in a row.
  sigc::signal<void(bool)>& audible() { return _audible; }
  // The engine, once made (for the owner's device choice and checks).
  MpvAudio* engine() { return _engine.get(); }
  // The remembered places, oldest first.
  const std::vector<std::pair<std::string, int64_t>>& places() const { return _places; }

 private:
  bool _still(int generation) const { return generation == _generation && !_disposed; }

  bool _live() const { return _liveGeneration != 0 && _liveGeneration == _generation && _current; }
  bool _reading() const { return _current && _current->kind == PlayableKind::speech; }
  async::Task<void> _restore(bool restorePlaces);
  async::Task<void> _startReading(Playable item, int generation);
  async::Task<void> _openReading(Playable item, SpeechPlan plan, int segment, int generation);
  async::Task<void> _retryReading(Playable item, int segment, int generation);
  async::Task<void> _halt();
  async::Task<void> _haltQuietly();
  void _ensureEngine();
  void _startOutput();
  void _keepPlace();
  void _remember(const Playable& item, int64_t positionUs);
  void _savePlaces();
  void _clear();
  void _fail(std::optional<Playable> item);
  void _failReading(const Playable& item, std::exception_ptr error);
  void _trouble();
  void _endItem();
  void _sendAudible(bool value);
  void _onPosition(int64_t us);
  void _onCompleted();
  void _onError(const std::string& text);

  async::Clock& _clock;
  LocalStore& _store;
  Callbacks _callbacks;

  std::optional<Playable> _current, _requested;
  bool _starting = false;
  async::ObservableValue<int64_t> _position{0};
  async::ObservableValue<int64_t> _duration{0};
  async::ObservableValue<bool> _playing{false};
  async::ObservableValue<double> _rate{1.0};
  async::ObservableValue<double> _shownRate{1.0};
  async::ObservableValue<int> _segment{0};
  async::ObservableValue<bool> _silentOutput{false};
  sigc::signal<void(bool)> _audible;
  bool _lastAudible = false;

  int _generation = 0;
  int _liveGeneration = 0;
  std::optional<int64_t> _seekFloor;
  bool _paused = false;
  bool _heardReported = false;
  bool _startedUnheard = false;
  bool _disposed = false;
  std::function<void()> _outputToken;
  std::vector<sigc::connection> _engineLinks;

  std::optional<SpeechPlan> _plan;
  int _lastFailedSegment = -1;

  std::vector<std::pair<std::string, int64_t>> _places;  // oldest first
  std::map<std::string, int64_t> _pendingPlaces;         // unsent messages; never saved
  int _placesGeneration = 0;
  bool _dirty = false;
  async::Timer _saveTimer;

  async::Deferred<void> _ready;
  // Declared last: the engine and every step still running go first.
  std::unique_ptr<MpvAudio> _engine;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  async::TaskGroup _tasks{"voice player"};
};

}  // namespace plimo::voice
