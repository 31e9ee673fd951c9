#pragma once

// The text rules of a bot's choice message: which part of its text is shown, when its options can be
// drawn as cards, which cards are still open, what a button stands for, the lines that carry the
// user's picks to the bot and how such a reply is recognised again. Pure functions: nothing here is
// stored, sent or looked up.
//
// Texts are compared on UTF-16 code units and patterns follow ECMAScript's white space class, since
// the server writes and reads these texts with those rules.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records/chat_button.h"
#include "app/records/chat_message.h"
#include "app/records/choice_info.h"
#include "app/records/instant.h"

namespace plimo::choices {

// One picked option: the choice message and the button that stands for the option.
using ChoicePick = std::pair<ChatMessage, ChatButton>;

// How long a "pending" choice waits for its ratings at most.
inline constexpr std::chrono::seconds kPendingWait{35};

// The message text as the bubble shows it: without the "✅ Đã chọn: …" footer of a picked choice and,
// when the server listed the options, without that listing at the very end (footer first, so a text
// ending with both loses both).
std::string choiceVisibleText(std::string_view text, const ChoiceInfo& choice);

// A non-empty one-line plain form of any message: its visible text without markup, white space runs
// made one space, « and » removed; else its file name; else "Tin lúc HH:MM" in UTC+7.
std::string choicePlain(const ChatMessage& message);

// True when the message's choice can be drawn as cards: always once picked, else when every option has
// a row of its own holding exactly one button with the option's callback data.
bool choiceDrawable(const ChatMessage& message);

// The option that the user's first message in `later` (oldest first) picked: its label alone or as the
// first paragraph, or, among two or more lines, a plain or headed line naming it; none otherwise.
std::optional<int64_t> choicePickedFrom(const ChoiceInfo& choice, std::span<const ChatMessage> later,
                                        const ChatMessage& message);

// The bot's drawable, unpicked choice messages newer than the user's latest message, in list order.
std::vector<ChatMessage> choiceOpenCards(std::span<const ChatMessage> messages);

// The label a button stands for: the label of the option with the button's callback data, else the
// button's text without its decorations.
std::string choiceLabelFor(const ChatMessage& message, const ChatButton& button);

// A button text without a leading star, then a leading "N. " number, then a trailing " · NN%" rating,
// each removed at most once and in this order.
std::string cleanButtonLabel(std::string_view text);

// The 0-based option a button stands for: its place among the choice's options, else among the
// message's "clpick:" buttons; none when it is not found.
std::optional<int64_t> choiceIndexFor(const ChatMessage& message, const ChatButton& button);

// The beginning of the message's plain text that tells it apart from `others`: at least 40 grapheme
// clusters, 10 past the longest beginning shared with another, at most 120; a cut head ends with "…".
std::string choiceHead(const ChatMessage& message, std::span<const ChatMessage> others);

// One line per pick, in the picks' order: the option's label, or "«head» → label" when another open
// card offers the same label.
std::vector<std::string> choiceLines(std::span<const ChoicePick> picks, std::span<const ChatMessage> open);

// The text that carries the picks: the text itself without picks; else the single pick's label (never
// headed) or the lines of several picks, followed by a blank line and the text when there is one.
std::string captionWithChoices(std::span<const ChoicePick> picks, std::string_view text,
                               std::span<const ChatMessage> open = {});

// The option that the rating alone rates highest when it is not the recommended one; none on a tie,
// without ratings or without a recommendation.
std::optional<int64_t> choiceDisagrees(const ChoiceInfo& choice);

// Until when a "pending" choice waits for its ratings: 35 s after the earlier of its date and the time
// this device first showed it.
Instant choicePendingDeadline(Instant date, Instant seenAt);

// ---- The parts of the rules above, open for their tests -------------------------------------------

// ECMAScript's white space class "\s" on one UTF-16 unit (narrower than the trim set: no U+001C to
// U+001F, no U+0085).
bool ecmaSpace(char16_t unit);

// A whole "«head» → label" line split into head and label; none when the line has another shape.
std::optional<std::pair<std::string, std::string>> headedLine(std::string_view line);

// One line of choiceLines.
std::string choiceLine(const ChatMessage& message, std::string_view label, std::span<const ChatMessage> open);

// A pick button's callback data starts with this.
inline constexpr std::string_view kPickPrefix = "clpick:";

// Some button of the message is a pick button.
bool hasPickButtons(const ChatMessage& message);

// How a row draws the choice of its last message.
struct ChoiceDisplay {
  std::optional<ChoiceInfo> choice;  // drawn as a panel; none: no panel
  std::optional<int64_t> pickedFrom;  // the option the user's later message picked
  bool stale = false;                 // the user answered by writing: no button block
};

// `answeredLater`: the user wrote after the message; `later`: the chat's messages after it, oldest
// first. A choice the user answered without the server knowing shows the option read from the
// answer, and none at all when no option can be read from it.
ChoiceDisplay choiceDisplay(const ChatMessage& last, bool answeredLater, std::span<const ChatMessage> later);

}  // namespace plimo::choices
