#pragma once

// The rules of a home chat tile that need no display: which second line it shows, the one-line preview
// of a last message, the short date beside it, which marks stand on its right, and the unread badge's
// text. The tile reads the facts from the state and draws what these rules give.

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/instant.h"
#include "app/records/short_date.h"

namespace plimo {

// What decides the second line, in the order it is decided.
struct SubtitleFacts {
  bool typing = false;
  bool liveCall = false;
  std::string draft;      // "" for none
  bool selected = false;  // the chat is the one open in the right pane: its draft is not shown
  const ChatMessage* last = nullptr;
  bool startMark = false;
  bool savedChat = false;
  bool group = false;
};

enum class SubtitleKind { none, typing, liveCall, draft, startMark, own, preview, sender };

struct Subtitle {
  SubtitleKind kind = SubtitleKind::none;
  // The line as shown, except for `typing` (the typing label draws itself) and `draft`, where it is
  // the draft alone with line breaks as spaces: the tile draws the "Bản nháp: " lead in its own colour.
  std::string text;

  friend bool operator==(const Subtitle&, const Subtitle&) = default;
};

// The first of: someone typing, a live group call, the draft (unless the chat is selected), the start
// mark, "Bạn: {text}" for the user's own message (not in the saved-messages chat), the plain preview,
// and the group sender's name before the preview.
Subtitle tileSubtitle(const SubtitleFacts& facts);

// What the typing line says for an activity kind ("typing", "record_voice", "upload_photo",
// "upload_video", "upload_document"): a person's ends in "…"; a bot's or group's reads "đang làm
// việc" while the bot works, and is followed by the moving dots the tile draws.
std::string typingText(const std::string& kind, bool person, bool working);

// The last message on one line: a voice or audio label with the text after " · ", else the text's
// preview, else "📎 " and the file name; "" without a message.
std::string messagePreview(const ChatMessage* last);

// The voice label of a voice or audio message ("🎤 1:05", "🎵 title · performer"), with the text
// after it; none for any other message.
std::optional<std::string> voiceShort(const ChatMessage& message);

// Whether the last message is the user's opening "/start" of a chat that is not a person chat.
bool tileStartMark(const BotInfo& chat, const ChatMessage* last);

// The count up to 99, "99+" from 100 on.
std::string unreadBadgeText(int64_t count);

// What stands on the tile's right.
struct MarkFacts {
  const ChatMessage* last = nullptr;
  bool savedChat = false;
  int64_t unread = 0;
  int64_t peerRead = 0;   // the other side's read mark
  bool pinned = false;
  std::string mute;       // "", "always" or "night"
  bool mutedNow = false;  // the mute is in force at this hour
  bool liveCall = false;
  bool sendFailed = false;  // the last message is the user's own, kept unsent
};

struct TileMarks {
  bool time = false;        // the short date of the last message
  bool timeAccent = false;  // unread and not muted at this hour
  bool ticks = false;
  bool read = false;  // the ticks are doubled
  bool sendFailed = false;  // the warning that stands for the time of an unsent last message
  bool badge = false;
  bool badgeMuted = false;  // any mute choice, also "night" outside the night
  bool pin = false;
  bool call = false;

  friend bool operator==(const TileMarks&, const TileMarks&) = default;
};

TileMarks tileMarks(const MarkFacts& facts);

}  // namespace plimo
