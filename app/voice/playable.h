#pragma once

// One item for the voice player: a voice message, an audio file, a read-aloud of a message, or a
// short preview (a recorded clip under review, a voice sample).

#include "app/records/chat_message.h"
#include "app/voice/play_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace plimo::voice {

enum class PlayableKind { voice, audio, speech, preview };

struct Playable {
  PlayableKind kind = PlayableKind::voice;
  int64_t chatId = 0;
  int64_t messageId = 0;
  std::shared_ptr<const ChatMessage> chatMessage;  // none for previews
  std::shared_ptr<const PlaySource> source;        // previews only; compared by identity
  std::string label;
  int segments = 0;
  double rate = 1.0;
  std::string voice;
  int from = 0;
  // Given the number of segments of a reading: the first segment and the end segment (exclusive).
  std::function<std::pair<int, int>(int)> window;
  bool voiceMode = false;

  static Playable message(const ChatMessage& message);
  static Playable speech(const ChatMessage& message, int from = 0, std::string label = "", double rate = 1.0,
                         bool voiceMode = false, std::function<std::pair<int, int>(int)> window = {});
  static Playable preview(PlaySource source);

  // "<chat id>:<message id>" in decimal.
  std::string key() const { return keyOf(chatId, messageId); }
  static std::string keyOf(int64_t chatId, int64_t messageId);
  bool same(const Playable* other) const;
  // A voice message from the other side that was not listened to yet.
  bool unheard() const;
  // The message is a staged local copy (not sent yet).
  bool pending() const { return chatMessage && chatMessage->pending; }
  // The length the message's voice facts give, in milliseconds; 0 when unknown.
  int64_t knownDurationMs() const;
  bool remembersPlace() const { return kind == PlayableKind::voice || kind == PlayableKind::audio; }

  Playable atRate(double r) const;
  Playable withPlan(int count, std::string planVoice) const;
};

}  // namespace plimo::voice
