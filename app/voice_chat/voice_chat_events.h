/*
 * Gives the conversation its vocabulary as two closed variants: VoiceChatEvent for what happened
 * and VoiceChatCommand for what to do about it. Code that handles either one picks the alternative
 * by type, so a new struct takes effect only once it is listed in its variant. The screens'
 * snapshot travels as an ordinary command, ShowOverlayState. Commands and snapshot compare by
 * value, while the events define no equality.
 */
#pragma once

// What a hands-free conversation with a bot is fed (events) and what it answers (commands), and the
// snapshot the screens see of it. Pure values: no devices, no sound, no network.

#include "app/records/chat_message.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace plimo::voice_chat {

enum class VoiceChatState { idle, listening, capturing, sending, waitingBot, speaking, paused, offline, ended };

enum class VoiceChatNotice { none, offline, sendFailed, sentMore, stopped };

enum class VoiceCue { sent, waiting, tick };

const char* toString(VoiceChatState state);
const char* toString(VoiceChatNotice notice);
const char* toString(VoiceCue cue);

struct VoiceChatView {
  VoiceChatState state = VoiceChatState::idle;
  bool minimized = false;
  std::string transcript;
  std::string botStatus;
  VoiceChatNotice notice = VoiceChatNotice::none;
  std::optional<int64_t> readingId;
  std::optional<int64_t> waitingSince;  // monotonic ms
  int queued = 0;

  bool operator==(const VoiceChatView&) const = default;
};

// Must agree with the view's defaulted operator==: equal views give equal hashes. A field added to
// the struct joins the comparison by itself, so check the hash at the same time.
size_t hashOf(const VoiceChatView& view);

// ---- Events ---------------------------------------------------------------------------------------

struct VadStart {};
struct VadEnd {
  std::optional<int64_t> speechMs;
  bool mayJoin = false;
};
struct VadDiscard {};
struct BargeIn {
  int64_t speechMs = 0;
};
struct SpeechDone {
  std::optional<int64_t> messageId;
  bool heard = false;
  bool dropped = false;
};
struct Tap {};
struct BotMessage {
  ChatMessage message;
};
// A streamed reply may arrive as many of these. The session keeps the latest message per id and
// restarts its settle timer, so the text is read once the edits pause.
struct BotEdited {
  ChatMessage message;
};
struct BotStatus {
  std::string status;
};
struct TranscriptText {
  std::string text;
};
struct Sent {
  int64_t messageId = 0;
  bool failedBefore = false;
};
struct SendFailed {};
struct InterruptionBegan {};
struct InterruptionEnded {};
struct NetworkLost {};
struct NetworkBack {};
struct Minimize {};
struct Restore {};
struct End {};

using VoiceChatEvent = std::variant<VadStart, VadEnd, VadDiscard, BargeIn, SpeechDone, Tap, BotMessage, BotEdited,
                                    BotStatus, TranscriptText, Sent, SendFailed, InterruptionBegan,
                                    InterruptionEnded, NetworkLost, NetworkBack, Minimize, Restore, End>;

// ---- Commands -------------------------------------------------------------------------------------

struct ShowOverlayState {
  VoiceChatView view;
  bool operator==(const ShowOverlayState&) const = default;
};
struct StartMic {
  bool operator==(const StartMic&) const = default;
};
struct StopMic {
  bool operator==(const StopMic&) const = default;
};
struct SendClip {
  bool operator==(const SendClip&) const = default;
};
struct DiscardClip {
  bool operator==(const DiscardClip&) const = default;
};
// When a reply grows after 40 units were queued, the added tail comes as another Speak with the
// same messageId and offset 40. The text can be shorter than the message, because a long reading
// is cut.
struct Speak {
  int64_t messageId = 0;
  std::string text;
  int64_t offset = 0;  // UTF-16 units of the message's speakable text queued before this piece
  bool operator==(const Speak&) const = default;
};
struct PauseSpeaking {
  bool operator==(const PauseSpeaking&) const = default;
};
struct ResumeSpeaking {
  bool operator==(const ResumeSpeaking&) const = default;
};
// Does not tell whether the reading comes back: the session emits it both when it clears the queue
// and when it requeues the current reading.
struct StopSpeaking {
  bool operator==(const StopSpeaking&) const = default;
};
struct PlayCue {
  VoiceCue cue = VoiceCue::tick;
  bool operator==(const PlayCue&) const = default;
};
struct FlushOutbox {
  bool operator==(const FlushOutbox&) const = default;
};
struct IdleEnded {
  bool operator==(const IdleEnded&) const = default;
};

using VoiceChatCommand = std::variant<ShowOverlayState, StartMic, StopMic, SendClip, DiscardClip, Speak,
                                      PauseSpeaking, ResumeSpeaking, StopSpeaking, PlayCue, FlushOutbox, IdleEnded>;

// A short readable form for logs and test failures ("Speak(12, 0)", "PlayCue(tick)").
std::string toString(const VoiceChatCommand& command);

}  // namespace plimo::voice_chat

template <>
struct std::hash<plimo::voice_chat::VoiceChatView> {
  size_t operator()(const plimo::voice_chat::VoiceChatView& view) const { return plimo::voice_chat::hashOf(view); }
};
