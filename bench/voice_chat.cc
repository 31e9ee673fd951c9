// Figures of the on-device speech model, printed one per line:
//  - windows per second of SileroVad::process on one thread, and that as a multiple of real time
//    (31.25 windows a second; the goal is at least 200 times);
//  - 50 ms frames per second of VoiceFeatures::analyze with the model always on (the costliest
//    case: capturing or the bot speaking), as a multiple of real time (20 frames a second);
//  - heap allocations per window and per frame, which must be 0;
//  - 50 ms frames per second through the whole voice chat microphone (ring, features, detector and
//    the cutting of clips) with the model idle (quiet input) and awake (the bot speaking).
// The audio is the reference clip of the tests, played in a loop.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/kit/atomic_file.h"
#include "app/voice/voice_clip_files.h"
#include "app/voice_chat/pcm16.h"
#include "app/voice_chat/silero_vad.h"
#include "app/voice_chat/voice_chat_mic.h"
#include "app/voice_chat/voice_features.h"

#include <filesystem>

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace plimo::voice_chat;
using Clock = std::chrono::steady_clock;

// The whole file, or nothing when it cannot be read; the model and the clip are a few megabytes.
std::vector<uint8_t> bytesOf(const std::string& path) {
  const std::optional<std::string> text = plimo::kit::readFile(path, size_t{64} << 20);
  if (!text) return {};
  return {text->begin(), text->end()};
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A recorder whose stream the bench feeds by hand.
class FedStream final : public plimo::voice::RecordPackageBackend {
 public:
  plimo::voice::RecorderEvents events;
  plimo::async::Task<bool> hasPermission(bool) override { co_return true; }
  plimo::async::Task<bool> isEncoderSupported(plimo::voice::AudioEncoder) override { co_return true; }
  plimo::async::Task<void> start(plimo::voice::RecordConfig, std::filesystem::path) override { co_return; }
  plimo::async::Task<void> startStream(plimo::voice::RecordConfig) override { co_return; }
  plimo::async::Task<void> pause() override { co_return; }
  plimo::async::Task<void> resume() override { co_return; }
  plimo::async::Task<std::optional<std::filesystem::path>> stop() override { co_return std::nullopt; }
  plimo::async::Task<void> cancel() override { co_return; }
  plimo::async::Task<void> dispose() override { co_return; }
  void listen(plimo::voice::RecorderEvents e) override { events = std::move(e); }
};

// 50 ms frames per second through the whole microphone (ring, features, detector, clip cutting) for
// two seconds of `pcm` in a loop; `botSpeaking` keeps the model awake on every frame.
double micFramesPerSecond(const std::vector<uint8_t>& pcm, const std::vector<uint8_t>& weights, bool botSpeaking) {
  plimo::async::VirtualClock clock;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "plimo-bench-voice";
  plimo::voice::VoiceClipFiles files(folder, clock);
  makeSpeechModel = [&weights] { return std::make_unique<SileroVad>(weights); };
  auto backend = std::make_unique<FedStream>();
  FedStream* stream = backend.get();
  VoiceChatMic mic(clock, files, std::move(backend), nullptr);
  auto starting = mic.start();
  clock.drain();
  mic.setSpeaking(botSpeaking);
  const size_t frames = pcm.size() / kFrameBytes;
  long fed = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < 2.0) {
    for (size_t f = 0; f < frames; ++f, ++fed) {
      stream->events.samples(std::string_view(reinterpret_cast<const char*>(pcm.data()) + f * kFrameBytes, kFrameBytes));
    }
    mic.discardClip();
    elapsed = secondsSince(start);
  }
  auto disposing = mic.dispose();
  clock.drain();
  std::filesystem::remove_all(folder);
  return fed / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string source = argc > 1 ? argv[1] : PLIMO_SOURCE_DIR;
  const auto weights = bytesOf(source + "/assets/vad/silero_vad_16k.bin");
  const auto wav = bytesOf(source + "/tests/app/voice_chat/data/speech_and_silence.wav");
  if (wav.size() <= 44 || weights.size() != SileroVad::kFileLength) {
    std::fprintf(stderr, "voice chat bench: asset or clip missing under %s\n", source.c_str());
    return 1;
  }
  const std::vector<uint8_t> pcm(wav.begin() + 44, wav.end());
  std::vector<float> samples(pcm.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    int16_t s;
    std::memcpy(&s, pcm.data() + 2 * i, 2);
    samples[i] = static_cast<float>(s) / 32768.0f;
  }
  const size_t windows = samples.size() / SileroVad::kWindow;

  SileroVad model(weights);
  double sink = 0;
  for (size_t w = 0; w < windows; ++w) {  // warm up caches and the branch predictor
    sink += model.process(std::span<const float, SileroVad::kWindow>(samples.data() + w * 512, 512));
  }
  long processed = 0;
  const long before = allocations.load();
  const auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < 2.0) {
    for (size_t w = 0; w < windows; ++w, ++processed) {
      sink += model.process(std::span<const float, SileroVad::kWindow>(samples.data() + w * 512, 512));
    }
    elapsed = secondsSince(start);
  }
  const long windowAllocations = allocations.load() - before;
  const double perSecond = processed / elapsed;
  std::printf("SileroVad::process: %.0f windows/s, %.1f us a window, %.0fx real time (goal 200x)\n",
              perSecond, 1e6 / perSecond, perSecond / 31.25);
  std::printf("SileroVad::process: %.3f allocations a window\n",
              static_cast<double>(windowAllocations) / static_cast<double>(processed));

  VoiceFeatures features(&model);
  const auto always = [](double) { return true; };
  const size_t frames = pcm.size() / kFrameBytes;
  long analysed = 0;
  const long beforeFrames = allocations.load();
  const auto frameStart = Clock::now();
  elapsed = 0;
  while (elapsed < 2.0) {
    for (size_t f = 0; f < frames; ++f, ++analysed) {
      sink += features.analyze(std::span(pcm).subspan(f * kFrameBytes, kFrameBytes), always).probability;
    }
    elapsed = secondsSince(frameStart);
  }
  const long frameAllocations = allocations.load() - beforeFrames;
  const double framesPerSecond = analysed / elapsed;
  std::printf("VoiceFeatures::analyze (model on): %.0f frames/s, %.0fx real time\n", framesPerSecond,
              framesPerSecond / 20);
  std::printf("VoiceFeatures::analyze: %.3f allocations a frame\n",
              static_cast<double>(frameAllocations) / static_cast<double>(analysed));
  const std::vector<uint8_t> quiet(pcm.size(), 0);
  const double idle = micFramesPerSecond(quiet, weights, false);
  const double awake = micFramesPerSecond(pcm, weights, true);
  std::printf("VoiceChatMic frames (model idle): %.0f frames/s, %.0fx real time (goal 1000x)\n", idle, idle / 20);
  std::printf("VoiceChatMic frames (model awake): %.0f frames/s, %.0fx real time (goal 100x)\n", awake, awake / 20);
  std::printf("(checksum %.3f)\n", sink);
  std::printf("%s\n", perSecond / 31.25 >= 200 && windowAllocations == 0 && frameAllocations == 0
                          ? "goal met"
                          : "BELOW THE GOAL (run it on a quiet machine before concluding)");
  return 0;
}
