// The real recorder under a private PulseAudio whose test microphone hears a spoken sentence
// (espeak-ng played into the microphone's feed): a locked take becomes an Ogg Opus clip of the
// recorded length with a waveform and levels every 50 ms; pulling the microphone out is noticed;
// a missing source, a missing encoder and a missing recorder each end the way the session expects;
// and the children end on SIGTERM even when this process blocks or ignores it. A sample stream
// gives the raw 16-bit samples of what the microphone hears, in the asked rate and channels, fails
// when its input cannot be opened, and gives nothing once it was ended.
//
// The virtual clock is moved in step with real time here, so the recorded length on the clock can
// be held against the length of the file that the sound server filled.

#include "app/voice/recorder_process.h"

#include "app/async/microtask.h"
#include "app/async/virtual_clock.h"
#include "app/voice/microphones.h"
#include "app/voice/recording_session.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_home.h"
#include "tests/app/voice/wav_tone.h"

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;

// The chat the takes are started for, and under which a kept clip is looked up with `held`.
constexpr int64_t kChat = 7;

// Runs a tool to its end and returns what it wrote to stdout. It throws when the tool cannot be
// started or exits with anything but 0. The call blocks, so the main loop and the virtual clock
// stand still meanwhile.
std::string run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // GLib wants writable, null-terminated arrays. The pointers go into `copy`, which must therefore
  // stay unchanged until the call is over.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  // The tool is looked up in this process's PATH, so under a PATH narrowed by `onlyTools` the
  // helpers that call ffprobe do not work.
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                    nullptr) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    g_free(out);
    throw std::runtime_error(argv.front() + " failed");
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

// Seconds of sound in the file, as the decoder counts them.
double decodedSeconds(const std::filesystem::path& path) {
  // std::stod reads the leading number and leaves the line end alone; output without a number
  // makes it throw.
  return std::stod(run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}));
}

std::string codecOf(const std::filesystem::path& path) {
  // ffprobe ends its answer with a line break, which has to go before the name can equal "opus".
  std::string name = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                          "-of", "csv=p=0", path});
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  return name;
}

