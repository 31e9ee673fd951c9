/*
 * Turns the facts of a chat into the text and marks its tile draws, keeping no state between
 * calls. tileSubtitle is a chain of early returns, so the order of its tests is the priority. Its
 * lines about a last message take their text from messagePreview, which has its own order: voice
 * label, call outcome, text, file name. tileMarks works apart from both, on its own facts.
 */
#include "app/controls/tile_subtitle.h"


#include "app/calls/call_texts.h"
#include "app/localisation/localisation.h"
#include "app/message_list/unread_labels.h"
#include "app/records/plain_text.h"
#include "app/voice/voice_labels.h"

namespace plimo {
namespace {

// Each break character becomes one space, so "\r\n" leaves two.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}


}  // namespace

Subtitle tileSubtitle(const SubtitleFacts& facts) {
  if (facts.typing) return {SubtitleKind::typing, ""};
  if (facts.liveCall) return {SubtitleKind::liveCall, std::string(tr("Đang gọi nhóm"))};
  if (!facts.draft.empty() && !facts.selected) return {SubtitleKind::draft, oneLine(facts.draft)};
  // Must come before the dereference below; a startMark set without a message therefore still
  // gives none.
  if (facts.last == nullptr) return {SubtitleKind::none, ""};
  if (facts.startMark) return {SubtitleKind::startMark, std::string(tr("Đã bắt đầu trò chuyện"))};
  const ChatMessage& last = *facts.last;
  const std::string preview = messagePreview(facts.last);
  if (!last.fromBot && !facts.savedChat) return {SubtitleKind::own, trf("Bạn: {text}", {{"text", preview}})};
  // The user's own messages in the saved chat get here too. The test of `from` guards the name
  // read below.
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
  // A call's line has neither text nor file: it reads as the chat shows it.
  if (last->call && trimSpace(last->text).empty()) {
    return calls::callOutcomeText(last->call->incoming, last->call->outcome, last->call->duration);
  }
  // A file's caption wins over its name; a caption of spaces alone counts as empty.
  if (!last->file || !trimSpace(last->text).empty()) return oneLine(previewText(last->text));
  return "📎 " + last->file->name;
}

bool tileStartMark(const BotInfo& chat, const ChatMessage* last) {
  if (last == nullptr || chat.isPerson) return false;
  return isStartMark(*last, chat.isGroup, chat.username);
}

std::string unreadBadgeText(int64_t count) { return count > 99 ? "99+" : std::to_string(count); }

TileMarks tileMarks(const MarkFacts& facts) {
  TileMarks marks;
  marks.call = facts.liveCall;
  marks.badgeMuted = !facts.mute.empty();
  // Without a message the unread count is ignored: a pinned chat with unread 3 shows the pin and
  // no badge.
  if (facts.last == nullptr) {
    marks.pin = facts.pinned;
    return marks;
  }
  const ChatMessage& last = *facts.last;
  // An unsent text shows its warning where the time would be, as its row in the chat does.
  marks.sendFailed = facts.sendFailed;
  marks.time = !marks.sendFailed;
  marks.timeAccent = facts.unread >= 1 && !facts.mutedNow;
  marks.ticks = !last.fromBot && !last.pending && !facts.savedChat;
  // With last.id 42, a peerRead of 41 leaves the ticks single and 42 doubles them.
  marks.read = marks.ticks && facts.peerRead >= last.id;
  marks.badge = facts.unread >= 1;
  marks.pin = !marks.badge && facts.pinned;
  return marks;
}

}  // namespace plimo
