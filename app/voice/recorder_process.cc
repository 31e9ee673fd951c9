/*
 * Records through child processes of the sound server's tools: parecord captures raw samples,
 * ffmpeg turns them into Opus for a file take, and pactl reports removed sources. Each take is one
 * shared Run, which the background tasks hold so that it outlives a reset of `_run`. _open spawns
 * the helpers and waits for the capture's connection line; _pump then moves samples to the
 * encoder, the WAV file or the listener. _end shuts down in the direction the sound flows:
 * capture, last samples, encoder, file.
 */
#include "app/voice/recorder_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "app/async/gio_call.h"
#include "app/kit/log.h"

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "voice recorder";
// At 48 kHz mono, 16 bits a sample, a full chunk is about 85 ms of sound.
constexpr size_t kReadSize = 8192;
// The samples start right after these bytes, so the header written at the end must have the same
// length as the one it overwrites.
constexpr int kWavHeaderBytes = 44;

// In the child between fork and exec (async-signal-safe calls only): whatever this process blocks
// or ignores, the helper gets default handling, so SIGTERM ends it. It also goes when we die.
void defaultSignals(gpointer) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    // The action of these two signals cannot be changed.
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &standard, nullptr);
  }
  // A forked child does not inherit this setting, but it survives exec, so it has to be made here.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// `stdinFd` and `stdoutFd` (when not -1) are handed over to the child.
async::GObjectPtr<GSubprocess> spawn(GSubprocessFlags flags, const std::vector<std::string>& argv, int stdinFd = -1,
                                     int stdoutFd = -1) {
  // The launcher owns the descriptors it takes and closes its copies when it is released, also
  // when the spawn fails. A caller that still needs the file must pass a duplicate.
  auto launcher = async::adoptGObject(g_subprocess_launcher_new(flags));
  g_subprocess_launcher_set_child_setup(launcher.get(), defaultSignals, nullptr, nullptr);
  // Their messages are read here, so they must not come in the user's language.
  g_subprocess_launcher_setenv(launcher.get(), "LC_ALL", "C", TRUE);
  g_subprocess_launcher_unsetenv(launcher.get(), "LANGUAGE");
  if (stdinFd >= 0) g_subprocess_launcher_take_stdin_fd(launcher.get(), stdinFd);
  if (stdoutFd >= 0) g_subprocess_launcher_take_stdout_fd(launcher.get(), stdoutFd);
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  // The argument vector has to end with a null pointer.
  args.push_back(nullptr);
  async::ErrorHolder error;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out());
  if (child == nullptr) throw RecorderProcessError(argv.front(), error ? error->message : "did not start");
  return async::adoptGObject(child);
}