// An environment variable set for one test's scope.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may replace the storage getenv pointed to. The
  // name is kept as a bare pointer, so it has to outlive the object, as a literal does.
  ScopedEnv(const char* name, const std::string& value) : _name(name) {
    if (const char* old = getenv(name)) _saved = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none.
    if (_saved) {
      setenv(_name, _saved->c_str(), 1);
    } else {
      unsetenv(_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* _name;
  std::optional<std::string> _saved;
};

// A PATH holding only the named tools.
std::string onlyTools(const std::filesystem::path& folder, const std::vector<std::string>& tools) {
  std::filesystem::create_directories(folder);
  for (const auto& tool : tools) {
    // The lookup uses the PATH of the moment. The tests call this as an argument of ScopedEnv, so
    // it is evaluated while the full PATH is still in place. A tool that is not installed simply
    // gets no link.
    gchar* found = g_find_program_in_path(tool.c_str());
    if (found) std::filesystem::create_symlink(found, folder / tool);
    g_free(found);
  }
  return folder.string();
}

// What a sample stream delivered.
struct Heard {
  std::string bytes;
  size_t chunks = 0;
  std::vector<std::string> errors;
  // Counts the `stopped` states that were reported; a stream ended by the test is expected to
  // leave it at 0.
  int ends = 0;
};

// Builds listeners that write into `heard`. They hold a reference to it, so they may run only
// while it lives.
RecorderEvents hearInto(Heard& heard) {
  RecorderEvents events;
  events.state = [&heard](RecorderState state) {
    if (state == RecorderState::stopped) ++heard.ends;
  };
  // Errors are kept as type names, because exception pointers cannot be compared with an expected
  // value.
  events.error = [&heard](std::exception_ptr error) { heard.errors.push_back(recorderErrorType(error)); };
  events.samples = [&heard](std::string_view pcm) {
    heard.bytes.append(pcm);
    ++heard.chunks;
  };
  return events;
}

// A request for raw 16-bit samples; without a device the recorder takes the server's default
// source.
RecordConfig streamConfig(int rate, int channels, std::optional<std::string> device = std::nullopt) {
  RecordConfig config;
  config.encoder = AudioEncoder::pcm16;
  config.bitRate = 128000;
  config.sampleRate = rate;
  config.channels = channels;
  config.device = std::move(device);
  config.autoGain = config.echoCancel = config.noiseSuppress = false;
  return config;
}

// Turns the delivered bytes into samples for the tone and loudness checks. The halving drops an
// odd last byte.
testing::Pcm asPcm(const std::string& bytes, int rate, int channels) {
  testing::Pcm pcm;
  pcm.rate = rate;
  pcm.channels = channels;
  pcm.samples.resize(bytes.size() / 2);
  for (size_t i = 0; i < pcm.samples.size(); ++i) {
    // The low byte comes first: 0x18 0xFC gives 0xFC18, which is -1000. Without the casts to
    // uint8_t a low byte of 0x80 or more could be sign-extended and overwrite the high byte.
    pcm.samples[i] =
        static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return pcm;
}

// Gives each test a sound server with one microphone as the default source, and a spoken sentence
// in a file. A test plays that file into the microphone's feed and then records, either through a
// VoiceSession from `makeSession` or with a RecorderProcess of its own. Waiting goes through
// `inStep` and `await`, because a plain sleep would turn neither the main loop nor the virtual
// clock.
class RecorderProcessTest : public ::testing::Test {
 protected:
  RecorderProcessTest() : files(home.cache() / "voice", clock) {
    microphone = pulse.loadMicrophone("testmic", "Test microphone");
    pulse.pactl({"set-default-source", "testmic"});
    speech = home.root() / "speech.wav";
    run({"espeak-ng", "-s", "150", "-w", speech.string(),
         "This is a voice message from the test microphone. It speaks a few words slowly and clearly, so that "
         "the recorder hears a sentence for a while."});
  }
  ~RecorderProcessTest() override {
    // Disposing the session needs turns of the loop to finish, so the loop runs on for a moment
    // while the clock, the files and the sound server still exist.
    if (session) session->dispose();
    inStep(200);
  }

  void makeSession() {
    // The session calls the factory when it needs a recorder; the recorder shares the fixture's
    // clock, so both measure a take by the same time.
    session = std::make_unique<VoiceSession>(clock, files, nullptr,
                                             [this] { return std::make_unique<RecorderProcess>(clock); });
  }

  // Runs the loop for `ms` of real time, or until `done`, moving the virtual clock along with it.
  bool inStep(int64_t ms, const std::function<bool()>& done = {}) {
    // With a condition, the result says whether it came true in time. Without one, the wait simply
    // runs its length and returns true.
    const gint64 begin = g_get_monotonic_time();
    gint64 moved = begin;
    for (;;) {
      // Microtasks run before the first event and after each one, so a coroutine resumed by an
      // event gets on before the next event is handled.
      async::drainMicrotasks();
      while (g_main_context_iteration(scope.context(), FALSE)) async::drainMicrotasks();
      // Checked before the time limit, so a condition met in the last round still counts.
      if (done && done()) return true;
      const gint64 now = g_get_monotonic_time();
      if (now - begin >= ms * 1000) return !done;
      const int64_t step = (now - moved) / 1000;
      if (step > 0) {
        clock.advance(async::Millis(step));
        // Only the whole milliseconds handed to the clock are marked as moved. After 2700 µs the
        // clock gets 2 ms and the other 700 µs stay for the next round; dropping them would make
        // the virtual clock fall behind the recorded sound.
        moved += step * 1000;
      }
      g_usleep(1000);
    }
  }
  template <class T>
  T await(async::Task<T> task, int64_t limitMs = 10000) {
    // Runs a task to its end with the clock moving along, and hands back its value or throws its
    // exception. `driver` has to stay in scope during the wait because it holds the running
    // coroutine. A task that misses the limit makes this throw.
    plimo::testing::loop_detail::Outcome<T> outcome;
    std::exception_ptr error;
    bool finished = false;
    async::Task<void> driver = plimo::testing::loop_detail::drive(std::move(task), outcome, error, finished);
    if (!inStep(limitMs, [&] { return finished; })) throw std::runtime_error("did not finish in time");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
  }

  // Whether this application's recording streams at the sound server become `count` (polled for up
  // to two seconds; the test microphone has a recording stream of its own).
  bool recordingStreamsBecome(size_t count) {
    // Matched as text in pactl's listing, where one recording stream shows its application name in
    // this form.
    static const std::string kOurs = "application.name = \"PLIMO Chat\"";
    for (int i = 0; i < 40; ++i) {
      const std::string list = pulse.pactl({"list", "source-outputs"});
      size_t ours = 0;
      for (size_t at = list.find(kOurs); at != std::string::npos; at = list.find(kOurs, at + 1)) ++ours;
      if (ours == count) return true;
      // Waiting through the loop lets the recorder get on with opening or closing its stream
      // between two looks.
      inStep(50);
    }
    return false;
  }

  // The order of the members matters: `files` is built from `home` and `clock`, and destruction
  // runs backwards, so the session goes first and the loop's context last.
  ContextScope scope;
  plimo::testing::TempHome home;
  plimo::testing::PulseServer pulse;
  async::VirtualClock clock;
  VoiceClipFiles files;
  // The index of the loaded module; unloading it is how a test pulls the microphone out.
  int microphone = -1;
  std::filesystem::path speech;
  std::unique_ptr<VoiceSession> session;
};

TEST_F(RecorderProcessTest, ALockedTakeOfASpokenSentenceBecomesAnOggOpusClipOfItsLength) {
  // The sentence starts before the take, so the recorder has something to hear from its beginning.
  pulse.playIntoMicrophone("testmic", speech);
  makeSession();
  ASSERT_TRUE(await(session->start(kChat, true)));
  std::vector<gint64> reports;
  // Reports are stamped with real time, in microseconds. The virtual clock moves in steps and
  // would hide an uneven rhythm.
  session->recorder()->levelStream().connect([&](double) { reports.push_back(g_get_monotonic_time()); });
  inStep(3000);
  auto sent = await(session->finish());
  ASSERT_TRUE(sent.has_value());
  const RecordedClip& clip = sent->second;

  EXPECT_EQ(clip.mime, "audio/ogg");
  EXPECT_EQ(clip.ext, "ogg");
  EXPECT_EQ(codecOf(clip.path), "opus");
  struct stat info {};
  ASSERT_EQ(::stat(clip.path.c_str(), &info), 0);
  // The clip holds the user's voice, so its file is readable and writable by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const double seconds = decodedSeconds(clip.path);
  EXPECT_NEAR(seconds, 3.0, 0.2);
  EXPECT_NEAR(clip.durationMs / 1000.0, seconds, 0.1) << "the reported length is the file's";
  ASSERT_EQ(clip.waveform.size(), 100u);
  EXPECT_GT(*std::max_element(clip.waveform.begin(), clip.waveform.end()), 0) << "the sentence was heard";
  // Two reports are the least that make a gap; with fewer the division below would have no
  // meaning.
  ASSERT_GE(reports.size(), 2u);
  // Microseconds become milliseconds, divided by the gaps, which are one fewer than the reports:
  // 61 reports over 3,000,000 µs give 3000 / 60 = 50 ms.
  const double meanGapMs = (reports.back() - reports.front()) / 1000.0 / static_cast<double>(reports.size() - 1);
  EXPECT_NEAR(meanGapMs, 50, 8) << reports.size() << " level reports";
  // Three seconds with a level every 50 ms make 60 reports.
  EXPECT_NEAR(static_cast<double>(reports.size()), 60, 8);
}

TEST_F(RecorderProcessTest, APausedStretchIsLeftOutOfTheFileAndOfTheLength) {
  pulse.playIntoMicrophone("testmic", speech);
  makeSession();
  ASSERT_TRUE(await(session->start(kChat, true)));
  inStep(1000);
  await(session->pause());
  size_t levels = session->recorder()->levels().size();
  inStep(1000);
  EXPECT_EQ(session->recorder()->levels().size(), levels) << "no levels while paused";
  await(session->resume());
  inStep(1000);
  auto sent = await(session->finish());
  ASSERT_TRUE(sent.has_value());
  // The two recorded seconds count and the paused one does not; with it the length would be near
  // 3000.
  EXPECT_NEAR(sent->second.durationMs, 2000, 100);
  EXPECT_NEAR(decodedSeconds(sent->second.path), sent->second.durationMs / 1000.0, 0.15);
}

TEST_F(RecorderProcessTest, ATakeOpensAndIsWatchedWhateverTheUsersLanguage) {
  // Set before the session starts its tools, since a child process takes over the environment of
  // the moment it is started.
  ScopedEnv language("LANGUAGE", "de");
  pulse.playIntoMicrophone("testmic", speech);
  makeSession();
  ASSERT_TRUE(await(session->start(kChat, true))) << "the recorder's messages were not understood";
  inStep(700);
  // The first half shows that opening was understood; removing the microphone now does the same
  // for the events of the watch.
  pulse.unloadModule(microphone);
  EXPECT_TRUE(inStep(5000, [&] { return session->fault().has_value(); }))
      << "the watch did not understand the sound server's events";
  EXPECT_EQ(session->fault(), MicFault::lost);
}

TEST_F(RecorderProcessTest, PullingOutTheMicrophoneDuringATakeIsNoticed) {
  pulse.playIntoMicrophone("testmic", speech);
  makeSession();
  ASSERT_TRUE(await(session->start(kChat, true)));
  inStep(1000);
  pulse.unloadModule(microphone);
  ASSERT_TRUE(inStep(5000, [&] { return session->fault().has_value(); }))
      << "the sound server moved the stream silently and nobody noticed";
  EXPECT_EQ(session->fault(), MicFault::lost);
  EXPECT_EQ(session->phase(), std::nullopt);
  ASSERT_NE(session->held(kChat), nullptr) << "what was recorded is kept";
  // About the one second before the microphone went must be left, in a file that still decodes.
  EXPECT_NEAR(decodedSeconds(session->held(kChat)->path), 1.0, 0.3);
}

TEST_F(RecorderProcessTest, AMissingSourceFailsTheStartAndLeavesNoFile) {
  RecorderProcess recorder(clock);
  RecordConfig config;
  config.device = "no_such_source";
  const auto path = files.clipPath("a0", "ogg");
  try {
    await(recorder.start(config, path));
    // FAIL records the failure and returns without throwing, so the catch below does not swallow
    // it.
    FAIL() << "the start should fail";
  } catch (const std::exception& e) {
    // A missing source must not be taken for a missing program, which the user is told about
    // differently.
    EXPECT_FALSE(isMissingRecorderTool(std::current_exception())) << e.what();
  }
  inStep(100);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RecorderProcessTest, ChildrenEndOnSigtermEvenWhenThisProcessBlocksAndIgnoresIt) {
  pulse.playIntoMicrophone("testmic", speech);
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A blocked signal and an ignored one both carry over to a child through fork and exec. The
  // recorder has to undo both for its children, or SIGTERM would have no effect on them.
  pthread_sigmask(SIG_BLOCK, &term, &before);
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &saved);
  RecorderProcess recorder(clock);
  const auto path = files.clipPath("b0", "ogg");
  await(recorder.start(RecordConfig{}, path));
  // The children are running by now, so this process can take its own mask and handler back.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTERM, &saved, nullptr);
  inStep(600);
  // Without the stop limit running out (time stands still here), only SIGTERM can end the recorder.
  plimo::testing::loop_detail::Outcome<std::optional<std::filesystem::path>> outcome;
  std::exception_ptr error;
  bool finished = false;
  async::Task<void> driver = plimo::testing::loop_detail::drive(recorder.stop(), outcome, error, finished);
  // This helper turns the loop without moving the virtual clock, unlike `inStep`, which would let
  // the stop limit pass.
  ASSERT_TRUE(plimo::testing::runUntil([&] { return finished; }, std::chrono::seconds(5), scope.context()))
      << "the recorder ignored SIGTERM like this process";
  ASSERT_FALSE(error);
  // Being ended by SIGTERM must still leave a finished file: about 0.6 seconds were recorded, and
  // a good part of them has to decode.
  EXPECT_GT(decodedSeconds(path), 0.3);
}

TEST_F(RecorderProcessTest, WithoutTheEncoderTheTakeIsAWaveFile) {
  pulse.playIntoMicrophone("testmic", speech);
  ScopedEnv path("PATH", onlyTools(home.root() / "bin", {"parecord", "pactl"}));
  makeSession();
  ASSERT_TRUE(await(session->start(kChat, true)));
  inStep(1000);
  auto sent = await(session->finish());
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->second.mime, "audio/wav");
  EXPECT_EQ(sent->second.ext, "wav");
  // The header is read by hand because the narrowed PATH has no ffprobe.
  std::ifstream in(sent->second.path, std::ios::binary);
  std::string header(44, '\0');
  in.read(header.data(), 44);
  ASSERT_EQ(header.substr(0, 4), "RIFF");
  uint32_t dataBytes = 0;
  // In this 44-byte header the last four bytes give the size of the sound data.
  std::memcpy(&dataBytes, &header[40], 4);
  // Holds only if the size was filled in with the final count once the take had ended.
  EXPECT_EQ(dataBytes + 44, std::filesystem::file_size(sent->second.path));
  // The data runs at 96000 bytes a second, so a take of 1000 ms has about 96000 of them.
  EXPECT_NEAR(dataBytes / 96000.0, sent->second.durationMs / 1000.0, 0.1);
}

TEST_F(RecorderProcessTest, WithoutTheRecorderTheFaultNamesTheMissingTool) {
  ScopedEnv path("PATH", onlyTools(home.root() / "bin", {"ffmpeg", "pactl"}));
  makeSession();
  // A missing program makes the start answer false instead of throwing; the fault then carries the
  // reason.
  EXPECT_FALSE(await(session->start(kChat, true)));
  EXPECT_EQ(session->fault(), MicFault::missingTools);
}

TEST_F(RecorderProcessTest, AnEncoderThatDiesEndsTheTakeWithoutTakingTheApplicationDown) {
  pulse.playIntoMicrophone("testmic", speech);
  const auto bin = home.root() / "bin";
  ScopedEnv path("PATH", onlyTools(bin, {"parecord", "pactl"}));
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
  makeSession();
  ASSERT_TRUE(await(session->start(kChat, true)));
  // The start itself succeeded; the loss shows afterwards, when the phase empties without anyone
  // stopping the take.
  ASSERT_TRUE(inStep(3000, [&] { return !session->phase(); })) << "the take went on without its encoder";
  // No clip is kept here, unlike after a lost microphone, where the recorded part is held.
  EXPECT_EQ(session->held(kChat), nullptr);
}

TEST_F(RecorderProcessTest, ARecorderThatIgnoresSigtermIsKilledAfterThreeSeconds) {
  const auto bin = home.root() / "bin";
  ScopedEnv path("PATH", onlyTools(bin, {"pactl", "ffmpeg", "sleep"}));
  // A recorder that ignores SIGTERM, reports an opened device on stderr so that the start goes
  // through, and then runs until it is killed. It needs `sleep` from the narrowed PATH; the shell
  // is named by its full path.
  std::ofstream(bin / "parecord") << "#!/bin/sh\ntrap '' TERM\n"
                                     "echo 'Connected to device testmic (index: 1, suspended: no).' >&2\n"
                                     "while :; do sleep 0.05; done\n";
  std::filesystem::permissions(bin / "parecord", std::filesystem::perms::owner_all);
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "a sample stream" : "a file take");
    RecorderProcess recorder(clock);
    if (stream) {
      await(recorder.startStream(streamConfig(16000, 1)));
    } else {
      await(recorder.start(RecordConfig{}, files.clipPath("c0", "ogg")));
    }
    plimo::testing::loop_detail::Outcome<std::optional<std::filesystem::path>> outcome;
    std::exception_ptr error;
    bool finished = false;
    async::Task<void> driver = plimo::testing::loop_detail::drive(recorder.stop(), outcome, error, finished);
    // Half a second of real time passes while the virtual clock stands still, so the stop limit
    // cannot have run out yet.
    plimo::testing::runFor(std::chrono::milliseconds(500), scope.context());
    EXPECT_FALSE(finished) << "it was asked with SIGTERM and ignores it";
    // Moves the clock by the default limit in one go, which sets off the kill without a real wait.
    clock.advance(RecorderProcess::Options{}.stopLimit);
    EXPECT_TRUE(plimo::testing::runUntil([&] { return finished; }, std::chrono::seconds(5), scope.context()))
        << "killed once the stop limit passed";
  }
}

