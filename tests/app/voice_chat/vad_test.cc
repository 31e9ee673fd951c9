#include "app/voice_chat/vad.h"

#include "app/async/virtual_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace plimo::voice_chat {
namespace {

constexpr double kQuiet = -60;

std::vector<bool> flags(const std::string& pattern) {
  std::vector<bool> out;
  for (char c : pattern) out.push_back(c == '1');
  return out;
}


// A Vad on a virtual clock with a steady floor of -60 dBFS learnt from 20 quiet frames (t = 1000).
class VadTest : public ::testing::Test {
 protected:
  explicit VadTest(bool model = true) {
    vad.hasModel = model;
    quiet(20);
  }

  // Frames of `level`; the signals with the index of the frame (from 0 for this call) that gave them.
  std::vector<std::pair<int, VadSignal>> feed(double level, const std::vector<bool>& voice) {
    std::vector<std::pair<int, VadSignal>> out;
    for (size_t i = 0; i < voice.size(); ++i) {
      if (auto signal = vad.add(level, voice[i])) out.emplace_back(static_cast<int>(i), *signal);
    }
    return out;
  }
  std::vector<std::pair<int, VadSignal>> quiet(int frames, double level = kQuiet) {
    return feed(level, std::vector<bool>(frames, false));
  }
  // Starts a capture at t = 1250 with three voiced frames (captureStart 1000, last voice 1250).
  void startWithThreeVoiced() { ASSERT_EQ(feed(-50, flags("00111")).size(), 1u); }

  async::VirtualClock clock;
  Vad vad{clock};
};

class VadWithoutModel : public VadTest {
 protected:
  VadWithoutModel() : VadTest(false) {}
};

TEST(VadFloor, IsTheMedianOfIdleLevelsNeverBelowMinus70) {
  async::VirtualClock clock;
  Vad vad(clock);
  EXPECT_EQ(vad.noiseFloor(), -70);
  for (int i = 0; i < 40; ++i) vad.add(-90);
  EXPECT_EQ(vad.noiseFloor(), -70);
  Vad even(clock);
  even.add(-50);
  even.add(-40);
  EXPECT_EQ(even.noiseFloor(), -45);
  even.add(-20);
  EXPECT_EQ(even.noiseFloor(), -40);
  // Only the last 40 levels count.
  Vad window(clock);
  for (int i = 0; i < 40; ++i) window.add(-30);
  for (int i = 0; i < 21; ++i) window.add(-55);
  EXPECT_EQ(window.noiseFloor(), -55);
  // A level that is not a number counts as -100.
  Vad nan(clock);
  for (int i = 0; i < 3; ++i) nan.add(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(nan.noiseFloor(), -70);
}

TEST_F(VadTest, SpeechStartsAtTheFifthLoudFrameWithThreeVoicedOfTheLastFive) {
  struct Case {
    const char* voice;  // one flag per loud frame
    int startFrame;     // index of the loud frame that starts, -1 for none
    int64_t onset;
  };
  const Case cases[] = {
      {"11111", 4, 1000},
      {"00111", 4, 1000},
      {"11100", 4, 1000},
      {"0101010", 5, 1050},  // three of the last five only at the sixth frame: onset t - 250
      {"1100000111", 9, 1250},
      {"1111", -1, 0},
      {"0100100100", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice);
    vad.reset();
    quiet(20);
    const auto signals = feed(-50, flags(c.voice));  // 10 dB over the floor: over the 8 dB margin
    if (c.startFrame < 0) {
      EXPECT_TRUE(signals.empty());
      continue;
    }
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].first, c.startFrame);
    const int64_t at = 1000 + 50 * (c.startFrame + 1);
    EXPECT_EQ(signals[0].second, VadSignal(VadSpeechStart{at, c.onset}));
    EXPECT_TRUE(vad.capturing());
  }
}

TEST_F(VadTest, TheStartMarginIs8DbWithAModel) {
  EXPECT_TRUE(feed(-52.5, flags("11111111")).empty());
  EXPECT_EQ(feed(-52, flags("11111")).size(), 1u);
}

TEST_F(VadWithoutModel, TheStartMarginIs12DbAndLoudnessAloneKeepsTheVoiceGoing) {
  EXPECT_TRUE(feed(-50, std::vector<bool>(10, true)).empty()) << "10 dB is under the 12 dB margin";
  vad.reset();
  quiet(20);
  auto start = feed(-48, std::vector<bool>(5, true));
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].second, VadSignal(VadSpeechStart{1250, 1000}));
  // In the capture, 150 ms of loudness 6 dB over the floor moves the last voice on (t = 1400).
  EXPECT_TRUE(feed(-54, std::vector<bool>(3, true)).empty());
  const auto end = quiet(30);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].second, VadSignal(VadSpeechEnd{2600, 1400, 400, false}));
}

