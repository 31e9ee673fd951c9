#include "app/calls/webrtc/sound_server.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace plimo::calls::media {
namespace {

constexpr int kRate = 48000;
constexpr size_t kFrameSamples = kRate / 100;  // 10 ms, mono

pa_simple* openPulse(pa_stream_direction_t direction, const char* name, const std::string& device, int* error) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = kRate;
  spec.channels = 1;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  // Short buffers: a call wants its audio within tens of milliseconds.
  attr.tlength = static_cast<uint32_t>(kFrameSamples * 2 * 6);
  attr.fragsize = static_cast<uint32_t>(kFrameSamples * 2);
  return pa_simple_new(nullptr, "PLIMO Chat", direction, device.empty() ? nullptr : device.c_str(), name, &spec,
                       nullptr, &attr, error);
}

// A chosen device that went away (or cannot be opened now): the call still gets the default one.
pa_simple* openOnDevice(pa_stream_direction_t direction, const char* name, const std::string& device, int* error) {
  pa_simple* pulse = openPulse(direction, name, device, error);
  if (pulse == nullptr && !device.empty()) pulse = openPulse(direction, name, {}, error);
  return pulse;
}

// The module has no share of the application's log; the same line form, in one write so that lines
// of several threads never interleave.
void logLine(const std::string& text) {
  const std::string line = "plimochat: calls: " + text + "\n";
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// What one listing gathers while the server answers.
struct Listing {
  std::string defaultSource;
  std::string defaultSink;
  std::vector<SoundDevice> sources;
  std::vector<SoundDevice> sinks;
};

SoundDevice deviceOf(const char* name, const char* description) {
  SoundDevice d;
  d.name = name ? name : "";
  d.description = description && *description ? description : d.name;
  return d;
}

void defaultFirst(std::vector<SoundDevice>& list, const std::string& name) {
  std::stable_partition(list.begin(), list.end(), [&](const SoundDevice& d) { return d.name == name; });
}

}  // namespace

std::string listSoundDevices(std::vector<SoundDevice>& sources, std::vector<SoundDevice>& sinks) {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return "no sound server loop";
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "PLIMO Chat");
  std::string error;
  Listing listing;
  auto finish = [&] {
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_mainloop_free(loop);
  };
  if (context == nullptr || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = std::string("no sound server: ") + (context ? pa_strerror(pa_context_errno(context)) : "no context");
    finish();
    return error;
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop, 1, nullptr) < 0) {
      error = std::string("no sound server: ") + pa_strerror(pa_context_errno(context));
      finish();
      return error;
    }
  }
  pa_operation* operations[] = {
      pa_context_get_server_info(
          context,
          [](pa_context*, const pa_server_info* info, void* data) {
            auto* l = static_cast<Listing*>(data);
            if (info && info->default_source_name) l->defaultSource = info->default_source_name;
            if (info && info->default_sink_name) l->defaultSink = info->default_sink_name;
          },
          &listing),
      pa_context_get_source_info_list(
          context,
          [](pa_context*, const pa_source_info* info, int eol, void* data) {
            if (eol || info == nullptr) return;
            SoundDevice d = deviceOf(info->name, info->description);
            d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            static_cast<Listing*>(data)->sources.push_back(std::move(d));
          },
          &listing),
      pa_context_get_sink_info_list(
          context,
          [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            if (eol || info == nullptr) return;
            static_cast<Listing*>(data)->sinks.push_back(deviceOf(info->name, info->description));
          },
          &listing),
  };
  for (pa_operation* operation : operations) {
    if (operation == nullptr) {
      error = std::string("the sound server did not list its devices: ") + pa_strerror(pa_context_errno(context));
      break;
    }
    while (error.empty() && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        error = std::string("the sound server went away: ") + pa_strerror(pa_context_errno(context));
      }
    }
  }
  for (pa_operation* operation : operations) {
    if (operation) pa_operation_unref(operation);
  }
  finish();
  if (!error.empty()) return error;
  defaultFirst(listing.sources, listing.defaultSource);
  defaultFirst(listing.sinks, listing.defaultSink);
  sources = std::move(listing.sources);
  sinks = std::move(listing.sinks);
  return {};
}

