/*
 * Builds clipboard text from messages. `copyMessagesText` returns a lone message bare and
 * otherwise joins blocks of author, `localStamp` and `messageText`, which puts a label in place of
 * a file that has no text.
 */
#include "app/selection/messages_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/localisation/localisation.h"
#include "app/records/voice_info.h"

namespace plimo::selection {
namespace {

// Text made of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string messageText(const ChatMessage& message, bool single) {
  const std::optional<ChatFile>& file = message.file;
  if (file && file->kind == "voice") {
    std::string text = message.text;
    // The transcript stands in only when the message has no text of its own and the transcription
    // finished with "ok".
    if (text.empty() && file->voice && file->voice->transcript.status == "ok") {
      text = trimmed(file->voice->transcript.text);
    }
    // Copied alone, the words suffice; among several messages the voice label stays in front of
    // them.
    if (single && !text.empty()) return text;
    std::optional<int64_t> duration;
    if (file->voice) duration = file->voice->durationMs;
    std::string label = trf("[Tin thoại {d}]", {{"d", formatVoiceDuration(duration)}});
    return text.empty() ? label : label + " " + text;
  }
  // A caption wins over the file's label, so a captioned picture gives just its caption.
  if (!message.text.empty() || !file) return message.text;
  if (file->isImage()) return std::string(tr("[Ảnh]"));
  if (file->kind == "video" || file->isVideo()) return std::string(tr("[Video]"));
  return trf("[Tệp: {name}]", {{"name", file->name}});
}

std::string localStamp(Instant date) {
  const time_t seconds = static_cast<time_t>(wholeSeconds(date));
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  // `tm_mon` counts from 0 and `tm_year` from 1900: 2 and 125 print as 03 and 2025.
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  return stamp;
}

std::string copyMessagesText(std::vector<ChatMessage> messages, const NameOf& nameOf) {
  if (messages.size() == 1) return messageText(messages.front(), true);
  // Ascending ids serve as oldest first; equal ids keep their given order.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.id < b.id; });
  std::string text;
  for (const ChatMessage& message : messages) {
    // Every block has at least its punctuation, so empty text here means the first message.
    if (!text.empty()) text += "\n\n";
    text += nameOf(message) + ", [" + localStamp(message.date) + "]\n" + messageText(message, false);
  }
  return text;
}

}  // namespace plimo::selection
