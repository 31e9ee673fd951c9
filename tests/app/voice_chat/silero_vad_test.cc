/*
 * Tests the speech model against recorded probabilities, its carried state, its check of the
 * weights file, and the loader that logs failures and remembers a success. The model tests read
 * the weights and a clip from the source tree, cut the clip into fixed windows and feed them
 * through the model. The loader tests write their own copies of the weights into a temporary
 * folder, so they can damage and delete them.
 */
#include "app/voice_chat/silero_vad.h"

#include "app/kit/format_error.h"
#include "app/voice_chat/speech_model.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace plimo::voice_chat {
namespace {

const std::filesystem::path kSource = PLIMO_SOURCE_DIR;
const std::filesystem::path kAsset = kSource / "assets/vad/silero_vad_16k.bin";
const std::filesystem::path kData = kSource / "tests/app/voice_chat/data";

std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  const std::string text = testing::fileText(path);
  return {text.begin(), text.end()};
}

// The samples of a 16 kHz mono 16-bit WAV file, scaled to -1..1.
std::vector<float> samplesOf(const std::vector<uint8_t>& wav) {
  // Chunks start after the 12 bytes of the RIFF header.
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    uint32_t size;
    // Copied with memcpy because the offset need not be aligned for the type. The bytes are taken
    // in host order, which assumes a little-endian machine.
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      // The declared size is limited to the bytes really present, and halving it drops an odd last
      // byte.
      std::vector<float> out(std::min<size_t>(size, wav.size() - at - 8) / 2);
      for (size_t i = 0; i < out.size(); ++i) {
        int16_t s;
        std::memcpy(&s, wav.data() + at + 8 + 2 * i, 2);
        out[i] = static_cast<float>(s) / 32768.0f;
      }
      return out;
    }
    at += 8 + size + (size & 1);
  }
  // Without a data chunk the result is empty, and the reference test then stops at its size
  // checks.
  return {};
}

// Reads numbers up to the end or the first text that is not one. A file that cannot be opened
// gives an empty list, which the assertion on the count catches.
std::vector<double> referenceProbabilities() {
  std::ifstream in(kData / "speech_and_silence.probabilities");
  std::vector<double> out;
  for (double p; in >> p;) out.push_back(p);
  return out;
}

// The index counts whole windows, so neighbouring windows do not overlap. The span only points
// into `samples`, which must outlive it and hold at least (index + 1) * kWindow values.
std::span<const float, SileroVad::kWindow> window(const std::vector<float>& samples, size_t index) {
  return std::span<const float, SileroVad::kWindow>(samples.data() + index * SileroVad::kWindow,
                                                    SileroVad::kWindow);
}

TEST(SileroVad, MatchesTheReferenceRuntimeOnEveryWindowOfSpeechAndSilence) {
  const auto asset = bytesOf(kAsset);
  ASSERT_EQ(asset.size(), SileroVad::kFileLength);
  SileroVad model(asset);
  const auto samples = samplesOf(bytesOf(kData / "speech_and_silence.wav"));
  const auto expected = referenceProbabilities();
  // The division drops an incomplete last window, so there is one reference value for each full
  // window.
  ASSERT_EQ(expected.size(), samples.size() / SileroVad::kWindow);
  ASSERT_GT(expected.size(), 200u);
  double worst = 0;
  int speech = 0;
  // The windows have to run in order through one fresh model, since each result depends on the
  // state left by those before it.
  for (size_t i = 0; i < expected.size(); ++i) {
    const double p = model.process(window(samples, i));
    EXPECT_NEAR(p, expected[i], 1e-3) << "window " << i;
    worst = std::max(worst, std::abs(p - expected[i]));
    speech += p > 0.6;
  }
  // The clip is about half speech: a model that always says one thing cannot pass.
  EXPECT_GT(speech, 60);
  EXPECT_LT(speech, 200);
  // Puts the largest deviation into the test report even on a pass, so a drift below the tolerance
  // can be seen.
  RecordProperty("worst_difference", std::to_string(worst));
}