TEST_F(VadTest, FourVoicedFramesEndAsNoiseAndFiveAsSpeech) {
  struct Case {
    const char* captured;  // loud frames in the capture, each voiced or not
    bool speech;
  };
  const Case cases[] = {{"1", false}, {"11", true}, {"10", false}, {"0000", false}, {"011", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.captured);
    vad.reset();
    quiet(20);
    startWithThreeVoiced();
    // Fewer than three loud frames: the last voice stays at 1250.
    feed(-50, flags(std::string(c.captured).substr(0, 2)));
    if (std::string(c.captured).size() > 2) feed(-50, flags(std::string(c.captured).substr(2)));
    const auto end = quiet(40);
    ASSERT_EQ(end.size(), 1u);
    const size_t loud = std::string(c.captured).size();
    if (loud < 3) EXPECT_EQ(end[0].first + 1 + static_cast<int>(loud), 24) << "1200 ms after 1250";
    if (c.speech) {
      ASSERT_TRUE(std::holds_alternative<VadSpeechEnd>(end[0].second)) << toString(end[0].second);
    } else {
      ASSERT_TRUE(std::holds_alternative<VadNoise>(end[0].second)) << toString(end[0].second);
      EXPECT_EQ(std::get<VadNoise>(end[0].second).onset, 1000);
    }
    EXPECT_FALSE(vad.capturing());
  }
}

TEST_F(VadTest, TheEndComesWhenTheSilenceFirstReachesTheSetTime) {
  for (int silence : {600, 1200, 2500}) {
    SCOPED_TRACE(silence);
    vad.reset();
    quiet(20);
    vad.silenceMs = Vad::clampSilence(silence);
    startWithThreeVoiced();
    // Three voiced loud frames from t0 = 1250: the last voice moves to 1400; 5 more voiced in all.
    ASSERT_TRUE(feed(-50, flags("111")).empty());
    const auto end = quiet(silence / 50);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].first, silence / 50 - 1) << "not one frame early, not one late";
    EXPECT_EQ(end[0].second, VadSignal(VadSpeechEnd{1400 + silence, 1400, 400, false}));
  }
}

TEST_F(VadTest, WhileCapturingTheFloorLearnsNothing) {
  startWithThreeVoiced();
  feed(-20, flags("0000000000"));
  EXPECT_EQ(vad.noiseFloor(), -60);
}

TEST_F(VadTest, TheBotsOwnReadingNeverStartsACapture) {
  vad.setSpeaking(true);
  EXPECT_TRUE(feed(-30, std::vector<bool>(40, true)).empty()) << "speaking but not audible";
  EXPECT_EQ(vad.noiseFloor(), -60) << "nor learnt as floor";
  vad.playbackStarted();  // at 3000
  // While barge-in is possible the reading is learnt into the floor, so it stays mostly quiet here.
  EXPECT_TRUE(quiet(18).empty());
  EXPECT_TRUE(feed(-30, std::vector<bool>(6, true)).empty()) << "the first 1200 ms are guarded";
  const auto barge = feed(-30, std::vector<bool>(6, true));
  ASSERT_EQ(barge.size(), 1u);
  // The first loud frame after the guard starts at 4200.
  EXPECT_EQ(barge[0].second, VadSignal(VadBargeIn{4500, 4200}));
}

TEST_F(VadTest, BargeInNeedsFourOfSixFramesAtTheHigherProbabilityAnd18Db) {
  struct Case {
    double level;
    const char* voice;
    int frame;  // of the barge-in, -1 for none
  };
  const Case cases[] = {
      {-42, "111111", 5},  {-42, "001111", 5}, {-42, "101010", -1},
      {-43, "111111", -1},  // 17 dB
      {-42, "0011011", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice);
    vad.reset();
    vad.setSpeaking(false);
    quiet(20);
    vad.setSpeaking(true);
    vad.playbackStarted();
    quiet(24);  // the guard: playback began at 1000 and the reading is audible from 2200
    const auto signals = feed(c.level, flags(c.voice));
    if (c.frame < 0) {
      EXPECT_TRUE(signals.empty());
    } else {
      ASSERT_EQ(signals.size(), 1u);
      EXPECT_EQ(signals[0].first, c.frame);
      EXPECT_TRUE(std::holds_alternative<VadBargeIn>(signals[0].second));
    }
  }
}

TEST_F(VadTest, WithBargeInOffTheReadingIsNeitherInterruptedNorLearntAsFloor) {
  vad.bargeIn = false;
  vad.setSpeaking(true);
  vad.playbackStarted();
  EXPECT_TRUE(feed(-20, std::vector<bool>(80, true)).empty());
  EXPECT_EQ(vad.noiseFloor(), -60);
  EXPECT_EQ(vad.holdStart(), std::nullopt);
}