TEST_F(RecorderProcessTest, AChosenMicrophoneThatIsGoneRecordsFromTheDefaultIntoTheSamePath) {
  pulse.playIntoMicrophone("testmic", speech);
  VoiceRecorder recorder(clock, files, std::make_unique<RecorderProcess>(clock),
                         [] { return std::optional<MicDevice>(MicDevice{"gone_mic", "Gone"}); });
  std::vector<std::string> lost;
  recorder.onInputLost = [&](const std::string& id) { lost.push_back(id); };
  await(recorder.start());
  EXPECT_EQ(lost, std::vector<std::string>{"gone_mic"});
  // No value stands for the default source, so the lost id must not be shown as the opened one.
  EXPECT_EQ(recorder.openedInput(), std::nullopt);
  inStep(800);
  auto clip = await(recorder.stop());
  await(recorder.dispose());
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->path, *recorder.path());
  EXPECT_NEAR(decodedSeconds(clip->path), 0.8, 0.2);
}

TEST_F(RecorderProcessTest, TheMicrophoneListHoldsCaptureSourcesOnly) {
  const std::vector<MicDevice> mics = await(listMicrophones());
  EXPECT_EQ(mics, (std::vector<MicDevice>{{"testmic", "Test microphone"}})) << "monitors of sinks are not microphones";
  pulse.unloadModule(microphone);
  // With the microphone gone the list is empty, and that is an answer, not an error.
  EXPECT_TRUE(await(listMicrophones()).empty());
}

