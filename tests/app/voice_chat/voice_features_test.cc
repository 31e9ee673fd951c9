/*
 * Checks the voice analysis on a recorded clip, both with and without a speech model. Frames of
 * 800 samples go in, while the model takes windows of 512, so a frame may complete one window or
 * two. Expected probabilities come from a second model, the witness, which is fed the same windows
 * by hand. The model carries state from one window to the next, so both must see the same windows
 * in the same order.
 */
#include "app/voice_chat/voice_features.h"

#include "app/voice_chat/pcm16.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace plimo::voice_chat {
namespace {

const std::filesystem::path kSource = PLIMO_SOURCE_DIR;

std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  const std::string text = testing::fileText(path);
  return {text.begin(), text.end()};
}

// The PCM bytes of the reference clip (its header is the plain 44 bytes).
std::vector<uint8_t> clipPcm() {
  auto wav = bytesOf(kSource / "tests/app/voice_chat/data/speech_and_silence.wav");
  // The four bytes at 36 name the chunk and the next four hold its size, so the samples begin at
  // 44. A header with extra chunks would fail here.
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  return {wav.begin() + 44, wav.end()};
}

// The span borrows from `pcm`, which must outlive it, and the whole frame must lie inside the data
// because `subspan` does not check.
std::span<const uint8_t> frameAt(const std::vector<uint8_t>& pcm, size_t index) {
  return std::span(pcm).subspan(index * kFrameBytes, kFrameBytes);
}

std::array<float, SileroVad::kWindow> windowAt(const std::vector<uint8_t>& pcm, size_t index) {
  std::array<float, SileroVad::kWindow> out;
  for (size_t i = 0; i < out.size(); ++i) {
    int16_t s;
    // Copying the two bytes avoids a misaligned read. It takes the host's byte order, which has to
    // be little endian to match the WAV data.
    std::memcpy(&s, pcm.data() + 2 * (index * SileroVad::kWindow + i), 2);
    // Maps -32768 to -1 and 32767 to just below 1.
    out[i] = static_cast<float>(s) / 32768.0f;
  }
  return out;
}

// Without a model the probability is -1 and a frame counts as voice. The empty frame is the
// exception, with -100 dB and no voice. The callback has nothing to wake, so it is never asked.
TEST(VoiceFeatures, WithoutAModelEveryFrameIsVoicedAndOnlyLoudnessIsMeasured) {
  VoiceFeatures features(nullptr);
  int asked = 0;
  auto want = [&](double) { return ++asked, true; };
  EXPECT_EQ(features.analyze({}, want), (VoiceFrame{-100, -1, false}));
  const auto pcm = clipPcm();
  const auto frame = frameAt(pcm, 40);
  EXPECT_EQ(features.analyze(frame, want), (VoiceFrame{dbfsOfPcm16(frame), -1, true}));
  EXPECT_EQ(asked, 0);
}

TEST(VoiceFeatures, ASleepingModelGivesNoVoiceAndWakesUpHavingHeardTheLast96Ms) {
  SileroVad model(bytesOf(kSource / "assets/vad/silero_vad_16k.bin"));
  SileroVad witness(bytesOf(kSource / "assets/vad/silero_vad_16k.bin"));
  VoiceFeatures features(&model);
  const auto pcm = clipPcm();
  const size_t first = 16;  // 0.8 s in, where frames and windows line up, in the first sentence
  // Six frames asleep: nine windows complete (the tenth is 192 samples in).
  for (size_t f = 0; f < 6; ++f) {
    int asked = 0;
    const auto result = features.analyze(frameAt(pcm, first + f), [&](double) { return ++asked, false; });
    EXPECT_EQ(asked, 1) << "asked once per frame";
    EXPECT_EQ(result.probability, -1);
    EXPECT_FALSE(result.voice);
  }
  // Frame 6 completes window 9; the model replays windows 6 to 8 from a cleared state first.
  const size_t base = first * kFrameBytes / 2 / SileroVad::kWindow;
  ASSERT_EQ(first * kFrameBytes % (2 * SileroVad::kWindow), 0u);
  // Three windows of 512 samples are 1536 samples, or 96 ms at 16 kHz. The witness is newly built,
  // so it starts from the same cleared state.
  for (size_t w = 6; w <= 8; ++w) witness.process(windowAt(pcm, base + w));
  const double p9 = witness.process(windowAt(pcm, base + 9));
  const auto woken = features.analyze(frameAt(pcm, first + 6), [](double) { return true; });
  // Exact equality is intended: the same windows through the same model and state must give the
  // same number.
  EXPECT_EQ(woken.probability, p9);
  EXPECT_EQ(woken.voice, p9 >= 0.6);
  // Frame 7 completes windows 10 and 11 and reports the higher probability; the state goes on.
  const double p10 = witness.process(windowAt(pcm, base + 10));
  const double p11 = witness.process(windowAt(pcm, base + 11));
  EXPECT_EQ(features.analyze(frameAt(pcm, first + 7), [](double) { return true; }).probability,
            std::max(p10, p11));
}

TEST(VoiceFeatures, VoiceMeansAProbabilityOfAtLeast0Point6) {
  SileroVad model(bytesOf(kSource / "assets/vad/silero_vad_16k.bin"));
  VoiceFeatures features(&model);
  const auto pcm = clipPcm();
  int voiced = 0, frames = 0;
  // Takes whole frames only; a shorter rest at the end of the clip is left out.
  for (size_t f = 0; (f + 1) * kFrameBytes <= pcm.size(); ++f, ++frames) {
    const auto result = features.analyze(frameAt(pcm, f), [](double) { return true; });
    EXPECT_EQ(result.voice, result.probability >= 0.6) << result.toString();
    voiced += result.voice;
  }
  // The clip holds both speech and silence, so a detector stuck on either answer would break one
  // of these two bounds.
  EXPECT_GT(voiced, frames / 4);
  EXPECT_LT(voiced, frames * 3 / 4);
}

TEST(VoiceFrame, TextForm) {
  // -42.25 lies exactly halfway and is rounded to the even digit, giving -42.2. The word "voice"
  // is added only when the flag is set.
  EXPECT_EQ((VoiceFrame{-42.25, 0.876, true}).toString(), "VoiceFrame(-42.2 dB, p 0.88, voice)");
  EXPECT_EQ((VoiceFrame{-100, -1, false}).toString(), "VoiceFrame(-100.0 dB, p -1.00)");
}

}  // namespace
}  // namespace plimo::voice_chat
