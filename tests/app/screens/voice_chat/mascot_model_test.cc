// The mascot's model: the blend, the blink curve, the frames of each pose and mood, the pose of each
// voice chat state, the look of the chosen voice, and the mood read from the words being read aloud
// (both kinds, negation and what stops it, decomposed letters, the 240 code point window).

#include <gtest/gtest.h>

#include <string>

#include "app/kit/text.h"
#include "app/screens/voice_chat/mascot_model.h"

namespace plimo::voice_chat_views {
namespace {

// Checks the mascot's calculations as plain values, with no window or canvas, so that an
// expectation can be worked out by hand. The blink curve is tested alone first, and its closed
// point is then fed to the pose frames to see which of them let the blink through. Decomposed
// letters are likewise checked both alone and through the mood read from a text. The tests share
// no state and can run in any order. In this first one, 0.5 already belongs to the second frame:
// its dots and mood are taken whole there, while 0.49 still gives those of the first.
TEST(MascotFrameLerp, DotsAndMoodJumpAtTheMiddle) {
  MascotFrame a;
  MascotFrame b;
  b.dy = 4;
  b.dots = 0.3;
  b.mood = MascotMood::happy;
  const MascotFrame half = MascotFrame::lerp(a, b, 0.5);
  EXPECT_DOUBLE_EQ(half.dy, 2);
  EXPECT_EQ(half.dots, 0.3);
  EXPECT_EQ(half.mood, MascotMood::happy);
  const MascotFrame before = MascotFrame::lerp(a, b, 0.49);
  EXPECT_DOUBLE_EQ(before.dy, 4 * 0.49) << "the doubles blend either side of the middle";
  EXPECT_FALSE(before.dots.has_value());
  EXPECT_EQ(before.mood, MascotMood::neutral);
  EXPECT_EQ(MascotFrame::lerp(a, b, 0), a);
  EXPECT_EQ(MascotFrame::lerp(a, b, 1), b);
  // Nothing was set on a, so it equals a default frame and equal frames must hash alike. The check
  // below asks for more than a hash promises in general, but it shows that the changes made to b
  // reach the hash.
  EXPECT_EQ(MascotFrameHash{}(a), MascotFrameHash{}(MascotFrame{}));
  EXPECT_NE(MascotFrameHash{}(a), MascotFrameHash{}(b));
}

// The eye is fully open except in two short windows, and is down to 0.1 at the middle of each. The
// edges must give exactly 1 or the eye would jump on entering a window. The second window ends at
// 1.0, where the value is the same as at 0, so a repeating blink joins up.
TEST(BlinkEyeOpen, WindowEdgesAndMiddles) {
  struct Case {
    double blink, open;
  } cases[] = {{0, 1},
               {0.39545454545454545, 1},
               {0.4090909090909091, 1},
               {(0.39545454545454545 + 0.4090909090909091) / 2, 0.1},
               {(0.9863636363636363 + 1.0) / 2, 0.1},
               {0.9863636363636363, 1},
               {1.0, 1},
               {0.7, 1}};
  for (const Case& c : cases) EXPECT_NEAR(blinkEyeOpen(c.blink), c.open, 1e-9) << c.blink;
  // This point lies a tenth of the way into the first window, at about 0.39682. Only bounds are
  // checked, so the curve may change its shape as long as the eye is partly closed here.
  const double quarter = 0.39545454545454545 + (0.4090909090909091 - 0.39545454545454545) * 0.1;
  EXPECT_GT(blinkEyeOpen(quarter), 0.1);
  EXPECT_LT(blinkEyeOpen(quarter), 1);
}

TEST(MascotFramePose, SpeakFramesPerMood) {
  // A sorry speaker does not bounce: the offset stays at 1.2 whatever the phase.
  for (double phase : {0.0, 0.1, 0.37, 0.8}) {
    EXPECT_DOUBLE_EQ(mascotFrame(MascotPose::speak, MascotMood::sorry, 0, 0, phase).dy, 1.2) << phase;
  }
  EXPECT_DOUBLE_EQ(mascotFrame(MascotPose::speak, MascotMood::neutral, 0, 0, 0).mouthOpen, 0.25);
  EXPECT_DOUBLE_EQ(mascotFrame(MascotPose::speak, MascotMood::happy, 0, 0, 0).mouthOpen, 0);
  const MascotFrame sorry = mascotFrame(MascotPose::speak, MascotMood::sorry, 0, 0, 0);
  // The tilt is in radians: 0.0873 is 5 degrees. The listening tilt in the next test, -0.0698, is
  // 4 degrees the other way.
  EXPECT_DOUBLE_EQ(sorry.tilt, 0.08726646259971647);
  EXPECT_DOUBLE_EQ(sorry.lookY, 0.5);
  EXPECT_EQ(sorry.mood, MascotMood::sorry);
  const MascotFrame hop = mascotFrame(MascotPose::speak, MascotMood::happy, 0, 0, 0.125);
  EXPECT_NEAR(hop.dy, -2.2, 1e-9) << "a happy speaker hops higher";
  EXPECT_NEAR(mascotFrame(MascotPose::speak, MascotMood::neutral, 0, 0, 0.125).dy, -1.6, 1e-9);
}

TEST(MascotFramePose, ListenBlinksOnlyWithoutLevelAndThinkShowsDots) {
  // The middle of the first blink window, about 0.40227, where the eye is at 0.1. The same blink
  // value is used with level 0 and with level 1/11, so the level alone decides whether the blink
  // shows.
  const double closed = (0.39545454545454545 + 0.4090909090909091) / 2;
  EXPECT_NEAR(mascotFrame(MascotPose::listen, MascotMood::neutral, closed, 0, 0).eyeOpen, 0.1, 1e-9);
  const MascotFrame heard = mascotFrame(MascotPose::listen, MascotMood::neutral, closed, 1.0 / 11, 0);
  EXPECT_DOUBLE_EQ(heard.eyeOpen, 1);
  // A level of 1/11 widens the body by 0.045 / 11, to about 1.0041.
  EXPECT_DOUBLE_EQ(heard.scaleX, 1 + 0.045 / 11);
  EXPECT_DOUBLE_EQ(heard.eyeScale, 1.16);
  EXPECT_DOUBLE_EQ(heard.tilt, -0.06981317007977318);
  const MascotFrame think = mascotFrame(MascotPose::think, MascotMood::happy, 0, 0, 0.42);
  EXPECT_EQ(think.dots, 0.42);
  EXPECT_DOUBLE_EQ(think.eyeOpen, 0.82);
  // The happy mood passed in is dropped while thinking. Idle below goes further: mood, level and
  // phase all leave the default frame unchanged.
  EXPECT_EQ(think.mood, MascotMood::neutral);
  EXPECT_EQ(mascotFrame(MascotPose::idle, MascotMood::sorry, 0, 1, 0.3), MascotFrame{});
}

// Muting turns listening and capturing into the idle pose but leaves waiting for the bot as
// thinking. Note that the idle state takes the listening pose, whereas paused, offline and ended
// take the idle one.
TEST(PoseFor, States) {
  using S = VoiceChatState;
  struct Case {
    S state;
    bool muted;
    MascotPose pose;
  } cases[] = {{S::idle, false, MascotPose::listen},   {S::listening, false, MascotPose::listen},
               {S::capturing, false, MascotPose::listen}, {S::listening, true, MascotPose::idle},
               {S::capturing, true, MascotPose::idle},  {S::sending, false, MascotPose::think},
               {S::waitingBot, true, MascotPose::think}, {S::speaking, false, MascotPose::speak},
               {S::paused, false, MascotPose::idle},    {S::offline, false, MascotPose::idle},
               {S::ended, false, MascotPose::idle}};
  for (const Case& c : cases) EXPECT_EQ(poseFor(c.state, c.muted), c.pose) << voice_chat::toString(c.state);
}

TEST(MascotStyleFor, MaleVoicesGetB) {
  UserSettings settings;
  settings.ttsVoice = "";
  EXPECT_EQ(mascotStyleFor(settings, nullptr), MascotStyle::c) << "the built-in default voice is female";
  VoiceList list;
  list.voices = {{.id = "an", .name = "An", .gender = "male"}, {.id = "bi", .name = "Bi", .gender = "female"}};
  list.defaultVoice = "bi";
  settings.ttsVoice = "an";
  EXPECT_EQ(mascotStyleFor(settings, &list), MascotStyle::b);
  settings.ttsVoice = "gone";
  EXPECT_EQ(mascotStyleFor(settings, &list), MascotStyle::c) << "an unknown voice falls back to the default";
  // The unknown voice is still chosen, and only the default changes. The look changes with it, so
  // the fallback reads the gender of the default voice and is not a fixed style.
  list.defaultVoice = "an";
  EXPECT_EQ(mascotStyleFor(settings, &list), MascotStyle::b);
}

// Near pairs mark the rules. A comma after "Chưa" ends the negation, so the happy phrase counts
// again. A letter stuck to the end of a phrase stops the match, while an emoji ends a word as a
// space does.
TEST(MoodOf, Table) {
  struct Case {
    std::string text;
    MascotMood mood;
  } cases[] = {
      {"Xin lỗi, mình đã xong rồi", MascotMood::sorry},
      {"Việc này thành công 🎉", MascotMood::happy},
      {"Tải lên không thành công.", MascotMood::sorry},
      {"Mình chưa hoàn tất việc đó", MascotMood::neutral},
      {"Mình không \t thành công lắm", MascotMood::neutral},  // negated across any white space
      {"Chưa, hoàn tất rồi nhé", MascotMood::happy},
      {"Đã hoàn tấtx", MascotMood::neutral},
      {"xong🎉rồi", MascotMood::happy},
      {"Chúc mừng bạn!", MascotMood::happy},
      {"SORRY about that", MascotMood::sorry},
      {"Trời hôm nay đẹp", MascotMood::neutral},
      {"", MascotMood::neutral},
      // "lỗi" written as o + U+0302 + U+0303
      {"Xin lo\u0302\u0303i nhé", MascotMood::sorry},
      // two tone marks spoil the letter, so it does not match
      {"Xin lo\u0302\u0303\u0301i nhé", MascotMood::neutral},
  };
  for (const Case& c : cases) EXPECT_EQ(moodOf(c.text), c.mood) << c.text;
  // With one space the sign is code point 236 + 1 + 1 = 238; with four it is number 241, just
  // outside.
  const std::string pad(236, 'a');
  EXPECT_EQ(moodOf(pad + " ✅"), MascotMood::happy) << "inside the first 240 code points";
  EXPECT_EQ(moodOf(pad + "    ✅"), MascotMood::neutral) << "past the 240th code point";
}

// Letters that cannot be composed come back exactly as they went in, marks included, rather than
// partly joined. A ready-made á already holds a tone, so one more mark is a second tone.
TEST(ComposeVietnamese, DecomposedLettersCompose) {
  EXPECT_EQ(composeVietnamese(U"o\u0302\u0303"), U"ỗ");
  EXPECT_EQ(composeVietnamese(U"o\u0303\u0302"), U"ỗ") << "marks in any order";
  EXPECT_EQ(composeVietnamese(U"u\u031B\u0300"), U"ừ");
  EXPECT_EQ(composeVietnamese(U"á\u0300"), U"á\u0300") << "a second tone spoils it";
  EXPECT_EQ(composeVietnamese(U"i\u0302"), U"i\u0302") << "no circumflex i";
  EXPECT_EQ(composeVietnamese(U"a\u0302\u0306"), U"a\u0302\u0306") << "two modifiers";
  EXPECT_EQ(composeVietnamese(U"đ"), U"đ");
}

}  // namespace
}  // namespace plimo::voice_chat_views
