// The voice chat microphone over a scripted recorder: frames from chunks of any size, utterances
// cut from the ring, clips joined and restored, the WAV file, quiet restarts and a failing input.

#include "app/voice_chat/voice_chat_mic.h"

#include "app/async/virtual_clock.h"
#include "app/localstores/local_store.h"
#include "app/voice_chat/pcm16.h"
#include "tests/app/voice/fake_recorder_backend.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace plimo::voice_chat {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runTask;
using voice::testing::FakeRecorderBackend;
using voice::testing::RecorderScript;

// The tests push frames of known loudness through a scripted recorder into a real VoiceChatMic and
// compare the resulting clips, byte for byte, with the audio kept in `fed`. The stream runs at 32
// bytes per millisecond, so a time in the audio times 32 is an offset in `fed`. MicTest uses a
// microphone without a device list. MicRouteTest adds one that follows chosen inputs, listed by a
// scripted device backend, and reads the order of opened devices from the recorder script.
// Detection follows the frames fed, while restarts follow the virtual clock.
class Inputs : public voice::AudioDeviceBackend {
 public:
  std::function<void()> followOutputs(std::function<void(std::vector<voice::OutputDevice>)>) override {
    return [] {};
  }
  async::Task<std::vector<voice::MicDevice>> listInputs() override {
    ++listings;
    co_return mics;
  }
  // What the next listing returns. A change is seen only after refreshInputs().
  std::vector<voice::MicDevice> mics;
  int listings = 0;
};

// One 50 ms frame at about `dbfs`, its samples made distinct by a counter so that any slice of the
// stream can be found again in a clip.
std::string frameAt(double dbfs, uint32_t& seed) {
  const int amplitude = static_cast<int>(32768 * std::pow(10.0, dbfs / 20));
  std::string out(kFrameBytes, '\0');
  for (int i = 0; i < kFrameBytes / 2; ++i) {
    // Unsigned arithmetic wraps, so the sequence is the same on each run. The caller keeps the
    // seed, which carries on from frame to frame and keeps equal levels from giving equal bytes.
    seed = seed * 1664525u + 1013904223u;
    const int jitter = static_cast<int>(seed >> 29);  // 0..7
    // The jitter of at most 7 is small beside the 3276 of a -20 dBFS frame, and a -60 dBFS frame
    // of 32 stays far below that.
    const int16_t v = static_cast<int16_t>((i % 2 ? amplitude : -amplitude) + jitter);
    out[2 * i] = static_cast<char>(v & 0xff);
    out[2 * i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  return out;
}

// Runs a shell line and returns what it printed. If the pipe cannot be opened or the tool is not
// installed, the result is empty and the comparison in the test fails.
std::string command(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    std::array<char, 256> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), p)) out.append(buffer.data(), n);
    ::pclose(p);
  }
  return out;
}

class MicTest : public ::testing::Test {
 protected:
  MicTest() : files(home.cache() / "voice", clock) {
    // Loudness alone: the speech decisions then follow the levels exactly.
    makeSpeechModel = [] { return std::unique_ptr<SpeechModel>(); };
    mic.signals().connect([this](const VadSignal& s) { signals.push_back(toString(s)); });
    // The level is reported once per whole frame, so this counts the frames the microphone made
    // from the chunks.
    mic.level().connect([this](double) { ++frames; });
  }
  ~MicTest() override {
    // The microphone is disposed while the script, files and clock it uses still exist, and before
    // the global model factory is put back.
    runTask(mic.dispose(), scope.context());
    makeSpeechModel = [] { return loadSpeechModel(); };
  }

  // Frames of `dbfs`, each its own chunk; the stream as fed is kept in `fed`.
  void feed(int count, double dbfs) {
    for (int i = 0; i < count; ++i) {
      const std::string frame = frameAt(dbfs, seed);
      fed += frame;
      script->samples(frame);
    }
  }
  void quiet(int count) { feed(count, -60); }
  void loud(int count) { feed(count, -20); }
  // Skips the 44-byte WAV header, leaving samples that can be compared with a slice of `fed`.
  std::string pcmOf(const voice::RecordedClip& clip) { return files.read(clip.path).substr(44); }
  void advance(int64_t ms) { clock.advance(async::Millis(ms)); }

  ContextScope scope;
  plimo::testing::TempHome home;
  async::VirtualClock clock;
  voice::VoiceClipFiles files;
  std::shared_ptr<RecorderScript> script = std::make_shared<RecorderScript>();
  // Must stay below the clock, files and script, since its initialiser uses all three. Without a
  // device list it opens the default input.
  VoiceChatMic mic{clock, files, std::make_unique<FakeRecorderBackend>(script), nullptr};
  std::vector<std::string> signals;
  int frames = 0;
  std::string fed;
  uint32_t seed = 1;
};

