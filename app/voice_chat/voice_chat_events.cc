/*
 * Turns the voice chat's states, notices, cues and commands into short text, and a view into a
 * hash. The functions keep no state and change nothing, so they can be called in any order. The
 * text for a command builds on the others: a shown view is printed by its state and a cue by its
 * name.
 */
#include "app/voice_chat/voice_chat_events.h"

#include <functional>
#include <type_traits>

namespace plimo::voice_chat {

const char* toString(VoiceChatState state) {
  switch (state) {
    case VoiceChatState::idle: return "idle";
    case VoiceChatState::listening: return "listening";
    case VoiceChatState::capturing: return "capturing";
    case VoiceChatState::sending: return "sending";
    case VoiceChatState::waitingBot: return "waitingBot";
    case VoiceChatState::speaking: return "speaking";
    case VoiceChatState::paused: return "paused";
    case VoiceChatState::offline: return "offline";
    case VoiceChatState::ended: return "ended";
  }
  // Reached only by a value that none of the cases names.
  return "?";
}

const char* toString(VoiceChatNotice notice) {
  switch (notice) {
    case VoiceChatNotice::none: return "none";
    case VoiceChatNotice::offline: return "offline";
    case VoiceChatNotice::sendFailed: return "sendFailed";
    case VoiceChatNotice::sentMore: return "sentMore";
    case VoiceChatNotice::stopped: return "stopped";
  }
  return "?";
}

const char* toString(VoiceCue cue) {
  switch (cue) {
    case VoiceCue::sent: return "sent";
    case VoiceCue::waiting: return "waiting";
    case VoiceCue::tick: return "tick";
  }
  return "?";
}

// Folds the view's fields into one number, where the order of mixing matters. Views that agree in
// these fields hash alike, but equal hashes do not prove equal views. A field left out here cannot
// affect the result.
size_t hashOf(const VoiceChatView& view) {
  size_t h = 0;
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(static_cast<size_t>(view.state));
  mix(view.minimized ? 1 : 0);
  mix(std::hash<std::string>{}(view.transcript));
  mix(std::hash<std::string>{}(view.botStatus));
  mix(static_cast<size_t>(view.notice));
  // An absent id mixes in a fixed number, so the step is never skipped; the next line does
  // likewise with a different one.
  mix(view.readingId ? std::hash<int64_t>{}(*view.readingId) : 0x51);
  mix(view.waitingSince ? std::hash<int64_t>{}(*view.waitingSince) : 0x77);
  mix(static_cast<size_t>(view.queued));
  return h;
}

std::string toString(const VoiceChatCommand& command) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ShowOverlayState>) {
          return std::string("Show(") + toString(c.view.state) + ")";
        } else if constexpr (std::is_same_v<T, StartMic>) {
          return "StartMic";
        } else if constexpr (std::is_same_v<T, StopMic>) {
          return "StopMic";
        } else if constexpr (std::is_same_v<T, SendClip>) {
          return "SendClip";
        } else if constexpr (std::is_same_v<T, DiscardClip>) {
          return "DiscardClip";
        } else if constexpr (std::is_same_v<T, Speak>) {
          // Prints the id and offset but not the reply's text: id 42 at offset 120 gives
          // "Speak(42, 120)".
          return "Speak(" + std::to_string(c.messageId) + ", " + std::to_string(c.offset) + ")";
        } else if constexpr (std::is_same_v<T, PauseSpeaking>) {
          return "PauseSpeaking";
        } else if constexpr (std::is_same_v<T, ResumeSpeaking>) {
          return "ResumeSpeaking";
        } else if constexpr (std::is_same_v<T, StopSpeaking>) {
          return "StopSpeaking";
        } else if constexpr (std::is_same_v<T, PlayCue>) {
          return std::string("PlayCue(") + toString(c.cue) + ")";
        } else if constexpr (std::is_same_v<T, FlushOutbox>) {
          return "FlushOutbox";
        } else {
          // Any command type not tested above ends up here, so a new one needs its own branch or
          // it prints under this name.
          return "IdleEnded";
        }
      },
      command);
}

}  // namespace plimo::voice_chat