// The next chunk of `in`; empty at its end.
async::Task<async::BytesPtr> readChunk(GInputStream* in) {
  async::GioStart start = [in](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_input_stream_read_bytes_async(in, kReadSize, G_PRIORITY_DEFAULT, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  async::ErrorHolder error;
  GBytes* bytes = g_input_stream_read_bytes_finish(in, result.get(), error.out());
  if (bytes == nullptr) throw std::runtime_error(error ? error->message : "read failed");
  co_return async::BytesPtr::adopt(bytes);
}

// `data` is held by reference across the wait, so the caller must keep the string alive and
// unchanged until this completes.
async::Task<void> writeAll(GOutputStream* out, const std::string& data) {
  async::GioStart start = [out, &data](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user) {
    g_output_stream_write_all_async(out, data.data(), data.size(), G_PRIORITY_DEFAULT, cancellable, done, user);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  async::ErrorHolder error;
  if (!g_output_stream_write_all_finish(out, result.get(), nullptr, error.out()))
    throw std::runtime_error(error ? error->message : "write failed");
}

// Splits what `in` gives into lines (either line end; the recorder ends its progress lines with
// carriage returns) until its end.
async::Task<void> readLines(GInputStream* in, std::function<void(const std::string&)> onLine) {
  std::string pending;
  for (;;) {
    async::BytesPtr chunk = co_await readChunk(in);
    const std::string_view text = async::bytesView(chunk.get());
    if (text.empty()) break;
    pending.append(text);
    size_t from = 0;
    // Empty pieces are skipped, so "a\r\nb" gives "a" once and nothing for the gap between the two
    // line ends; "b" stays in `pending` until its own line end or the end of the input.
    for (size_t end; (end = pending.find_first_of("\r\n", from)) != std::string::npos; from = end + 1) {
      if (end > from) onLine(pending.substr(from, end - from));
    }
    pending.erase(0, from);
  }
  if (!pending.empty()) onLine(pending);
}

// Waits for the end only: neither the exit status nor a failed wait is passed on.
async::Task<void> waitExit(GSubprocess* child) {
  async::GioStart start = [child](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_subprocess_wait_async(child, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  g_subprocess_wait_finish(child, result.get(), nullptr);
}

// Writes the lowest byte first whatever the machine's byte order: 48000 in 4 bytes becomes 80 BB
// 00 00.
void putLe(char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string wavHeader(int rate, int channels, uint32_t dataBytes) {
  std::string h(kWavHeaderBytes, '\0');
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the samples.
  putLe(&h[4], 36 + dataBytes, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  putLe(&h[16], 16, 4);
  putLe(&h[20], 1, 2);
  putLe(&h[22], static_cast<uint32_t>(channels), 2);
  putLe(&h[24], static_cast<uint32_t>(rate), 4);
  // Bytes per second and, below, bytes per sample frame: 48 kHz mono gives 96000 and 2, stereo
  // 192000 and 4.
  putLe(&h[28], static_cast<uint32_t>(rate * channels * 2), 4);
  putLe(&h[32], static_cast<uint32_t>(channels * 2), 2);
  putLe(&h[34], 16, 2);
  std::memcpy(&h[36], "data", 4);
  putLe(&h[40], dataBytes, 4);
  return h;
}

// Goes on after a short write or an interrupted call. False means that the rest could not be
// written, and part of the data may already be in the file.
bool writeFully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// The state of one take. Background tasks keep it by shared pointer and compare it with `_run` to
// tell whether it is still the current one.
struct RecorderProcess::Run {
  RecordConfig config;
  std::filesystem::path path;
  int fd = -1;
  bool wav = false;
  // Sample bytes written so far, without the header; the final WAV header is made from it.
  int64_t wavBytes = 0;
  async::GObjectPtr<GSubprocess> capture, encoder, watch;
  // The encoder's input: a socket rather than a pipe, so that writing after the encoder died fails
  // with EPIPE instead of raising SIGPIPE in this process (sockets send with MSG_NOSIGNAL).
  async::GObjectPtr<GSocketConnection> encoderInput;
  // Resolved by the capture's connection line and rejected by its error lines, the end of its
  // messages or its exit. These can all come in one take, so the first outcome has to stand.
  async::Deferred<void> opened;
  // Resolved when _pump leaves its loop, after a failure too, so that _end does not wait for a
  // reader that has gone.
  async::Deferred<void> drained;
  // Resolved as the last step of _end. Until then the destructor treats the file as unfinished and
  // deletes it, and startStream refuses a new stream.
  async::Deferred<void> ended;
  // Samples go to the listener rather than into a file (no file, no encoder).
  bool stream = false;
  // Set once _pump was started; without it nobody would ever resolve `drained`.
  bool pumping = false;
  // Set at the start of _end. From then on the capture's exit, write failures and a lost source
  // are expected and not reported.
  bool ending = false;
  std::string source;
  // Stays -1 until the capture names its source, so an earlier removal event matches nothing.
  int64_t sourceIndex = -1;
  std::string problem;
  bool lost = false;  // the loss of the source was reported
  // The level of the current 50 ms of sound.
  double sumSquares = 0;
  // Counts single samples of all channels, not frames, and carries over from chunk to chunk.
  int64_t samples = 0;
  std::string carry;  // a split sample frame
};

RecorderProcess::RecorderProcess(async::Clock& clock, Options options) : _clock(clock), _options(options) {}

// Nothing can be awaited here, so the helpers are killed outright. An unfinished file is deleted,
// while a clip that _end has completed stays on disk.
RecorderProcess::~RecorderProcess() {
  _events = {};
  if (!_run) return;
  for (auto* child : {_run->capture.get(), _run->encoder.get(), _run->watch.get()}) {
    if (child) g_subprocess_force_exit(child);
  }
  if (_run->fd >= 0) ::close(_run->fd);
  if (!_run->ended.settled() && !_run->stream) ::unlink(_run->path.c_str());
}

async::Task<bool> RecorderProcess::hasPermission(bool) { co_return true; }

async::Task<bool> RecorderProcess::isEncoderSupported(AudioEncoder encoder) {
  switch (encoder) {
    // Opus depends on the external encoder, so the answer is whether ffmpeg is found in PATH.
    case AudioEncoder::opus: {
      gchar* found = g_find_program_in_path("ffmpeg");
      const bool present = found != nullptr;
      g_free(found);
      co_return present;
    }
    case AudioEncoder::aacLc:
      co_return false;
    case AudioEncoder::wav:
    case AudioEncoder::pcm16:
      co_return true;
  }
  co_return false;
}

// Bad arguments and a file that cannot be created throw before `_run` is set, so the recorder is
// left as it was. Later failures go through _open, which removes the file again.
async::Task<void> RecorderProcess::start(RecordConfig config, std::filesystem::path path) {
  if (_disposed) throw std::logic_error("recorder disposed");
  if (_run) throw std::logic_error("recorder already started");
  if (config.encoder == AudioEncoder::aacLc) throw std::invalid_argument("recorder: AAC is not supported");
  if (config.encoder == AudioEncoder::pcm16) throw std::invalid_argument("recorder: raw samples only stream");
  auto run = std::make_shared<Run>();
  run->config = config;
  run->path = path;
  run->wav = config.encoder == AudioEncoder::wav;
  // O_EXCL makes an existing name fail instead of being overwritten, and only the owner can read
  // the clip. The throw below must come before the run is stored, as cleanup would otherwise
  // delete somebody else's file.
  run->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (run->fd < 0) throw std::runtime_error("clip file: " + std::string(std::strerror(errno)));
  _run = run;
  _paused = false;

  std::exception_ptr failure;
  try {
    if (run->wav) {
      // Reserves the header's place with a length of 0; _end fills in the real length when the
      // clip is kept.
      if (!writeFully(run->fd, wavHeader(config.sampleRate, config.channels, 0)))
        throw std::runtime_error("clip file: " + std::string(std::strerror(errno)));
    } else {
      _spawnEncoder(*run);
    }
  } catch (...) {
    // Kept rather than thrown, because the cleanup in _open has to be awaited and a catch block
    // cannot do that.
    failure = std::current_exception();
  }
  co_await _open(run, failure);
}

async::Task<void> RecorderProcess::startStream(RecordConfig config) {
  if (_disposed) throw std::logic_error("recorder disposed");
  // A stream whose _end has completed may be followed by a new one, even while `_run` still points
  // to it.
  if (_run && !_run->ended.settled()) throw std::logic_error("recorder already started");
  if (config.encoder != AudioEncoder::pcm16) throw std::invalid_argument("recorder: a stream gives raw samples");
  auto run = std::make_shared<Run>();
  run->config = config;
  run->stream = true;
  _run = run;
  _paused = false;
  std::exception_ptr none;
  co_await _open(run, none);
}

void RecorderProcess::_spawnEncoder(Run& run) {
  // The encoder gets a duplicate, since the launcher closes what it takes. Both refer to the same
  // open file, so the run can still flush it after the encoder has ended.
  const int out = ::fcntl(run.fd, F_DUPFD_CLOEXEC, 0);
  if (out < 0) throw std::runtime_error("clip file: " + std::string(std::strerror(errno)));
  int ends[2];
  // Close-on-exec keeps our end out of the helpers. If one inherited it, closing it here would not
  // end the encoder's input and the file would never be finished.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    ::close(out);
    throw std::runtime_error("encoder input: " + std::string(std::strerror(errno)));
  }
  async::ErrorHolder error;
  // On success the socket owns ends[0]; only on failure must it be closed by hand.
  auto socket = async::adoptGObject(g_socket_new_from_fd(ends[0], error.out()));
  if (!socket) {
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(out);
    throw std::runtime_error("encoder input: " + std::string(error ? error->message : "no socket"));
  }
  run.encoderInput = async::adoptGObject(g_socket_connection_factory_create_connection(socket.get()));
  run.encoder = spawn(G_SUBPROCESS_FLAGS_STDERR_SILENCE,
                      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "s16le", "-ar",
                       std::to_string(run.config.sampleRate), "-ac", std::to_string(run.config.channels), "-i",
                       "pipe:0", "-c:a", "libopus", "-b:a", std::to_string(run.config.bitRate), "-application",
                       "voip", "-f", "ogg", "pipe:1"},
                      ends[1], out);
}

// Shared by both kinds of take. `failure` brings in what went wrong during preparation, so that
// every failed start takes the same cleanup below. It returns only after the capture has named its
// source.
async::Task<void> RecorderProcess::_open(std::shared_ptr<Run> run, std::exception_ptr failure) {
  const RecordConfig& config = run->config;
  if (!failure) {
    try {
      // The watch comes first, so that a removal right after the stream opens is seen.
      try {
        run->watch = spawn(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
            {"pactl", "subscribe"});
        _tasks.add(_watchSources(run));
      } catch (const std::exception& e) {
        // Recording goes on without the watch; the capture's own "moved" line still reports a lost
        // source.
        logLine(kArea, std::string("the source is not watched: ") + e.what());
      }
      std::vector<std::string> args = {"parecord",
                                       "-v",
                                       "--raw",
                                       "--format=s16le",
                                       "--rate=" + std::to_string(config.sampleRate),
                                       "--channels=" + std::to_string(config.channels),
                                       "--latency-msec=" + std::to_string(_options.latencyMs),
                                       "--client-name=PLIMO Chat",
                                       run->stream ? "--stream-name=Microphone" : "--stream-name=Voice message"};
      // The sound server's echo canceller also suppresses noise and levels the gain. No "phone" role:
      // desktop servers cork music players for phone streams, and a voice message is not a call.
      if (config.echoCancel || config.noiseSuppress || config.autoGain)
        args.push_back("--property=filter.want=echo-cancel");
      if (config.device) args.push_back("--device=" + *config.device);
      run->capture = spawn(
          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), args);
      // Both must run before the wait below, since they are what settles `opened`.
      _tasks.add(_readDiagnostics(run));
      _tasks.add(_awaitExit(run));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Covers a capture that neither connects nor ends: after `openLimit` this gives a time limit
  // error.
  if (!failure) failure = co_await boundedWait(_clock, _options.openLimit, run->opened.wait());
  if (failure) {
    co_await _end(run, false);
    // Another call may have replaced or dropped the run during the wait, and a newer one must not
    // be cleared.
    if (_run == run) _run.reset();
    std::rethrow_exception(failure);
  }
  // Samples captured since the connection have waited in the pipe, and _pump reads them first.
  _source = run->source;
  run->pumping = true;
  _tasks.add(_pump(run));
}

void RecorderProcess::_onLine(Run& run, const std::string& line) {
  static constexpr std::string_view kConnected = "Connected to device ";
  if (line.starts_with(kConnected)) {
    const size_t open = line.find(" (index: ", kConnected.size());
    if (open == std::string::npos) return;
    run.source = line.substr(kConnected.size(), open - kConnected.size());
    // 9 is the length of " (index: ". From "Connected to device mic0 (index: 7, ..." the source
    // becomes "mic0" and the index 7, as the number ends at the comma.
    run.sourceIndex = std::strtoll(line.c_str() + open + 9, nullptr, 10);
    run.opened.resolve();
  } else if (line.starts_with("Stream moved to device ")) {
    // The recorder's own word that the server moved the stream: it comes whether or not the watch was
    // already listening when the source went.
    _lost(run);
  } else if (line.starts_with("Stream error") || line.starts_with("Connection failure") ||
             line.starts_with("Failed")) {
    // Kept as well, so that _readDiagnostics can name the reason if nothing has settled `opened`.
    run.problem = line;
    run.opened.reject(std::make_exception_ptr(std::runtime_error("parecord: " + line)));
  }
}

async::Task<void> RecorderProcess::_readDiagnostics(std::shared_ptr<Run> run) {
  try {
    co_await readLines(g_subprocess_get_stderr_pipe(run->capture.get()),
                       [this, run](const std::string& line) { _onLine(*run, line); });
  } catch (const std::exception&) {
  }
  const std::string problem = run->problem.empty() ? "ended before recording" : run->problem;
  // Runs at the end of each capture's messages and has no effect on a take that had already
  // opened.
  run->opened.reject(std::make_exception_ptr(std::runtime_error("parecord: " + problem)));
}

async::Task<void> RecorderProcess::_watchSources(std::shared_ptr<Run> run) {
  try {
    co_await readLines(g_subprocess_get_stdout_pipe(run->watch.get()), [this, run](const std::string& line) {
      long long index = -1;
      // Takes removals of sources only: "source #7" matches, while "source-output #7", which is a
      // recording stream, fails at the hyphen.
      if (std::sscanf(line.c_str(), "Event 'remove' on source #%lld", &index) != 1) return;
      if (index == run->sourceIndex) _lost(*run);
    });
  } catch (const std::exception&) {
  }
}

async::Task<void> RecorderProcess::_awaitExit(std::shared_ptr<Run> run) {
  co_await waitExit(run->capture.get());
  run->opened.reject(std::make_exception_ptr(std::runtime_error("parecord: ended before recording")));
  // An exit that _end asked for, or one of a replaced run, is not news for the listener.
  if (run->ending || _run != run) co_return;
  // A copy: the listener may stop the take, which replaces the listeners while this one runs.
  if (auto state = _events.state) state(RecorderState::stopped);
}

async::Task<void> RecorderProcess::_pump(std::shared_ptr<Run> run) {
  GInputStream* in = g_subprocess_get_stdout_pipe(run->capture.get());
  GOutputStream* out =
      run->encoderInput ? g_io_stream_get_output_stream(G_IO_STREAM(run->encoderInput.get())) : nullptr;
  const size_t frame = static_cast<size_t>(run->config.channels) * 2;
  try {
    for (;;) {
      async::BytesPtr chunk = co_await readChunk(in);
      const std::string_view bytes = async::bytesView(chunk.get());
      if (bytes.empty()) break;
      // Whole sample frames only; a split one waits for its other bytes, also while paused, so that
      // the sound after a pause stays aligned.
      std::string data = run->carry;
      data.append(bytes);
      // With stereo a frame is 4 bytes: of 8190 bytes, 8188 go on and 2 wait in `carry` for the
      // next chunk.
      const size_t whole = data.size() - data.size() % frame;
      run->carry = data.substr(whole);
      data.resize(whole);
      // What comes while paused is never recorded.
      if (_paused || data.empty()) continue;
      if (run->stream) {
        // Nothing after a stop. `this` is not touched after the call: the listener may stop or
        // replace this stream.
        if (run->ending || _run != run) continue;
        if (auto samples = _events.samples) samples(data);
        continue;
      }
      _measure(*run, data);
      if (out) {
        // Waits until the encoder's socket has taken the chunk, so a slow encoder holds back the
        // reading instead of filling memory.
        co_await writeAll(out, data);
      } else {
        if (!writeFully(run->fd, data)) throw std::runtime_error("clip file: " + std::string(std::strerror(errno)));
        run->wavBytes += static_cast<int64_t>(data.size());
      }
    }
  } catch (...) {
    if (!run->ending && _run == run) _report(std::current_exception());
  }
  // Reached at the end of input and after a failure alike.
  run->drained.resolve();
}

void RecorderProcess::_measure(Run& run, std::string_view pcm) {
  // A twentieth of a second over all channels: 48000 * 1 / 20 = 2400 samples, or 4800 for stereo.
  // An incomplete window waits for the next chunk.
  const int64_t window = int64_t{run.config.sampleRate} * run.config.channels / 20;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // The bytes go through uint8_t so that a low byte of 0x80 or more does not spread its sign
    // into the high one; FF FF gives -1.
    const auto sample = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8));
    run.sumSquares += static_cast<double>(sample) * sample;
    if (++run.samples < window) continue;
    const double rms = std::sqrt(run.sumSquares / static_cast<double>(run.samples));
    // Full scale is 0 dBFS: an rms of 3276.8 is a tenth of it and gives -20. Silence has no
    // logarithm, so it gets the floor of -100.
    const double level = rms > 0 ? std::max(-100.0, 20 * std::log10(rms / 32768.0)) : -100.0;
    run.sumSquares = 0;
    run.samples = 0;
    // One chunk can complete several windows, so the pause is checked for each.
    if (_events.amplitude && !_paused) _events.amplitude(level);
  }
}

void RecorderProcess::_lost(Run& run) {
  // The watch and the capture's own message can both tell of the same loss; the flag lets only the
  // first through.
  if (run.ending || _run.get() != &run || run.lost) return;
  run.lost = true;
  _report(std::make_exception_ptr(InputSourceLost(run.source)));
}

void RecorderProcess::_report(std::exception_ptr error) {
  // A copy: the listener may stop the take, which replaces the listeners while this one runs.
  if (auto report = _events.error) report(std::move(error));
}

// With `ask` the helper is told to terminate, otherwise it is expected to end by itself. After
// `stopLimit` it is killed, and the second wait has no limit because a kill cannot be ignored.
async::Task<void> RecorderProcess::_endChild(GSubprocess* child, bool ask) {
  if (ask) g_subprocess_send_signal(child, SIGTERM);
  std::exception_ptr late = co_await boundedWait(_clock, _options.stopLimit, waitExit(child));
  if (!late) co_return;
  logLine(kArea, "a helper did not end in time; killed");
  g_subprocess_force_exit(child);
  co_await waitExit(child);
}

// Ends the run once. The first caller's `keep` decides about the file: a cancel that comes during
// or after a stop waits for it and leaves the clip in place.
async::Task<void> RecorderProcess::_end(std::shared_ptr<Run> run, bool keep) {
  if (run->ending) {
    co_await run->ended.wait();
    co_return;
  }
  // Must be set before the first wait, so that a second caller and the background tasks see it.
  run->ending = true;
  if (run->capture) co_await _endChild(run->capture.get(), true);
  // What the capture wrote before it ended still goes into the clip.
  if (run->pumping && !run->stream) {
    std::exception_ptr late = co_await boundedWait(_clock, _options.stopLimit, run->drained.wait());
    if (late) logLine(kArea, "the last sound was not read in time");
  }
  if (run->encoder) {
    // The end of its input tells the encoder to finish the file.
    g_io_stream_close(G_IO_STREAM(run->encoderInput.get()), nullptr, nullptr);
    // A clip to keep needs the encoder's own ending, so it is not signalled; one to be deleted can
    // be cut short.
    co_await _endChild(run->encoder.get(), !keep);
  }
  if (run->watch) g_subprocess_send_signal(run->watch.get(), SIGTERM);
  if (run->wav && keep) {
    // Needs the final count, so it comes after the draining. Writing at offset 0 replaces the
    // placeholder and leaves the samples alone.
    const std::string header =
        wavHeader(run->config.sampleRate, run->config.channels, static_cast<uint32_t>(run->wavBytes));
    if (::pwrite(run->fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
      logLine(kArea, "clip header not written: " + std::string(std::strerror(errno)));
  }
  if (!run->stream) {
    // Comes after the encoder's end, so that its last output is included. A failure is only logged
    // and the clip is kept.
    if (keep && ::fsync(run->fd) != 0) logLine(kArea, "clip not flushed: " + std::string(std::strerror(errno)));
    ::close(run->fd);
    // Keeps the destructor from closing a number that may belong to another file by then.
    run->fd = -1;
    if (!keep) ::unlink(run->path.c_str());
  }
  run->ended.resolve();
}

// Only sets a flag. The capture keeps running and _pump throws away what it reads, so resuming
// needs no reopening of the microphone.
async::Task<void> RecorderProcess::pause() {
  _paused = true;
  if (_run && _events.state) _events.state(RecorderState::paused);
  co_return;
}

async::Task<void> RecorderProcess::resume() {
  _paused = false;
  if (_run && _events.state) _events.state(RecorderState::recording);
  co_return;
}

async::Task<std::optional<std::filesystem::path>> RecorderProcess::stop() {
  std::shared_ptr<Run> run = _run;
  if (!run) co_return std::nullopt;
  co_await _end(run, true);
  // The finished file take stays in `_run`: a second stop gives the same path again, and start
  // refuses to reuse the recorder.
  if (!run->stream) co_return run->path;
  if (_run == run) _run.reset();
  co_return std::nullopt;
}

async::Task<void> RecorderProcess::cancel() {
  std::shared_ptr<Run> run = _run;
  if (!run) co_return;
  co_await _end(run, false);
  if (_run == run) _run.reset();
}

async::Task<void> RecorderProcess::dispose() {
  // Set before the wait, so that no new take can start meanwhile; with the listeners gone, the
  // shutdown is silent.
  _disposed = true;
  _events = {};
  co_await cancel();
}

}  // namespace plimo::voice
