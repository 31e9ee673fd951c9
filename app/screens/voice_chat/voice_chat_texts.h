#pragma once

// What the voice chat panel and the floating bar say, as plain values: the call clock, the chat
// subtitle, the title and lines under the mascot, the card, the bar's line of words and the cut of a
// reply into the sentences the voice player reads. The GTK views only draw these, so the rules are
// checked without a display.

#include "app/records/work_job.h"
#include "app/voice_chat/voice_chat_events.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plimo::voice_chat_views {

using voice_chat::VoiceChatNotice;
using voice_chat::VoiceChatState;

// "m:ss" below an hour, "h:mm:ss" from one hour on; negative counts as 0, capped at 99:59:59.
std::string clockLabel(int64_t micros);
// The chat header's line under the name of a chat whose voice chat runs.
std::string voiceChatSubtitle();

// The ranges (in UTF-16 code units, as the voice player counts) of the segments read aloud one after
// another; they cover the text in order without gaps. A cut never falls inside a surrogate pair.
std::vector<std::pair<int, int>> readingSpans(const std::string& text);
// The byte offset in `text` (UTF-8) of UTF-16 unit `unit`, clamped to the text's end.
size_t byteOfUnit(const std::string& text, int unit);

enum class LineTone { plain, muted, accent, warning };
struct PanelLine {
  std::string text;
  LineTone tone = LineTone::plain;
  bool operator==(const PanelLine&) const = default;
};

// Everything the title, lines and card depend on.
struct PanelInputs {
  VoiceChatState state = VoiceChatState::idle;
  bool calling = false;
  std::string botName;
  int64_t chatId = 0;
  std::string avatar;  // the bot's avatar id, "" for none
  std::string transcript;
  std::string botStatus;
  VoiceChatNotice notice = VoiceChatNotice::none;
  std::optional<int64_t> waitingSince;  // monotonic ms
  int64_t nowMs = 0;                    // monotonic ms
  std::optional<int64_t> connectedAt;   // monotonic ms
  bool waitsForTap = false;
  bool holdToTalk = false;
  bool readingStopped = false;
  std::string readingText;
  bool bargeIn = true;
  bool docked = true;
  std::vector<WorkJob> jobs;  // the chat's running jobs, in order
};

std::string panelTitle(const PanelInputs& in);
// The clock text of the header: "Gọi thoại · " and the clock, or "Đang gọi…" before connecting.
std::string clockLine(const PanelInputs& in);
std::vector<PanelLine> panelLines(const PanelInputs& in);
// The interrupt hint, "" when none shows.
std::string panelHint(const PanelInputs& in);

enum class CardKind { none, transcript, reading, stopped };
struct Card {
  CardKind kind = CardKind::none;
  std::string label;  // upper-cased
  std::string text;
};
Card panelCard(const PanelInputs& in);

// The floating bar's line of words.
std::string barWords(const PanelInputs& in);
std::string activityOf(VoiceChatState state);

// Upper-cases a UTF-8 text (Vietnamese letters included).
std::string upper(const std::string& text);

}  // namespace plimo::voice_chat_views