TEST_F(MicTest, ChunksOfAnySizeMakeWholeFramesAndTheConfigAsksForRawPcm) {
  runTask(mic.start(), scope.context());
  ASSERT_EQ(script->streams.size(), 1u);
  EXPECT_EQ(script->streams[0].encoder, voice::AudioEncoder::pcm16);
  EXPECT_EQ(script->streams[0].sampleRate, 16000);
  EXPECT_EQ(script->streams[0].channels, 1);
  EXPECT_EQ(script->streams[0].device, std::nullopt);
  const std::string chunk(1000, '\0');
  // 8 chunks of 1000 bytes are 8000 bytes, or exactly 5 frames of 1600. No frame ends on the edge
  // of a chunk before the last one, so bytes have to be carried over.
  for (int i = 0; i < 8; ++i) script->samples(chunk);
  EXPECT_EQ(frames, 5);
}

TEST_F(MicTest, AnUtteranceIsCutFrom500MsBeforeItsOnsetTo300MsAfterItsLastVoice) {
  runTask(mic.start(), scope.context());
  quiet(28);  // 0 to 1400 ms
  loud(20);   // 1400 to 2400 ms
  quiet(30);  // the 1200 ms of silence end it
  ASSERT_EQ(signals.size(), 2u);
  // The start is reported after 250 ms of loud audio, five frames, but the onset points back to
  // the first of them.
  EXPECT_EQ(signals[0], "VadSpeechStart(at 1650, onset 1400)");
  EXPECT_EQ(signals[1].rfind("VadSpeechEnd(", 0), 0u) << signals[1];
  auto clip = runTask(mic.takeClip(), scope.context());
  ASSERT_TRUE(clip);
  const size_t lastVoiceMs = 2400;
  // The cut starts at 1400 - 500 = 900 ms, byte 28800, and ends at 2400 + 300 = 2700 ms, byte
  // 86400. That is 57600 bytes, the 1800 ms checked next.
  EXPECT_EQ(pcmOf(*clip), fed.substr(28800, (lastVoiceMs + 300) * 32 - 28800));
  EXPECT_EQ(clip->durationMs, 1800);
  EXPECT_EQ(clip->mime, "audio/wav");
  EXPECT_EQ(clip->path.parent_path(), files.folder());
  struct stat st {};
  ASSERT_EQ(::stat(clip->path.c_str(), &st), 0);
  // Recorded speech is private: only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // soxi reads the header independently of the code that wrote it.
  EXPECT_EQ(command("soxi -r '" + clip->path.string() + "'"), "16000\n");
  EXPECT_EQ(command("soxi -c '" + clip->path.string() + "'"), "1\n");
  EXPECT_FALSE(runTask(mic.takeClip(), scope.context())) << "a clip is taken once";
}

TEST_F(MicTest, ASecondUtteranceJoinsAnUntakenClip) {
  runTask(mic.start(), scope.context());
  quiet(28);
  loud(20);
  quiet(30);  // first utterance finished at 3600 ms, not taken
  // The same cut as for a single utterance: 900 to 2700 ms of the stream.
  const std::string first = fed.substr(28800, 2700 * 32 - 28800);
  loud(2);  // too short for speech: nothing starts
  quiet(10);
  // 90 frames have been fed by now, so the new onset lies at 4500 ms, byte 144000.
  const size_t onset = fed.size();
  loud(20);
  quiet(30);
  ASSERT_EQ(signals.size(), 4u) << signals.back();
  auto joined = runTask(mic.takeClip(), scope.context());
  ASSERT_TRUE(joined);
  const std::string pcm = pcmOf(*joined);
  EXPECT_EQ(pcm.substr(0, first.size()), first);
  EXPECT_EQ(pcm.substr(first.size(), kFrameBytes), fed.substr(onset, kFrameBytes))
      << "the joined audio follows from the new onset, without the lead";

}

TEST_F(MicTest, NothingCapturedGivesNoClipAndARunningCaptureIsTaken) {
  runTask(mic.start(), scope.context());
  EXPECT_FALSE(runTask(mic.takeClip(), scope.context()));
  quiet(28);
  // 300 ms of voice, just past the 250 ms needed to start a capture and with no silence to end it.
  loud(6);
  ASSERT_TRUE(mic.capturing());
  auto running = runTask(mic.takeClip(), scope.context());
  ASSERT_TRUE(running) << "the capture still running is taken";
  EXPECT_FALSE(mic.capturing());
}