PulseStream::~PulseStream() { want(false); }

PulseStream::Pulse PulseStream::_adopt(pa_simple* pulse) {
  if (pulse == nullptr) return {};
  return Pulse(pulse, pa_simple_free);
}

void PulseStream::_openOrRetryLocked() {
  // The server may take seconds to answer (busy, restarting, hung): with a worker, no opening waits
  // on the audio thread, which plays and records silence until the stream is there.
  if (_worker == nullptr) {
    if (_tried) return;
    _tried = true;
    int error = 0;
    _pulse = _adopt(openOnDevice(_direction, _name, _device, &error));
    if (!_pulse) {
      _failedLocked(error);
    } else {
      _failing = false;
    }
    return;
  }
  if (_retrying) return;
  // The first opening is posted at once; after a failure, at most once every kRetryFrames frames.
  if (_tried && ++_framesSinceTry < kRetryFrames) return;
  _tried = true;
  _retrying = true;
  _worker->post([weak = weak_from_this(), epoch = _epoch] {
    if (auto self = weak.lock()) self->_retry(epoch);
  });
}

void PulseStream::_retry(unsigned epoch) {
  std::string device;
  {
    std::lock_guard lock(_mutex);
    if (epoch != _epoch || !_wanted || _pulse) {
      _retrying = false;
      _framesSinceTry = 0;
      return;
    }
    device = _device;
  }
  int error = 0;
  Pulse fresh = _adopt(openOnDevice(_direction, _name, device, &error));
  std::lock_guard lock(_mutex);
  _retrying = false;
  _framesSinceTry = 0;
  if (!fresh) {
    if (epoch == _epoch) _failedLocked(error);
    return;
  }
  // Still wanted on the same device with no stream: the next frame uses it. Else the stream goes
  // with `fresh`, after the lock.
  if (epoch == _epoch && _wanted && !_pulse) {
    _pulse = std::move(fresh);
    _failing = false;
  }
}

void PulseStream::_lostLocked(int error) {
  // Not opened again on this thread: the server that dropped it may be restarting.
  _tried = true;
  _framesSinceTry = 0;
  _failedLocked(error, "lost");
  _pulse.reset();
}

void PulseStream::_failedLocked(int error, const char* what) {
  if (std::exchange(_failing, true)) return;
  logLine(std::string(_direction == PA_STREAM_RECORD ? "recording" : "playback") + " stream " + what +
          " on the sound server (" + pa_strerror(error) + ") — tried again every " +
          std::to_string(kRetryFrames * 10) + " ms");
}

void PulseStream::want(bool wanted) {
  Pulse old;
  std::lock_guard lock(_mutex);
  _wanted = wanted;
  _tried = false;
  _failing = false;
  ++_epoch;
  if (!wanted) old = std::exchange(_pulse, nullptr);
}

void PulseStream::detach() {
  std::lock_guard lock(_mutex);
  _worker = nullptr;
}

void PulseStream::reopen() {
  Pulse old;
  std::lock_guard lock(_mutex);
  old = std::exchange(_pulse, nullptr);
  _tried = false;
  ++_epoch;
}

std::string PulseStream::switchTo(const std::string& device) {
  // Only a listed device: the server would take a sink's name for its monitor when recording.
  std::vector<SoundDevice> sources, sinks;
  std::string error = listSoundDevices(sources, sinks);
  if (!error.empty()) return error;
  const bool recording = _direction == PA_STREAM_RECORD;
  const auto& list = recording ? sources : sinks;
  const bool listed = std::any_of(list.begin(), list.end(), [&](const SoundDevice& d) {
    return d.name == device && !(recording && d.monitor);
  });
  if (!listed) return "the sound server has no " + std::string(recording ? "microphone " : "speaker ") + device;
  {
    // No stream yet (outside calls, or before the call's audio starts): the first frame opens one
    // there. One opened now would gather what the microphone hears until the call reads it.
    std::lock_guard lock(_mutex);
    if (!_wanted || !_pulse) {
      _device = device;
      _tried = false;
      ++_epoch;  // an opening under way was for the device before
      return {};
    }
  }
  // Opened first: the swap is all the frames wait for.
  int code = 0;
  Pulse fresh = _adopt(openPulse(_direction, _name, device, &code));
  if (!fresh) return "the sound server did not open " + device + ": " + pa_strerror(code);
  Pulse old;
  std::lock_guard lock(_mutex);
  _device = device;
  if (_wanted) {
    old = std::exchange(_pulse, std::move(fresh));
    _tried = true;
  }
  // Else the call ended meanwhile: `fresh` goes after the lock.
  return {};
}

