#pragma once

// RecordPackageBackend: one platform audio recorder as a recording take sees it. It records into a
// file that the caller names, or streams the raw samples it hears to the listener; it reports the
// level of what it records and its own state. A file take uses a recorder once; a sample stream may
// be started again on the same recorder after it was stopped. The real one runs the sound server's
// recorder as a child process (recorder_process); tests script a fake one.

#include "app/async/clock.h"
#include "app/async/task.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::voice {

// Tried in this order for a file take; the first one the recorder supports is used. `pcm16` is the
// raw stream of signed 16-bit little-endian interleaved samples, for sample streams only.
enum class AudioEncoder { opus, aacLc, wav, pcm16 };

struct EncoderInfo {
  AudioEncoder encoder;
  const char* mime;
  const char* ext;
};
const EncoderInfo& encoderInfo(AudioEncoder encoder);

struct RecordConfig {
  AudioEncoder encoder = AudioEncoder::opus;
  int bitRate = 48000;
  int sampleRate = 48000;
  int channels = 1;
  // The sound server's source to open; none = the system default.
  std::optional<std::string> device;
  bool autoGain = true;
  bool echoCancel = true;
  bool noiseSuppress = true;
};

enum class RecorderState { recording, paused, stopped };

// What a running recorder reports, on the main context. Any of them may be empty.
struct RecorderEvents {
  // The level of the last ~50 ms of sound in dBFS; only while recording and not paused.
  std::function<void(double)> amplitude;
  std::function<void(RecorderState)> state;
  // The recorder failed while running, or the source it records from went away.
  std::function<void(std::exception_ptr)> error;
  // A sample stream's raw bytes as they arrive, in the stream's format, rate and channel count; the
  // view is valid during the call only. None arrives once stop, cancel or dispose was called. The
  // recorder must not be destroyed from inside this call.
  std::function<void(std::string_view)> samples;
};

// The permission check answered no.
class MicDenied : public std::runtime_error {
 public:
  MicDenied() : std::runtime_error("microphone permission denied") {}
};

// A helper program could not be run or failed. Its text names the program, so that a missing tool
// can be told apart from a missing device.
class RecorderProcessError : public std::runtime_error {
 public:
  RecorderProcessError(const std::string& program, const std::string& detail)
      : std::runtime_error("ProcessException: " + program + ": " + detail) {}
};

// The source being recorded from was removed from the sound server (which would otherwise move the
// stream to another source without a word).
class InputSourceLost : public std::runtime_error {
 public:
  explicit InputSourceLost(const std::string& source) : std::runtime_error("input source removed: " + source) {}
};

// None when `task` ended within `limit` on `clock`; else its failure, or AbortedError("time limit")
// once the limit passed (the task is then cancelled).
async::Task<std::exception_ptr> boundedWait(async::Clock& clock, async::Millis limit, async::Task<void> task);

// A short name of the error's type for log lines ("MicDenied", "ProcessException", ...).
std::string recorderErrorType(const std::exception_ptr& error);

class RecordPackageBackend {
 public:
  virtual ~RecordPackageBackend() = default;

  virtual async::Task<bool> hasPermission(bool request) = 0;
  virtual async::Task<bool> isEncoderSupported(AudioEncoder encoder) = 0;
  // Completes once recording runs into `path` (created by the backend, never over an existing file);
  // fails when the recorder cannot open (missing tool, missing or busy device).
  virtual async::Task<void> start(RecordConfig config, std::filesystem::path path) = 0;
  // Completes once the input is open and its samples go to the listener's `samples` (`config.encoder`
  // is `pcm16`); fails when the input cannot be opened (missing tool, missing or busy device). The
  // stream runs until stop, cancel or dispose; a `stopped` state or an error while it runs means it
  // ended by itself.
  virtual async::Task<void> startStream(RecordConfig config) = 0;
  virtual async::Task<void> pause() = 0;
  virtual async::Task<void> resume() = 0;
  // Finalises the file: its path, or none when nothing was started or a sample stream ran.
  virtual async::Task<std::optional<std::filesystem::path>> stop() = 0;
  // Stops and deletes the file.
  virtual async::Task<void> cancel() = 0;
  // Releases the recorder; a running recording is cancelled.
  virtual async::Task<void> dispose() = 0;
  // Replaces the listeners (empty events end the subscription).
  virtual void listen(RecorderEvents events) = 0;
};

}  // namespace plimo::voice
