#pragma once

// RecorderProcess: the recorder of this platform. The sound server's recorder ("parecord") captures
// raw 16-bit PCM from the chosen source (or the default); this object reads it, measures its level
// every 50 ms of sound, leaves out what comes while paused and hands the rest to the encoder: "ffmpeg"
// writing Ogg Opus, or a WAV file written here when ffmpeg is missing. The clip file is created
// here, exclusively with mode 0600, and the encoder only writes into the open file. A sample stream
// runs the same capture and hands its bytes to the listener instead.
//
// The source is watched ("pactl subscribe", and the recorder's own report of a moved stream): when it
// is removed the sound server moves the stream to another source without telling the recorder, so
// that is reported as an error (InputSourceLost).
// Children start with default signal handling and an empty signal mask, whatever this process
// blocks or ignores, so SIGTERM ends them; one that does not end within the stop limit is killed.
// Main thread only.

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/voice/recorder_backend.h"

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plimo::voice {

class RecorderProcess final : public RecordPackageBackend {
 public:
  struct Options {
    int latencyMs = 20;
    // How long a child may take to end after it was asked to (then it is killed).
    async::Millis stopLimit{3000};
    // How long the sound server may take to open the stream.
    async::Millis openLimit{5000};
  };

  explicit RecorderProcess(async::Clock& clock) : RecorderProcess(clock, Options{}) {}
  RecorderProcess(async::Clock& clock, Options options);
  ~RecorderProcess() override;

  async::Task<bool> hasPermission(bool request) override;
  async::Task<bool> isEncoderSupported(AudioEncoder encoder) override;
  async::Task<void> start(RecordConfig config, std::filesystem::path path) override;
  async::Task<void> startStream(RecordConfig config) override;
  async::Task<void> pause() override;
  async::Task<void> resume() override;
  async::Task<std::optional<std::filesystem::path>> stop() override;
  async::Task<void> cancel() override;
  async::Task<void> dispose() override;
  void listen(RecorderEvents events) override { _events = std::move(events); }

  // The source the stream was opened on (the sound server's name), once started.
  const std::string& source() const { return _source; }

 private:
  struct Run;

  void _spawnEncoder(Run& run);
  // Starts the watch and the capture of `run` and waits until the stream is open; on `failure` (or
  // one on the way) ends the run and rethrows it.
  async::Task<void> _open(std::shared_ptr<Run> run, std::exception_ptr failure);
  async::Task<void> _pump(std::shared_ptr<Run> run);
  async::Task<void> _readDiagnostics(std::shared_ptr<Run> run);
  async::Task<void> _watchSources(std::shared_ptr<Run> run);
  async::Task<void> _awaitExit(std::shared_ptr<Run> run);
  async::Task<void> _end(std::shared_ptr<Run> run, bool keep);
  async::Task<void> _endChild(GSubprocess* child, bool ask);
  void _onLine(Run& run, const std::string& line);
  void _measure(Run& run, std::string_view pcm);
  // The run's source went: reported once, while the run is the current one.
  void _lost(Run& run);
  void _report(std::exception_ptr error);

  async::Clock& _clock;
  Options _options;
  RecorderEvents _events;
  std::shared_ptr<Run> _run;
  std::string _source;
  bool _paused = false;
  bool _disposed = false;
  // Declared last: the readers and waiters go first.
  async::TaskGroup _tasks{"voice recorder"};
};

}  // namespace plimo::voice