TEST_F(RecorderProcessTest, AStreamGivesTheSpokenSamplesInTheAskedRateAndChannels) {
  pulse.playIntoMicrophone("testmic", speech);
  for (auto [rate, channels] : {std::pair{16000, 1}, std::pair{48000, 2}}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
    RecorderProcess recorder(clock);
    Heard heard;
    recorder.listen(hearInto(heard));
    await(recorder.startStream(streamConfig(rate, channels)));
    EXPECT_EQ(recorder.source(), "testmic") << "the default source when none is asked for";
    const gint64 opened = g_get_monotonic_time();
    inStep(1500);
    const double seconds = (g_get_monotonic_time() - opened) / 1e6;
    // Taken before the stop, so that the time spent stopping does not enter the comparison.
    const size_t bytes = heard.bytes.size();
    await(recorder.stop());
    // Two bytes per sample and channel: 1.5 seconds make 48000 bytes at 16000 Hz mono and 288000
    // at 48000 Hz stereo, give or take a tenth.
    EXPECT_NEAR(static_cast<double>(bytes), rate * channels * 2 * seconds, rate * channels * 2 * seconds * 0.1);
    // More than one piece shows that samples come while recording goes on, not in one block at the
    // end.
    EXPECT_GT(heard.chunks, 1u);
    const testing::Pcm pcm = asPcm(heard.bytes, rate, channels);
    EXPECT_TRUE(std::any_of(pcm.samples.begin(), pcm.samples.end(), [](int16_t v) { return std::abs(v) > 1000; }))
        << "the sentence was heard";
    EXPECT_TRUE(heard.errors.empty());
    EXPECT_EQ(heard.ends, 0) << "a stream that was stopped did not end by itself";
  }
}

