/*
 * Builds the one-line text that stands for a voice or audio message. Both label functions give
 * none for a message without such a file. voiceQuote() hands audio files and messages with text of
 * their own to voiceShort(), and composes only the wordless voice message itself, from a fixed
 * caption, the length and perhaps an excerpt of the transcript.
 */
#include "app/voice/voice_labels.h"

#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/plain_text.h"
#include "app/records/voice_info.h"

namespace plimo::voice {
namespace {

// Counts UTF-16 units, not words; the ellipsis comes on top of it.
constexpr size_t kQuoteWords = 60;

std::string oneLine(std::string text) {
  for (char& c : text) {
    // Each break character becomes one space, so "a\r\nb" turns into "a", two spaces, "b".
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A length of 0 is one the server did not give: shown as unknown, like missing facts.
std::optional<int64_t> durationOf(const ChatFile& file) {
  if (!file.voice || file.voice->durationMs <= 0) return std::nullopt;
  return file.voice->durationMs;
}

}  // namespace

bool transcriptHasText(const Transcript& transcript) { return !trimSpace(transcript.text).empty(); }

std::optional<std::string> voiceShort(const ChatMessage& message) {
  if (!message.file || (!message.file->isVoice() && !message.file->isAudio())) return std::nullopt;
  const ChatFile& file = *message.file;
  std::string label;
  if (file.isVoice()) {
    label = "🎤 " + formatVoiceDuration(durationOf(file));
  } else {
    std::string title = file.voice ? file.voice->title : "";
    // A title that is not empty proves that file.voice is set. A performer without a title is
    // dropped, and the file name is used.
    if (!title.empty() && !file.voice->performer.empty()) title += " · " + file.voice->performer;
    label = "🎵 " + (title.empty() ? file.name : title);
  }
  const std::string text = oneLine(trimSpace(message.text));
  if (!text.empty()) label += " · " + text;
  return label;
}

std::optional<std::string> voiceQuote(const ChatMessage& message, bool words) {
  if (!message.file || (!message.file->isVoice() && !message.file->isAudio())) return std::nullopt;
  if (message.file->isAudio() || !trimSpace(message.text).empty()) return voiceShort(message);
  const ChatFile& file = *message.file;
  std::string base = "🎤 " + std::string(tr("Tin nhắn thoại")) + " " + formatVoiceDuration(durationOf(file));
  const Transcript* transcript = file.voice ? &file.voice->transcript : nullptr;
  if (!words || transcript == nullptr || transcript->status != "ok" || !transcriptHasText(*transcript)) return base;
  std::string said = oneLine(trimSpace(transcript->text));
  // Trimming after the cut keeps a space from standing before the ellipsis.
  if (kit::utf16Length(said) > kQuoteWords) said = trimEnd(kit::truncateUtf16(said, kQuoteWords)) + "…";
  return base + " · «" + said + "»";
}

}  // namespace plimo::voice
