#pragma once

// A recorder backend that a test scripts: which encoders it has, whether permission is given, which
// microphones fail to open and with what, whether a start waits, and what the file holds when the
// take stops. It creates the clip file at start (as the real one does) and reports through the
// script, so a test can send levels, a stop or an error while a take runs.

#include "app/async/deferred.h"
#include "app/voice/recorder_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace plimo::voice::testing {

struct RecorderScript {
  bool permission = true;
  std::set<AudioEncoder> encoders = {AudioEncoder::opus};
  // Device ids that fail to open ("" = the default), and the failure's text.
  std::set<std::string> failing;
  std::string failure = "parecord: Stream error: No such entity";
  // When set, a start waits for it.
  std::optional<async::Deferred<void>> holdStart;
  // When set, a stop waits for it.
  std::optional<async::Deferred<void>> holdStop;
  // What the file holds after stop; empty = nothing was written.
  std::string written = "OggS recorded";

  std::vector<RecordConfig> starts;
  std::vector<RecordConfig> streams;
  std::vector<std::filesystem::path> paths;
  int stops = 0, cancels = 0, disposes = 0, pauses = 0, resumes = 0;
  // The listeners of the running take.
  RecorderEvents events;

  // Each through a copy, as the real recorder does: the listener may replace the listeners.
  void level(double dbfs) {
    if (auto amplitude = events.amplitude) amplitude(dbfs);
  }
  void fail(std::exception_ptr error) {
    if (auto report = events.error) report(std::move(error));
  }
  void stopped() {
    if (auto state = events.state) state(RecorderState::stopped);
  }
  void samples(std::string_view pcm) {
    if (auto deliver = events.samples) deliver(pcm);
  }
};

class FakeRecorderBackend final : public RecordPackageBackend {
 public:
  explicit FakeRecorderBackend(std::shared_ptr<RecorderScript> script) : _s(std::move(script)) {}

  async::Task<bool> hasPermission(bool) override { co_return _s->permission; }
  async::Task<bool> isEncoderSupported(AudioEncoder encoder) override { co_return _s->encoders.count(encoder) > 0; }
  async::Task<void> start(RecordConfig config, std::filesystem::path path) override {
    _s->starts.push_back(config);
    _s->paths.push_back(path);
    if (_s->holdStart) {
      async::Deferred<void> hold = *_s->holdStart;
      co_await hold.wait();
    }
    if (_s->failing.count(config.device.value_or(""))) throw std::runtime_error(_s->failure);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("clip file exists");
    ::close(fd);
    _path = path;
  }
  async::Task<void> startStream(RecordConfig config) override {
    _s->streams.push_back(config);
    if (_s->failing.count(config.device.value_or(""))) throw std::runtime_error(_s->failure);
    co_return;
  }
  async::Task<void> pause() override {
    ++_s->pauses;
    co_return;
  }
  async::Task<void> resume() override {
    ++_s->resumes;
    co_return;
  }
  async::Task<std::optional<std::filesystem::path>> stop() override {
    ++_s->stops;
    if (_s->holdStop) {
      async::Deferred<void> hold = *_s->holdStop;
      co_await hold.wait();
    }
    if (_path && !_s->written.empty()) std::ofstream(*_path, std::ios::binary) << _s->written;
    co_return _path;
  }
  async::Task<void> cancel() override {
    ++_s->cancels;
    if (_path) std::filesystem::remove(*_path);
    _path.reset();
    co_return;
  }
  async::Task<void> dispose() override {
    ++_s->disposes;
    co_return;
  }
  void listen(RecorderEvents events) override { _s->events = std::move(events); }

 private:
  std::shared_ptr<RecorderScript> _s;
  std::optional<std::filesystem::path> _path;
};

// Plain files in `folder` (0 when it does not exist).
inline size_t filesIn(const std::filesystem::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    if (item.is_regular_file()) ++n;
  }
  return n;
}

}  // namespace plimo::voice::testing