// The byte count cannot tell some formats apart: 16000 Hz stereo and 32000 Hz mono both make 64000
// bytes a second. The pitch of a known tone can.
TEST_F(RecorderProcessTest, AStreamedToneKeepsItsPitchSoTheSamplesAreSixteenBitAtTheAskedRate) {
  const auto tone = home.root() / "tone.wav";
  testing::writeTone(tone, 10, 440);
  pulse.playIntoMicrophone("testmic", tone.string());
  for (auto [rate, channels] : {std::pair{16000, 1}, std::pair{48000, 2}}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
    RecorderProcess recorder(clock);
    Heard heard;
    recorder.listen(hearInto(heard));
    await(recorder.startStream(streamConfig(rate, channels, "testmic")));
    inStep(1200);
    await(recorder.stop());
    // A wrong rate would read a third or three times the pitch, and another sample format noise;
    // the margin leaves room for a gap the sound server drops under load.
    EXPECT_NEAR(testing::toneFrequency(asPcm(heard.bytes, rate, channels)), 440, 30);
  }
}

TEST_F(RecorderProcessTest, AStreamFromAMissingInputFailsAndTheDefaultStillOpensAfterwards) {
  RecorderProcess recorder(clock);
  Heard heard;
  recorder.listen(hearInto(heard));
  try {
    await(recorder.startStream(streamConfig(16000, 1, "no_such_source")));
    FAIL() << "an input that cannot be opened fails the stream, not a silent empty one";
  } catch (const std::exception& e) {
    EXPECT_FALSE(isMissingRecorderTool(std::current_exception())) << e.what();
  }
  // The failed start must not leave a recording stream behind at the server.
  EXPECT_TRUE(recordingStreamsBecome(0));
  // Stopping after a failed start is allowed, and the same recorder can then open the default
  // source.
  await(recorder.stop());
  pulse.playIntoMicrophone("testmic", speech);
  await(recorder.startStream(streamConfig(16000, 1)));
  EXPECT_TRUE(inStep(2000, [&] { return heard.chunks > 0; }));
  await(recorder.dispose());
}