class MicRouteTest : public MicTest {
 protected:
  MicRouteTest() {
    auto backend = std::make_unique<Inputs>();
    // AudioDevices takes the backend over, so this raw pointer, kept to change the list later, is
    // good only as long as `devices` lives.
    inputs = backend.get();
    inputs->mics = {{"usb", "USB"}};
    devices = std::make_unique<voice::AudioDevices>(clock, store, std::move(backend));
    runTask(devices->load(), scope.context());
    runTask(devices->chooseInput(voice::MicDevice{"usb", "USB"}), scope.context());
    runTask(devices->refreshInputs(), scope.context());
    // Shares the script with the base fixture's microphone. These tests never start that one, so
    // the streams listed belong to `routed`.
    routed = std::make_unique<VoiceChatMic>(clock, files, std::make_unique<FakeRecorderBackend>(script), devices.get());
    routed->onStillQuiet = [this] { ++stillQuiet; };
    routed->signals().connect([this](const VadSignal& s) { signals.push_back(toString(s)); });
  }
  ~MicRouteTest() override {
    // `routed` holds a plain pointer to the devices, so it is disposed first.
    runTask(routed->dispose(), scope.context());
    devices->dispose();
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& c : script->streams) out.push_back(c.device.value_or("default"));
    return out;
  }

  MemoryStore store;
  Inputs* inputs = nullptr;
  std::unique_ptr<voice::AudioDevices> devices;
  std::unique_ptr<VoiceChatMic> routed;
  int stillQuiet = 0;
};

TEST_F(MicRouteTest, QuietRestartsWaitOneTwoThenFourSecondsAndThenGiveUp) {
  runTask(routed->start(), scope.context());
  ASSERT_EQ(opened(), std::vector<std::string>{"usb"});
  // Each wait counts from the stream before it, and no samples ever arrive. New streams open 1, 2
  // and 4 seconds after the start, making four in all.
  const std::pair<int64_t, size_t> waits[] = {{1000, 2}, {1000, 3}, {2000, 4}};
  for (const auto& [wait, streams] : waits) {
    advance(wait - 1);
    EXPECT_EQ(script->streams.size(), streams - 1);
    advance(1);
    EXPECT_EQ(script->streams.size(), streams) << "after " << wait;
  }
  // After the fourth stream the microphone waits another 4 seconds, then reports once that it is
  // still quiet and opens nothing more.
  advance(3999);
  EXPECT_EQ(stillQuiet, 0);
  advance(1);
  EXPECT_EQ(stillQuiet, 1);
  EXPECT_EQ(script->streams.size(), 4u);
}

TEST_F(MicRouteTest, AFailingChosenInputIsReportedLostAndTheDefaultOpens) {
  script->failing = {"usb"};
  std::vector<voice::DeviceNotice::Type> notices;
  devices->notices().connect([&](const voice::DeviceNotice& n) { notices.push_back(n.type); });
  runTask(routed->start(), scope.context());
  // The failed attempt is listed too, which shows that the chosen input was tried before the
  // default.
  EXPECT_EQ(opened(), (std::vector<std::string>{"usb", "default"}));
  EXPECT_EQ(notices, std::vector{voice::DeviceNotice::Type::fellBack});
  EXPECT_TRUE(routed->running());
}

TEST_F(MicRouteTest, AStreamErrorOnTheChosenInputReopensOnTheFallback) {
  runTask(routed->start(), scope.context());
  script->fail(std::make_exception_ptr(std::runtime_error("gone")));
  // The reopening is not done inside the error callback's own call, so the clock is moved a little
  // to let it run.
  advance(1);
  EXPECT_EQ(opened(), (std::vector<std::string>{"usb", "default"}));
  EXPECT_TRUE(routed->running());
}

TEST_F(MicRouteTest, AnInputChangeWaitsForTheUtteranceAndItsNoiseGivesTheUntakenClipBack) {
  inputs->mics = {{"usb", "USB"}, {"usb2", "USB 2"}};
  runTask(devices->refreshInputs(), scope.context());
  runTask(routed->start(), scope.context());
  quiet(28);
  loud(20);
  quiet(30);
  const std::string first = fed.substr(28800, 2700 * 32 - 28800);
  // Six loud frames start a second utterance, which holds back the coming switch while the first
  // clip is still untaken.
  loud(6);
  ASSERT_TRUE(routed->capturing());
  runTask(devices->chooseInput(voice::MicDevice{"usb2", "USB 2"}), scope.context());
  EXPECT_EQ(opened(), std::vector<std::string>{"usb"}) << "no switch inside an utterance";
  // No more audio comes, so the clock ends the unfinished utterance. It counts as noise: the held
  // switch goes ahead, and the first clip must come back without the six frames joined to it.
  advance(1000);
  EXPECT_EQ(signals.back().rfind("VadNoise(", 0), 0u) << signals.back();
  EXPECT_EQ(opened(), (std::vector<std::string>{"usb", "usb2"}));
  auto clip = runTask(routed->takeClip(), scope.context());
  ASSERT_TRUE(clip);
  EXPECT_EQ(pcmOf(*clip), first);
}

TEST_F(MicTest, LosingTheDefaultStreamStopsAndTellsTheDriver) {
  int lost = 0;
  mic.onLost = [&](std::exception_ptr) { ++lost; };
  runTask(mic.start(), scope.context());
  // This microphone has no device list and so no other input to fall back on. It stops and reports
  // the loss once.
  script->stopped();
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(mic.running());
}

}  // namespace
}  // namespace plimo::voice_chat