std::string PulseStream::device() const {
  std::lock_guard lock(_mutex);
  return _device;
}

StreamPump::StreamPump(std::shared_ptr<PulseStream> stream, pa_stream_direction_t direction, size_t frameSamples)
    : _stream(std::move(stream)), _direction(direction), _frameSamples(frameSamples), _thread([this] { _run(); }) {}

StreamPump::~StreamPump() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_one();
  _thread.join();
}

// The pump does the waiting of the audio device's thread, which the stack makes real-time where it
// may: at a lower priority it would leave gaps in the sound on a busy machine.
void StreamPump::_matchPriorityLocked() {
  if (std::exchange(_matched, true)) return;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) {
    (void)pthread_setschedparam(_thread.native_handle(), policy, &param);
  }
}

void StreamPump::play(const int16_t* samples, size_t count) {
  {
    std::lock_guard lock(_mutex);
    _matchPriorityLocked();
    _frames.emplace_back(samples, samples + count);
    if (_frames.size() > kMostFrames) _frames.pop_front();
  }
  _wake.notify_one();
}

void StreamPump::record(int16_t* samples, bool fresh) {
  {
    std::lock_guard lock(_mutex);
    _matchPriorityLocked();
    if (fresh) {
      _frames.clear();
      _reopen = true;
      ++_generation;
    }
    _asked = true;
    if (_frames.empty()) {
      std::fill(samples, samples + _frameSamples, 0);
    } else {
      std::copy_n(_frames.front().begin(), _frameSamples, samples);
      _frames.pop_front();
    }
  }
  _wake.notify_one();
}

void StreamPump::_run() {
  const bool recording = _direction == PA_STREAM_RECORD;
  std::vector<int16_t> frame;
  // Recording: whether the last read had an open stream. While it does, the reads follow the
  // server's clock (each waits for its frame), so what the server holds for the stream never grows:
  // were they paced by the device's asks, every frame the device asked for late (a busy machine
  // runs it in bursts) would stay behind in the server and the call would fall further behind.
  // Without a stream each try waits for an ask.
  bool streaming = false;
  for (;;) {
    bool reopen = false;
    unsigned generation = 0;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [&] {
        return _stopping || (recording ? streaming || _asked || _reopen : !_frames.empty());
      });
      if (_stopping) return;
      if (recording) {
        _asked = false;
        reopen = std::exchange(_reopen, false);
        generation = _generation;
      } else {
        frame = std::move(_frames.front());
        _frames.pop_front();
      }
    }
    if (!recording) {
      _stream->use([&](pa_simple* pulse, int* error) {
        return pulse == nullptr || pa_simple_write(pulse, frame.data(), frame.size() * 2, error) >= 0;
      });
      continue;
    }
    if (reopen) _stream->reopen();
    frame.assign(_frameSamples, 0);
    bool read = false;
    _stream->use([&](pa_simple* pulse, int* error) {
      read = pulse != nullptr && pa_simple_read(pulse, frame.data(), frame.size() * 2, error) >= 0;
      return read || pulse == nullptr;
    });
    streaming = read;
    std::lock_guard lock(_mutex);
    if (!read || generation != _generation) continue;
    _frames.push_back(std::move(frame));
    if (_frames.size() > kMostFrames) _frames.pop_front();
  }
}

SoundWorker::SoundWorker() : _thread([this] { _run(); }) {}

SoundWorker::~SoundWorker() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    _jobs.clear();
  }
  _wake.notify_one();
  _thread.join();
}

void SoundWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(_mutex);
    _jobs.push_back(std::move(job));
  }
  _wake.notify_one();
}

void SoundWorker::_run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
      if (_stopping) return;
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    // A job reports its own failures; nothing may leave this thread.
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace plimo::calls::media