TEST_F(RecorderProcessTest, NoSamplesArriveOnceTheStreamWasEnded) {
  pulse.playIntoMicrophone("testmic", speech);
  // One way to end a stream, and whether it is called from inside the sample callback, where the
  // recorder is still in the middle of a delivery.
  struct Ending {
    const char* name;
    bool insideTheListener;
    std::function<async::Task<void>(RecorderProcess&)> end;
  };
  const std::vector<Ending> endings = {
      {"stop", false, [](RecorderProcess& r) -> async::Task<void> { co_await r.stop(); }},
      {"cancel", false, [](RecorderProcess& r) { return r.cancel(); }},
      {"dispose", false, [](RecorderProcess& r) { return r.dispose(); }},
      {"stop from the listener", true, [](RecorderProcess& r) -> async::Task<void> { co_await r.stop(); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    RecorderProcess recorder(clock);
    // Holds the stop that the listener starts, since the callback cannot wait for it. Declared
    // after the recorder, it is destroyed before it.
    async::TaskGroup ends("test");
    Heard heard;
    RecorderEvents events = hearInto(heard);
    size_t atEnd = 0;
    if (ending.insideTheListener) {
      // `deliver` is a copy of the first callback, taken before the assignment replaces it;
      // calling `events.samples` by reference would make the new callback call itself.
      events.samples = [&, deliver = events.samples](std::string_view pcm) {
        deliver(pcm);
        // Acts on the third piece alone. The total is noted after that piece was added, so a
        // fourth one would show as a difference at the end.
        if (heard.chunks != 3) return;
        atEnd = heard.bytes.size();
        ends.add(ending.end(recorder));
      };
    }
    recorder.listen(events);
    await(recorder.startStream(streamConfig(16000, 1)));
    ASSERT_TRUE(inStep(3000, [&] { return heard.chunks >= 3; }));
    if (!ending.insideTheListener) {
      // Seeing one stream first gives the later zero its meaning: the search does find this
      // application's streams.
      ASSERT_TRUE(recordingStreamsBecome(1));
      // Read after the polling above, which turns the loop and lets more samples in.
      atEnd = heard.bytes.size();
      await(ending.end(recorder));
    }
    // Immediately true for the endings outside the listener, which were awaited already.
    EXPECT_TRUE(inStep(3000, [&] { return ends.empty(); }));
    EXPECT_TRUE(recordingStreamsBecome(0)) << "the sound server still records";
    // Leaves time for a late piece to arrive before the totals are compared.
    inStep(300);
    EXPECT_EQ(heard.bytes.size(), atEnd);
    EXPECT_TRUE(heard.errors.empty());
    EXPECT_EQ(heard.ends, 0);
  }
}

TEST_F(RecorderProcessTest, AStoppedStreamStartsAgainOnTheSameRecorderButADisposedOneDoesNot) {
  pulse.playIntoMicrophone("testmic", speech);
  RecorderProcess recorder(clock);
  Heard heard;
  recorder.listen(hearInto(heard));
  await(recorder.startStream(streamConfig(16000, 1)));
  ASSERT_TRUE(inStep(2000, [&] { return heard.chunks > 0; }));
  EXPECT_EQ(await(recorder.stop()), std::nullopt) << "a stream has no file";
  // `heard` collects over both streams, so the second one shows as growth beyond this size.
  const size_t before = heard.bytes.size();
  await(recorder.startStream(streamConfig(16000, 1)));
  EXPECT_TRUE(inStep(2000, [&] { return heard.bytes.size() > before; }));
  await(recorder.dispose());
  // Disposing is final: a new start is a misuse and throws, while after `stop` it is allowed.
  EXPECT_THROW(await(recorder.startStream(streamConfig(16000, 1))), std::logic_error);
  EXPECT_TRUE(recordingStreamsBecome(0));
}

TEST_F(RecorderProcessTest, PullingOutTheMicrophoneDuringAStreamIsReported) {
  pulse.playIntoMicrophone("testmic", speech);
  RecorderProcess recorder(clock);
  Heard heard;
  recorder.listen(hearInto(heard));
  await(recorder.startStream(streamConfig(16000, 1, "testmic")));
  ASSERT_TRUE(inStep(2000, [&] { return heard.chunks > 0; }));
  pulse.unloadModule(microphone);
  ASSERT_TRUE(inStep(5000, [&] { return !heard.errors.empty(); }))
      << "the sound server moved the stream silently and nobody noticed";
  // Exactly one report, although both the removal and the end of the stream could give rise to
  // one.
  EXPECT_EQ(heard.errors, std::vector<std::string>{"InputSourceLost"});
  await(recorder.dispose());
}

TEST(MicrophoneListTest, MonitorsLoopbacksAndNamelessSourcesAreLeftOut) {
  const char* list = R"([
    {"name":"alsa_input.usb","description":"USB Mic","properties":{"device.class":"sound"}},
    {"name":"alpha.monitor","description":"Monitor of Alpha","properties":{"device.class":"monitor"}},
    {"name":"hidden","description":"Hidden monitor","properties":{"device.class":"monitor"}},
    {"name":"loop","description":"Loopback of mic"},
    {"name":"bare"},
    {"description":"no name"},
    7
  ])";
  // The name ending, the device class or the description is enough to leave a source out: "hidden"
  // has just the class against it and "loop" just its description. A source without a description
  // shows its name instead, and an entry that is not an object is passed over without spoiling the
  // list.
  EXPECT_EQ(microphonesFromSourceList(list),
            (std::vector<MicDevice>{{"alsa_input.usb", "USB Mic"}, {"bare", "bare"}}));
  // Valid JSON that is no array throws just as broken text does, so a bad answer is not mistaken
  // for a machine without microphones.
  EXPECT_THROW(microphonesFromSourceList("{}"), std::runtime_error);
  EXPECT_THROW(microphonesFromSourceList("not json"), std::runtime_error);
}