TEST(SileroVad, StateCarriesOverAndClearedStateRepeatsItself) {
  SileroVad model(bytesOf(kAsset));
  const auto samples = samplesOf(bytesOf(kData / "speech_and_silence.wav"));
  const size_t speechWindow = 30;
  const double first = model.process(window(samples, speechWindow));
  const double second = model.process(window(samples, speechWindow));
  EXPECT_NE(first, second) << "context, h and c carry over to the next window";
  model.context.fill(0);
  model.h.fill(0);
  model.c.fill(0);
  // Exact equality is meant: with all three parts zeroed, the same input has to repeat the same
  // calculation as on a new model.
  EXPECT_EQ(model.process(window(samples, speechWindow)), first);
}

TEST(SileroVad, RefusesAnythingButAVersion5File) {
  const auto good = bytesOf(kAsset);
  auto shorter = good;
  shorter.pop_back();
  auto longer = good;
  longer.push_back(0);
  auto magic = good;
  // Byte 3 belongs to the magic and byte 4 is the version. Both of these files keep the right
  // length, so the length check alone cannot refuse them.
  magic[3] = 'E';
  auto version4 = good;
  version4[4] = 4;
  auto empty = std::vector<uint8_t>{};
  for (const auto* bytes : {&shorter, &longer, &magic, &version4, &empty}) {
    try {
      SileroVad model(*bytes);
      ADD_FAILURE() << "accepted " << bytes->size() << " bytes";
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), "Silero VAD weights: not a v5 16 kHz file");
    }
  }
}

class LoadSpeechModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id gives each test process its own folder, so the removal afterwards cannot
    // delete another one's files.
    _folder = std::filesystem::temp_directory_path() / ("plimo-vad-" + std::to_string(getpid()));
    std::filesystem::create_directories(_folder);
  }
  void TearDown() override { std::filesystem::remove_all(_folder); }
  std::filesystem::path _folder;
};

// The steps build on each other: no file, then a wrong version, then a good file, then no file
// again. The good read must come after both failures, because once it is remembered the file is no
// longer consulted.
TEST_F(LoadSpeechModel, LogsAFailureAndReadsTheAssetAgainOnTheNextCall) {
  const auto asset = _folder / "silero_vad_16k.bin";
  auto bytes = bytesOf(kAsset);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(loadSpeechModel(asset), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "plimochat: voice chat: no speech model (AssetMissing) — loudness only\n");

  bytes[4] = 4;
  testing::writeText(asset, std::string(bytes.begin(), bytes.end()));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(loadSpeechModel(asset), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "plimochat: voice chat: no speech model (FormatError) — loudness only\n");

  // Restores the version byte, so these are the original weights again.
  bytes[4] = 5;
  testing::writeText(asset, std::string(bytes.begin(), bytes.end()));
  ::testing::internal::CaptureStderr();
  EXPECT_NE(loadSpeechModel(asset), nullptr) << "the failed read was not remembered";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A good read is remembered: the asset is not read again.
  std::filesystem::remove(asset);
  EXPECT_NE(loadSpeechModel(asset), nullptr);
}

TEST(SpeechModelAsset, LiesInTheAssetsFolderBesideTheModule) {
  const auto path = speechModelAssetPath();
  EXPECT_EQ(path.filename(), "silero_vad_16k.bin");
  EXPECT_EQ(path.parent_path().filename(), "vad");
  EXPECT_EQ(path.parent_path().parent_path().filename(), "assets");
  // An absolute path keeps the lookup independent of the working directory.
  EXPECT_TRUE(path.is_absolute());
  // The build folder holds the executables and a copy of the assets, as an installation does.
  ::testing::internal::CaptureStderr();
  EXPECT_NE(loadSpeechModel(), nullptr) << path;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace plimo::voice_chat
