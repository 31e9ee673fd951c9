#pragma once

// MpvAudio: the application's audio engine, one libmpv player without video. It opens one item or a
// playlist (paused), plays, pauses, seeks, stops, changes the rate, and reports position, length,
// playing, the playlist entry, the start and stop of real sound, completion and open failures.
//
// libmpv itself is reached only through the player factory (by default the media playback module,
// loaded on the first engine). Sources are checked before libmpv sees them: network sources are
// http or https only, local files only from the folders the owner allows (recorded clips) and the
// asset bundle. libmpv never gets a header: a network source with headers (the session token, a
// ticket) is read through a PlayerRelay on the owner's HTTP client.
//
// Main thread only. Open generations drop late events of a replaced item.

#include "app/async/deferred.h"
#include "app/async/gobject_ptr.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/voice/audio_playback_boundary.h"
#include "app/voice/mpv_player.h"
#include "app/voice/play_source.h"
#include "app/voice/player_relay.h"

#include <sigc++/signal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::voice {

class AudioDevices;

// True for libmpv's texts about an output device or driver that could not be opened.
bool isAudioOutputError(std::string_view text);

class MpvAudio : private MpvPlayerListener {
 public:
  struct Options {
    MpvPlayerFactory makePlayer;  // empty: the media playback module's
    MpvOptions playerOptions;     // extra libmpv options (the output driver in tests)
    std::filesystem::path assetRoot;                 // where "asset:///" points
    std::vector<std::filesystem::path> localRoots;   // folders local files may be played from
    // Fetches network sources that carry headers, through the engine's relay. Without a client such
    // a source is opened without its headers: the player never holds them.
    async::GObjectPtr<SoupSession> client;
    // The device choice this player follows (set at once and on every change); may be null. It must
    // outlive the engine or be disposed first.
    AudioDevices* devices = nullptr;
  };

  // Throws std::runtime_error when the player cannot be made (module or libmpv missing).
  explicit MpvAudio(Options options);
  ~MpvAudio() override;
  MpvAudio(const MpvAudio&) = delete;
  MpvAudio& operator=(const MpvAudio&) = delete;

  // Opens one source, paused, optionally at a start position. Throws when the source is refused or
  // cannot be opened, and "Audio open cancelled" when a stop, dispose or later open came first.
  async::Task<void> open(PlaySource source, int64_t startUs = 0);
  // Opens the sources as one playlist that will play from entry `index`.
  async::Task<void> openAll(std::vector<PlaySource> sources, int index);
  async::Task<void> play();
  async::Task<void> pause();
  async::Task<void> seek(int64_t positionUs);
  async::Task<void> stop();
  async::Task<void> setRate(double rate);
  async::Task<void> dispose();

  // The output device for this player; nullopt is the system default. A chosen device that
  // disappears from libmpv's list is reset to the default, so the next file does not fail on it.
  void setOutput(std::optional<std::string> device);
  const std::optional<std::string>& output() const { return _output; }

  async::ObservableValue<int64_t>& position() { return _position; }  // microseconds
  async::ObservableValue<int64_t>& duration() { return _duration; }  // microseconds, 0 unknown
  async::ObservableValue<bool>& playing() { return _playing; }
  async::ObservableValue<int>& index() { return _index; }
  // True while the player writes to the null output (no sound server could be opened).
  async::ObservableValue<bool>& silentOutput() { return _silent; }

  sigc::signal<void()>& completed() { return _completed; }
  sigc::signal<void(const std::string&)>& errors() { return _errors; }
  sigc::signal<void()>& started() { return _started; }
  sigc::signal<void()>& stopped() { return _stopped; }
  // An output device failed (libmpv's text); the device choice decides what to do.
  sigc::signal<void(const std::string&)>& outputFailed() { return _outputFailed; }
  // The chosen output vanished from the device list and the player went back to the default.
  sigc::signal<void(const std::string&)>& outputLost() { return _outputLost; }

  // The playlist entry that the latest text on `errors` names; the playing entry when it names none.
  // With prefetching, an entry can fail while the one before it still plays.
  int failedEntry() const { return _failedEntry; }

  // Properties set by the engine, for checks: libmpv's own probe size is kept and restored.
  MpvPlayer& player() { return *_player; }

 private:
  void onPosition(double seconds) override;
  void onDuration(double seconds) override;
  void onIndex(int index) override;
  void onPlaying(bool playing) override;
  void onBuffering(bool buffering) override;
  void onLoaded(int index) override;
  void onEnded(int index, MpvEnd how, const std::string& error) override;
  void onLog(const std::string& text) override;
  void onOutputDriver(const std::string& driver) override;
  void onOutputDevices(const std::vector<MpvOutputDevice>& devices) override;

  // The entry for `source`; the relay's address of a source with headers goes into `leases`.
  MpvEntry entryFor(PlaySource source, int64_t startUs, std::vector<PlayerRelay::Lease>& leases);
  async::Task<void> load(std::vector<MpvEntry> entries, int start, int generation,
                         std::vector<PlayerRelay::Lease> leases);
  void applyStreamMode(bool streamed);
  void applyProbeSize(bool streamed);
  void applyStreamCache(bool streamed);
  void complete();
  void cancelLoading();
  void checkLive(int generation) const;

  Options _options;
  std::unique_ptr<MpvPlayer> _player;
  AudioPlaybackBoundary _boundary;

  async::ObservableValue<int64_t> _position{0};
  async::ObservableValue<int64_t> _duration{0};
  async::ObservableValue<bool> _playing{false};
  async::ObservableValue<int> _index{0};
  async::ObservableValue<bool> _silent{false};
  sigc::signal<void()> _completed, _started, _stopped;
  sigc::signal<void(const std::string&)> _errors, _outputFailed, _outputLost;

  int _openGeneration = 0;
  bool _opened = false;
  bool _done = false;
  int _count = 1;
  bool _disposed = false;
  std::optional<async::Deferred<void>> _loading;
  int _loadingIndex = 0;
  std::optional<std::string> _output;
  std::function<void()> _detach;
  std::vector<std::string> _entryUrls;  // of the latest load, as libmpv names them
  std::unique_ptr<PlayerRelay> _relay;  // made on the first source with headers
  std::vector<PlayerRelay::Lease> _leases;  // the relay's addresses of the latest load
  int _failedEntry = 0;

  // libmpv's own values, read once, put back for items that are not streamed.
  bool _probeUnsupported = false;
  bool _probeStreamed = false;
  std::string _probeOwn;
  bool _cacheUnsupported = false;
  bool _cacheStreamed = false;
  bool _cachePending = false;
  std::string _cacheInitialOwn, _cacheWaitOwn;
  bool _prefetchSet = false;
};

}  // namespace plimo::voice