TEST_F(VadTest, AShortPauseInTheReadingKeepsItsStartAndALongOneArmsTheGuardAgain) {
  struct Case {
    int pauseFrames;      // frames the reading was stopped
    int64_t pauseClockMs; // real time that passed with the frames standing still
    bool guarded;
  };
  const Case cases[] = {{16, 0, false}, {30, 0, true}, {0, 800, false}, {0, 1500, true}, {20, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pauseFrames * 1000 + c.pauseClockMs);
    vad.reset();
    vad.setSpeaking(false);
    quiet(20);
    vad.setSpeaking(true);
    vad.playbackStarted();
    quiet(30);  // 1500 ms audible: past the guard
    vad.playbackStopped();
    quiet(c.pauseFrames);
    clock.advance(async::Millis(c.pauseClockMs));
    vad.playbackStarted();
    const auto signals = feed(-30, std::vector<bool>(6, true));
    EXPECT_EQ(signals.empty(), c.guarded);
  }
}

TEST_F(VadTest, TheBotsTurnEndingOrRestartingClearsItsReading) {
  vad.setSpeaking(true);
  vad.playbackStarted();
  quiet(30);
  vad.setSpeaking(true);  // the same value changes nothing
  EXPECT_TRUE(vad.playing());
  vad.setSpeaking(false);
  EXPECT_FALSE(vad.playing());
  vad.setSpeaking(true);
  vad.playbackStarted();  // a new turn: the guard again
  EXPECT_TRUE(feed(-30, std::vector<bool>(6, true)).empty());
  vad.playbackStopped();
  vad.playbackStopped();  // ignored when not playing
  EXPECT_FALSE(vad.playing());
}

TEST_F(VadTest, ASystemClockChangeDuringAShortPauseDoesNotArmTheGuard) {
  vad.setSpeaking(true);
  vad.playbackStarted();
  quiet(30);
  vad.playbackStopped();
  clock.setWallMs(clock.wallMs() + 3600 * 1000);  // the user's clock jumps an hour ahead
  clock.advance(async::Millis(300));
  vad.playbackStarted();
  EXPECT_EQ(feed(-30, std::vector<bool>(6, true)).size(), 1u);
}

TEST_F(VadTest, HoldToTalkIsCappedAt120SecondsAndAlwaysEndsAsSpeech) {
  vad.holdToTalk = true;
  EXPECT_TRUE(feed(-20, std::vector<bool>(10, true)).empty()) << "the voice never starts a capture";
  EXPECT_EQ(vad.holdEnd(), std::nullopt);
  ASSERT_EQ(vad.holdStart(), VadSignal(VadSpeechStart{1500, 1500}));
  EXPECT_EQ(vad.holdStart(), std::nullopt);
  const auto end = quiet(2400);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].first, 2399);
  EXPECT_EQ(end[0].second, VadSignal(VadSpeechEnd{121500, 121500, 120000, true}));
  EXPECT_EQ(toString(end[0].second), "VadSpeechEnd(at 121500, onset 121500, 2 min)");

  ASSERT_TRUE(vad.holdStart());
  quiet(10);
  EXPECT_EQ(vad.holdEnd(), VadSignal(VadSpeechEnd{122000, 122000, std::nullopt, false}));
  EXPECT_FALSE(vad.capturing());
}

TEST_F(VadTest, ACaptureThatNeverFallsSilentIsCutAt120Seconds) {
  startWithThreeVoiced();  // captureStart 1000
  const auto end = feed(-50, std::vector<bool>(2395, true));
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].first, 2394);
  EXPECT_EQ(end[0].second, VadSignal(VadSpeechEnd{121000, 121000, 120000, true}));
}

TEST_F(VadWithoutModel, ALoudCaptureCutAt120SecondsIsSpeech) {
  ASSERT_EQ(feed(-40, std::vector<bool>(5, true)).size(), 1u);  // captureStart 1000
  const auto end = feed(-40, std::vector<bool>(2395, true));
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].second, VadSignal(VadSpeechEnd{121000, 121000, 120000, true}));
}

TEST_F(VadTest, ResetStartsTheClockAgainAndForgetsTheFloor) {
  startWithThreeVoiced();
  vad.reset();
  EXPECT_FALSE(vad.capturing());
  EXPECT_EQ(vad.noiseFloor(), -70);
  quiet(20);
  const auto start = feed(-50, flags("11111"));
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].second, VadSignal(VadSpeechStart{1250, 1000}));
}

TEST(VadSilence, IsClampedTo600To2500) {
  EXPECT_EQ(Vad::clampSilence(300), 600);
  EXPECT_EQ(Vad::clampSilence(4000), 2500);
  EXPECT_EQ(Vad::clampSilence(1500), 1500);
}

TEST(VadSignalText, NamesTheKindAndTimes) {
  EXPECT_EQ(toString(VadSpeechStart{250, 0}), "VadSpeechStart(at 250, onset 0)");
  EXPECT_EQ(toString(VadBargeIn{4500, 4200}), "VadBargeIn(at 4500, onset 4200)");
  EXPECT_EQ(toString(VadSpeechEnd{2600, 1400, 400, false}), "VadSpeechEnd(at 2600, onset 1400)");
  EXPECT_EQ(toString(VadNoise{2450, 1000}), "VadNoise(at 2450, onset 1000)");
}

}  // namespace
}  // namespace plimo::voice_chat
