#pragma once

// The voice chat mascot's model, pure and without state: how the figure stands at one instant
// (MascotFrame) for each pose, the blink curve, the pose of each voice chat state, the look that
// follows the chosen speech voice, and the mood read out of the words the bot says aloud.
// Lengths are design units of the 64 × 64 square the painter draws in; y grows downwards; angles
// are radians, positive turning clockwise on screen.

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/records/user_settings.h"
#include "app/records/voice_list.h"
#include "app/voice_chat/voice_chat_events.h"

namespace plimo::voice_chat_views {

using voice_chat::VoiceChatState;

enum class MascotPose { idle, listen, think, speak };
enum class MascotMood { neutral, happy, sorry };
// `b` for male speech voices, `c` for every other voice.
enum class MascotStyle { b, c };

struct MascotFrame {
  double dy = 0;
  double scaleX = 1;
  double scaleY = 1;
  double tilt = 0;
  double eyeScale = 1;
  double eyeOpen = 1;
  double lookX = 0;
  double lookY = 0;
  double mouthOpen = 0;
  std::optional<double> dots;
  MascotMood mood = MascotMood::neutral;

  // The blend of two frames: the doubles run from a to b; the dots and the mood jump at t = 0.5.
  static MascotFrame lerp(const MascotFrame& a, const MascotFrame& b, double t);

  friend bool operator==(const MascotFrame&, const MascotFrame&) = default;
};

struct MascotFrameHash {
  size_t operator()(const MascotFrame& frame) const;
};

// The frame of `pose` for a blink phase, a level fraction (0 to 1) and the pose loop's phase.
MascotFrame mascotFrame(MascotPose pose, MascotMood mood, double blink, double level, double phase);
// The eyes' openness at a blink phase: 1 outside the two blink windows, down to 0.1 inside.
double blinkEyeOpen(double blink);
MascotPose poseFor(VoiceChatState state, bool muted);
// The look for the account's chosen voice among `voices` (the built-in list when absent).
MascotStyle mascotStyleFor(const UserSettings& settings, const VoiceList* voices);
// The mood of a text being read aloud: sorry for an apology or a failure, happy for a success that
// is not negated, else neutral. Reads at most the first 240 code points.
MascotMood moodOf(std::string_view text);

// Decomposed Vietnamese vowels (a base letter and combining marks) in their precomposed form.
std::u32string composeVietnamese(std::u32string_view text);

}  // namespace plimo::voice_chat_views
