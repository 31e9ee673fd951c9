/*
 * Turns the facts of a chat into what its list tile shows: the subtitle line, the short date, the
 * badge text and the marks. The functions keep no state; tileSubtitle takes the first case that
 * fits and builds its text on messagePreview.
 */
#include "app/screens/home/tile_subtitle.h"

#include <cstdio>

#include "app/localisation/localisation.h"
#include "app/message_list/unread_labels.h"
#include "app/records/plain_text.h"
#include "app/voice/voice_labels.h"

namespace plimo {
namespace {

std::string oneLine(std::string text) {
  for (char& c : text) {
    // Each character is replaced singly, so "\r\n" becomes two spaces.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string two(int value) {
  char out[8];
  // Two digits at most, whatever the value: 5 gives "05", 2024 gives "24" and -7 gives "07".
  std::snprintf(out, sizeof out, "%02d", value % 100 < 0 ? -(value % 100) : value % 100);
  return out;
}

std::tm localOf(Instant instant) {
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count());
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

Subtitle tileSubtitle(const SubtitleFacts& facts) {
  if (facts.typing) return {SubtitleKind::typing, ""};
  if (facts.liveCall) return {SubtitleKind::liveCall, std::string(tr("Đang gọi nhóm"))};
  // The draft of the selected chat is passed over, and the tile goes on to the last message.
  if (!facts.draft.empty() && !facts.selected) return {SubtitleKind::draft, oneLine(facts.draft)};
  if (facts.last == nullptr) return {SubtitleKind::none, ""};
  if (facts.startMark) return {SubtitleKind::startMark, std::string(tr("Đã bắt đầu trò chuyện"))};
  const ChatMessage& last = *facts.last;
  const std::string preview = messagePreview(facts.last);
  // In the saved chat the person's own messages get no prefix.
  if (!last.fromBot && !facts.savedChat) return {SubtitleKind::own, trf("Bạn: {text}", {{"text", preview}})};
  if (!last.from || !facts.group) return {SubtitleKind::preview, preview};
  return {SubtitleKind::sender, last.from->name + ": " + preview};
}

std::string typingText(const std::string& kind, bool person, bool working) {
  return message_list::typingLine(kind, person, working).text;
}

std::optional<std::string> voiceShort(const ChatMessage& message) { return voice::voiceShort(message); }

std::string messagePreview(const ChatMessage* last) {
  if (last == nullptr) return "";
  if (auto voice = voiceShort(*last)) return *voice;
  // A file's caption wins over its name; a caption of spaces only counts as none.
  if (!last->file || !trimSpace(last->text).empty()) return oneLine(previewText(last->text));
  return "📎 " + last->file->name;
}

bool tileStartMark(const BotInfo& chat, const ChatMessage* last) {
  if (last == nullptr || chat.isPerson) return false;
  return isStartMark(*last, chat.isGroup, chat.username);
}

std::string shortDate(const std::tm& date, const std::tm& now) {
  if (date.tm_year == now.tm_year && date.tm_yday == now.tm_yday) {
    return two(date.tm_hour) + ":" + two(date.tm_min);
  }
  if (date.tm_year == now.tm_year) return two(date.tm_mday) + "/" + two(date.tm_mon + 1);
  // tm_year counts from 1900 and tm_mon from 0: 3 February 2024 has 124 and 1, and seen in 2025
  // gives "03/02/24".
  return two(date.tm_mday) + "/" + two(date.tm_mon + 1) + "/" + two((date.tm_year + 1900) % 100);
}

std::string shortDate(Instant date, Instant now) { return shortDate(localOf(date), localOf(now)); }

// 99 is still written out; 100 is the first to show "99+".
std::string unreadBadgeText(int64_t count) { return count > 99 ? "99+" : std::to_string(count); }

TileMarks tileMarks(const MarkFacts& facts) {
  TileMarks marks;
  marks.call = facts.liveCall;
  marks.badgeMuted = !facts.mute.empty();
  // Without a last message the pin shows regardless of the unread count, and the remaining marks
  // keep their defaults.
  if (facts.last == nullptr) {
    marks.pin = facts.pinned;
    return marks;
  }
  const ChatMessage& last = *facts.last;
  marks.time = true;
  marks.timeAccent = facts.unread >= 1 && !facts.mutedNow;
  marks.ticks = !last.fromBot && !last.pending && !facts.savedChat;
  // `peerRead` is the highest id read: at 40, messages 38 and 40 are read and 41 is not.
  marks.read = marks.ticks && facts.peerRead >= last.id;
  marks.badge = facts.unread >= 1;
  // The badge displaces the pin, so a pinned chat shows its pin again once nothing is unread.
  marks.pin = !marks.badge && facts.pinned;
  return marks;
}

}  // namespace plimo
