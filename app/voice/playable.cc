/*
 * Builds items for the player and answers questions about them. Items made from a message hold
 * their own copy of it behind a shared pointer, so later changes to the caller's message do not
 * reach them, and copies of an item share that one message.
 */
#include "app/voice/playable.h"

namespace plimo::voice {

Playable Playable::message(const ChatMessage& message) {
  Playable p;
  // A message without a file counts as voice.
  p.kind = message.file && message.file->kind == "audio" ? PlayableKind::audio : PlayableKind::voice;
  p.chatId = message.botId;
  p.messageId = message.id;
  p.chatMessage = std::make_shared<const ChatMessage>(message);
  return p;
}

Playable Playable::speech(const ChatMessage& message, int from, std::string label, double rate, bool voiceMode,
                          std::function<std::pair<int, int>(int)> window) {
  Playable p;
  p.kind = PlayableKind::speech;
  p.chatId = message.botId;
  p.messageId = message.id;
  p.chatMessage = std::make_shared<const ChatMessage>(message);
  p.from = from;
  p.label = std::move(label);
  p.rate = rate;
  p.voiceMode = voiceMode;
  p.window = std::move(window);
  return p;
}

Playable Playable::preview(PlaySource source) {
  Playable p;
  p.kind = PlayableKind::preview;
  p.source = std::make_shared<const PlaySource>(std::move(source));
  return p;
}

std::string Playable::keyOf(int64_t chatId, int64_t messageId) {
  return std::to_string(chatId) + ":" + std::to_string(messageId);
}

bool Playable::same(const Playable* other) const {
  // A voice message and its read-aloud have equal keys, so the kind has to be compared first.
  if (other == nullptr || other->kind != kind) return false;
  // Previews have no ids and would all have the key "0:0". Comparing pointers keeps two previews
  // of the same URL apart, while a copy from atRate() still matches.
  if (kind == PlayableKind::preview) return source && source == other->source;
  return key() == other->key();
}

bool Playable::unheard() const {
  if (kind != PlayableKind::voice || !chatMessage || !chatMessage->fromBot) return false;
  const auto& file = chatMessage->file;
  // Missing voice facts count as not listened to.
  return !(file && file->voice && file->voice->listened);
}

int64_t Playable::knownDurationMs() const {
  if (!chatMessage || !chatMessage->file || !chatMessage->file->voice) return 0;
  return std::max<int64_t>(0, chatMessage->file->voice->durationMs);
}

Playable Playable::atRate(double r) const {
  Playable p = *this;
  p.rate = r;
  return p;
}

Playable Playable::withPlan(int count, std::string planVoice) const {
  Playable p = *this;
  p.segments = count;
  p.voice = std::move(planVoice);
  return p;
}

}  // namespace plimo::voice
