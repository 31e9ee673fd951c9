/*
 * Looks for the server's copy of an outbox entry in one pass, dropping each message that fails a
 * test and keeping the newest of the rest.
 */
#include "app/voice/sent_voice_match.h"

namespace plimo::voice {

std::optional<ChatMessage> matchSentVoice(const OutboxEntry& entry, const std::vector<ChatMessage>& messages) {
  // A first try at 1,000,000 ms accepts messages dated from 940,000 ms on.
  const int64_t since = entry.firstTry.value_or(entry.at) - kSentVoiceSlackMs;
  const ChatMessage* best = nullptr;
  for (const ChatMessage& message : messages) {
    if (message.fromBot || message.botId != entry.chat || !message.file || !message.file->isVoice()) continue;
    if (!message.file->voice || message.file->voice->durationMs != entry.durationMs) continue;
    if (epochMs(message.date) < since) continue;
    if (!entry.waveform.empty() && message.file->voice->waveform != entry.waveform) continue;
    // Equal dates go to the higher id, so the order of the page does not matter.
    if (best == nullptr || message.date > best->date || (message.date == best->date && message.id > best->id)) {
      best = &message;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace plimo::voice
