#pragma once

// The sound server (PulseAudio, or PipeWire's Pulse service) as the call media module uses it: the
// streams the stack's audio device records from and plays into, the server's device lists, and one
// thread for the server's slow calls (connecting, listing, opening a stream on another device), so
// that neither the application's loop nor the stack's audio thread waits on them. Module only.

#include <pulse/simple.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plimo::calls::media {

struct SoundDevice {
  std::string name;
  std::string description;
  bool monitor = false;  // a sink's monitor source: what plays, never a microphone
};

// The server's sources and sinks, each list with the server's default device first and the others
// in the server's order. Blocks while it asks the server: call it on the SoundWorker's thread.
// Error text, or "" when listed.
std::string listSoundDevices(std::vector<SoundDevice>& sources, std::vector<SoundDevice>& sinks);

class SoundWorker;

// One stream of the sound server, opened at its first use while a call is on (want(true)) and
// closed when the call ends, so the application holds the microphone and a playback stream only
// during calls. With a worker every opening runs there, so the audio device's thread never waits on
// the server; the frames until the stream is there are silent. The device it opens on is the
// server's default until switchTo names one; the choice outlives the call, as the stack's own device
// choice does. An opening that fails (the server restarting or busy, the device just gone) is tried
// again, at most once every kRetryFrames frames, until the call ends: a call is never left silent
// in one direction because the server was away at its start. An open stream that fails a read or a
// write (the server restarted, or dropped the stream) is let go and opened again the same way.
class PulseStream : public std::enable_shared_from_this<PulseStream> {
 public:
  static constexpr int kRetryFrames = 50;  // 500 ms of 10 ms frames

  // `worker` runs the openings; it must outlive the stream or be let go first (detach).
  PulseStream(pa_stream_direction_t direction, const char* name, SoundWorker* worker = nullptr)
      : _direction(direction), _name(name), _worker(worker) {}
  ~PulseStream();
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Runs `fn(pulse, &error)` with the open stream, or with none outside calls or without a sound
  // server; `fn` gives false when the open stream failed it, with the server's error code. The
  // stream's pump thread (StreamPump), once per 10 ms frame. `fn` runs unlocked, as a read or write
  // may wait on the server: the stream it has stays open until it returns, whoever lets it go
  // meanwhile.
  template <class Fn>
  void use(Fn&& fn) {
    Pulse pulse;
    {
      std::lock_guard lock(_mutex);
      if (_wanted && !_pulse) _openOrRetryLocked();
      pulse = _pulse;
    }
    int error = 0;
    if (fn(pulse.get(), &error) || !pulse) return;
    std::lock_guard lock(_mutex);
    if (_pulse == pulse) _lostLocked(error);
  }

  void want(bool wanted);
  // No more openings are posted to the worker (it is about to go); call before the worker goes.
  void detach();
  // Closes the open stream; the next use opens a new one (with nothing recorded before it).
  void reopen();

  // Moves the stream to the server's device `device` (a source name when recording, a sink name
  // when playing), which must be listed (a sink's monitor is no microphone). While the stream is open
  // the new one is opened first and put in place between two frames; else the next opening uses it.
  // A device that is not listed or cannot be opened leaves the current one and gives the error text;
  // "" on success. Blocks: the SoundWorker's thread only.
  std::string switchTo(const std::string& device);

  // The device named last by a successful switchTo ("" for the server's default).
  std::string device() const;

 private:
  // Freed by whoever lets it go last; never while the lock is held.
  using Pulse = std::shared_ptr<pa_simple>;
  static Pulse _adopt(pa_simple* pulse);

  void _openOrRetryLocked();
  void _retry(unsigned epoch);
  // Takes the failed stream out (its user frees it, unlocked); the next openings are tried again.
  void _lostLocked(int error);
  // One log line for the first failure of a streak (`what` failed); the streak ends at an opening.
  void _failedLocked(int error, const char* what = "not opened");

  const pa_stream_direction_t _direction;
  const char* const _name;
  mutable std::mutex _mutex;
  SoundWorker* _worker;
  Pulse _pulse;
  std::string _device;
  bool _wanted = false;
  bool _tried = false;
  // Retrying: a posted opening not yet done, the frames since the last attempt ended, whether this
  // streak of failures was logged, and what tells a late opening that the stream was wanted anew,
  // reopened or moved meanwhile.
  bool _retrying = false;
  int _framesSinceTry = 0;
  bool _failing = false;
  unsigned _epoch = 0;
};

// Moves the audio device's 10 ms frames to and from one stream on a thread of its own. The stack
// holds its audio device's lock while the device records and plays a frame, and takes the same lock
// to start or stop the recording (as a call starts sending, mutes or unmutes), on its worker thread
// and from the application's loop: a read or write that waits on a slow or hung server there would
// hold those up as long. So the audio device only hands frames over and never waits; this thread
// waits on the server instead.
class StreamPump {
 public:
  // Frames kept waiting (60 ms): beyond that the oldest goes, so neither a slow server nor a device
  // that asks late or not at all (a muted call) ever puts the call further behind.
  static constexpr size_t kMostFrames = 6;

  // `frameSamples`: the samples of one recorded frame.
  StreamPump(std::shared_ptr<PulseStream> stream, pa_stream_direction_t direction, size_t frameSamples);
  ~StreamPump();
  StreamPump(const StreamPump&) = delete;
  StreamPump& operator=(const StreamPump&) = delete;

  // Playback: queues one frame (`count` samples) for the stream.
  void play(const int16_t* samples, size_t count);
  // Recording: gives the oldest frame read (silence while none is there). The stream is read as the
  // server records, whether the device asks or not.
  // `fresh`: nothing read so far is given, and the stream is opened afresh before the next read.
  void record(int16_t* samples, bool fresh);

 private:
  void _run();
  // Gives the pump the scheduling of the calling audio device thread, once (under _mutex).
  void _matchPriorityLocked();

  const std::shared_ptr<PulseStream> _stream;
  const pa_stream_direction_t _direction;
  const size_t _frameSamples;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::vector<int16_t>> _frames;
  // Recording: a frame asked for since the last try; a reopening due; what a fresh start moves, so
  // that a read under way across it is dropped.
  bool _asked = false;
  bool _reopen = false;
  unsigned _generation = 0;
  bool _matched = false;
  bool _stopping = false;
  std::thread _thread;  // last: it starts once the rest is there
};

// One thread that runs posted jobs in order. Jobs still waiting when it goes are dropped; the one
// running is waited for.
class SoundWorker {
 public:
  SoundWorker();
  ~SoundWorker();
  SoundWorker(const SoundWorker&) = delete;
  SoundWorker& operator=(const SoundWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void _run();

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _jobs;
  bool _stopping = false;
  std::thread _thread;
};

}  // namespace plimo::calls::media
