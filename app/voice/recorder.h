#pragma once

// VoiceRecorder: one recording take over its own RecordPackageBackend. It picks the encoder, names the
// clip file, opens the chosen microphone (or the system default when that one will not open), keeps
// the recorded time on the clock with paused stretches left out, collects the levels for the
// waveform, and turns the finished file into a RecordedClip. A recorder is used for one take only.
// Main thread only.

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/voice/audio_devices.h"
#include "app/voice/recorder_backend.h"
#include "app/voice/voice_clip_files.h"

#include <sigc++/signal.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plimo::voice {

// A finished take.
struct RecordedClip {
  std::filesystem::path path;
  int64_t durationMs = 0;
  std::vector<int> waveform;  // 100 levels, 0..31
  std::string mime;
  std::string ext;
  // The listen-back view's playable source, when one was made for the clip.
  std::function<void()> preview;
  void releasePreview() {
    if (auto release = std::exchange(preview, nullptr)) release();
  }
};

// 100 levels (0..31) from levels in dBFS: each bucket takes its loudest reading, -50 dBFS and below
// give 0, 0 dBFS gives 31; short takes repeat readings over several buckets.
std::vector<int> waveformOf(const std::vector<double>& levels);

using RecorderBackendFactory = std::function<std::unique_ptr<RecordPackageBackend>()>;

// The first encoder among Opus, AAC-LC and WAV that the backend supports (a failing check counts as
// no); WAV when none answers yes.
async::Task<AudioEncoder> pickEncoder(RecordPackageBackend& backend);

class VoiceRecorder {
 public:
  static constexpr int64_t kMinClipMs = 500;

  // `inputDevice` gives the microphone to open when the take starts; empty or none = the default.
  VoiceRecorder(async::Clock& clock, VoiceClipFiles& files, std::unique_ptr<RecordPackageBackend> backend,
                std::function<std::optional<MicDevice>()> inputDevice = {});
  ~VoiceRecorder();
  VoiceRecorder(const VoiceRecorder&) = delete;
  VoiceRecorder& operator=(const VoiceRecorder&) = delete;

  // Called with the id of a chosen microphone that would not open (the take then opens the default).
  std::function<void(const std::string&)> onInputLost;
  // Called once when the microphone is lost while recording.
  std::function<void(std::exception_ptr)> onLost;

  // Throws MicDenied without permission, and the backend's failure when no microphone would open.
  async::Task<void> start();
  async::Task<void> pause();
  async::Task<void> resume();
  // The clip, or none when nothing usable was written (the file is then deleted).
  async::Task<std::optional<RecordedClip>> stop();
  async::Task<void> cancel();
  async::Task<void> dispose();

  // Recorded milliseconds; paused stretches do not count.
  int64_t elapsedMs() const;
  bool paused() const { return _paused; }
  bool finished() const { return _finished; }
  const std::optional<std::filesystem::path>& path() const { return _path; }
  const std::string& mime() const { return _mime; }
  const std::string& ext() const { return _ext; }
  // The id of the chosen microphone this take opened; none when the default was opened.
  const std::optional<std::string>& openedInput() const { return _openedInput; }
  const std::vector<double>& levels() const { return _levels; }
  // Each level as it arrives (the live waveform).
  sigc::signal<void(double)>& levelStream() { return _levelStream; }

 private:
  void _finish();
  void _lost(std::exception_ptr error);
  void _deleteFile();
  async::Task<void> _cancelQuietly();

  async::Clock& _clock;
  VoiceClipFiles& _files;
  std::unique_ptr<RecordPackageBackend> _backend;
  std::function<std::optional<MicDevice>()> _inputDevice;
  std::optional<std::string> _openedInput;
  std::vector<double> _levels;
  sigc::signal<void(double)> _levelStream;
  std::optional<std::filesystem::path> _path;
  std::string _mime = "audio/ogg";
  std::string _ext = "ogg";
  int64_t _accumulatedMs = 0;
  std::optional<int64_t> _startedAt;
  bool _paused = false;
  bool _finished = false;
  bool _disposed = false;
  // Declared last: file deletions still retrying go first.
  async::TaskGroup _tasks{"voice recorder"};
};

}  // namespace plimo::voice
