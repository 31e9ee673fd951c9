#pragma once

// The options picked from bots' choice buttons or cards, sent with the next message. The list is
// replaced as a whole, holds at most one pick per message, is sorted by message id, and in a group
// holds one pick in all.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records/chat_button.h"
#include "app/records/chat_message.h"

namespace plimo::composer {

using Pick = std::pair<ChatMessage, ChatButton>;
using Picks = std::vector<Pick>;

// The list after a tap on `button` of `message`: tapping the picked option again unpicks it.
Picks chooseOption(const Picks& current, const ChatMessage& message, const ChatButton& button, bool isGroup);

// The list without the picks of one message.
Picks unpick(const Picks& current, int64_t messageId);

// The list without the picks that a send carried (same message id, same callback data).
Picks unpickSent(const Picks& current, const Picks& sent);

// ---- The choices card's lines ----

// One pick row's height, and the side of its removal button.
inline constexpr int kChoiceRowHeight = 34;

// How high the card's list of picks may grow in a room of `roomHeight` px: a quarter of the room, but
// never below one and a half rows nor above four.
int choicesListLimit(double roomHeight);

// The text as one line: every run of white space holding a line break becomes one space.
std::string oneLine(std::string_view text);

// A "«head» → label" line split into its head (with the opening «) and its label (which may span
// lines); none for a line of another shape.
std::optional<std::pair<std::string, std::string>> splitPickLine(std::string_view line);

// How a headed line fits `width` px: the head as shown (cut to whole grapheme clusters with "…"; only
// "…" when nothing of it fits) and the widest the label may take. `measure` gives a text's one-line
// width.
struct HeadedFit {
  std::string head;
  int labelLimit = 0;
};
HeadedFit fitHeadedLine(std::string_view head, std::string_view label, int width,
                        const std::function<double(std::string_view)>& measure);

}  // namespace plimo::composer