// The kind of each microphone, from the device properties PulseAudio or PipeWire give its source.
TEST(MicrophoneListTest, EachMicrophonesKindComesFromItsDeviceProperties) {
  struct Case {
    const char* properties;
    MicKind kind;
  };
  // The bus or the form factor alone is enough for a built-in microphone. For Bluetooth the
  // protocol or profile decides, in PulseAudio's spelling or PipeWire's, and a Bluetooth source
  // that names neither counts as SCO.
  const std::vector<Case> cases = {
      {R"({"device.bus":"usb","device.form_factor":"microphone"})", MicKind::usb},
      {R"({"device.bus":"pci","device.form_factor":"internal"})", MicKind::builtIn},
      {R"({"device.form_factor":"internal"})", MicKind::builtIn},
      {R"({"device.bus":"pci"})", MicKind::builtIn},
      {R"({"device.bus":"bluetooth","bluetooth.protocol":"headset_head_unit"})", MicKind::bluetoothSco},
      {R"({"device.api":"bluez5","api.bluez5.profile":"headset-head-unit"})", MicKind::bluetoothSco},
      {R"({"device.bus":"bluetooth","bluetooth.protocol":"a2dp_source"})", MicKind::bluetoothA2dp},
      {R"({"device.api":"bluez5","api.bluez5.profile":"bap-duplex"})", MicKind::bluetoothLe},
      {R"({"device.bus":"bluetooth"})", MicKind::bluetoothSco},
      {R"({"device.class":"sound"})", MicKind::unknown},
  };
  for (const Case& c : cases) {
    const std::string list = std::string(R"([{"name":"mic","description":"Mic","properties":)") + c.properties + "}]";
    const std::vector<MicDevice> mics = microphonesFromSourceList(list);
    ASSERT_EQ(mics.size(), 1u) << c.properties;
    EXPECT_EQ(mics[0].kind, c.kind) << c.properties;
  }
  // Without any properties the source name still tells: "bluez_input" marks a Bluetooth
  // microphone, while a plain name stays unknown.
  EXPECT_EQ(microphonesFromSourceList(R"([{"name":"bluez_input.00_11","description":"Headset"}])")[0].kind,
            MicKind::bluetoothSco);
  EXPECT_EQ(microphonesFromSourceList(R"([{"name":"bare"}])")[0].kind, MicKind::unknown);
}

}  // namespace
}  // namespace plimo::voice
