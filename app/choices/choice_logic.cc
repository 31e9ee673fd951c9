/*
 * Handles messages that offer options to pick: their visible text, which are still open, the reply
 * text for picks, and which option an earlier reply chose. Writing and reading mirror each other:
 * choiceLine puts a quoted head of the card before a label when the label alone would be
 * ambiguous, and choicePickedFrom finds the option again through headedLine. Both rest on
 * choicePlain, which removes the quote marks from the card's text so that a head made from it
 * cannot end early. A change to the line format has to be made on both sides.
 */
#include "app/choices/choice_logic.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/kit/text.h"
#include "app/records/plain_text.h"

namespace plimo::choices {

namespace {

// Removed from a message only on an exact match, so it has to equal the text found there byte for
// byte.
constexpr std::string_view kPickedFooter = "\n\n✅ Đã chọn: ";
constexpr std::string_view kStar = "⭐ ";
// Begins with the closing quote, so a written line needs only the opening one added, and
// headedLine compares from the closing quote on.
constexpr std::string_view kArrow = "» → ";
constexpr std::string_view kEllipsis = "…";

bool lineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }
bool asciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}
bool startsWith(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.substr(0, head.size()) == head;
}

// The extended grapheme clusters of the text, each as UTF-8.
std::vector<std::string> clusters(std::string_view utf8) {
  // Cutting between clusters keeps a letter with its combining marks, or an emoji sequence, in one
  // piece. Empty text gives an empty list.
  std::vector<std::string> out;
  const icu::UnicodeString text = kit::toUnicode(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    // Without ICU's data every code unit stands alone; heads are then only shorter, never wrong text.
    for (int32_t i = 0; i < text.length(); ++i) out.push_back(kit::fromUnicode(text.tempSubString(i, 1)));
    return out;
  }
  breaks->setText(text);
  int32_t start = breaks->first();
  // Each boundary ends one cluster and starts the next; the offsets count UTF-16 units, as
  // tempSubString does.
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    out.push_back(kit::fromUnicode(text.tempSubString(start, end - start)));
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) out += parts[i];
  return out;
}

const ChoiceOption* optionWithData(const ChoiceInfo& choice, const std::optional<std::string>& data,
                                   int64_t* index = nullptr) {
  // A button without data matches nothing. The first option wins among duplicates, `index` is
  // written only on a match, and the result points into `choice`, so it is valid no longer than
  // that is.
  if (!data) return nullptr;
  for (size_t i = 0; i < choice.options.size(); ++i) {
    if (choice.options[i].data == *data) {
      if (index) *index = static_cast<int64_t>(i);
      return &choice.options[i];
    }
  }
  return nullptr;
}

// Labels are compared exactly, and the first of several equal ones is returned.
std::optional<int64_t> optionWithLabel(const ChoiceInfo& choice, std::string_view label) {
  for (size_t i = 0; i < choice.options.size(); ++i) {
    if (choice.options[i].label == label) return static_cast<int64_t>(i);
  }
  return std::nullopt;
}

// For the options Tea and Coffee with index 1 recommended, this gives two line breaks, "1. Tea", a
// line break and "2. ⭐ Coffee". Numbers start at 1, while the recommended index starts at 0.
std::string listing(const ChoiceInfo& choice) {
  std::string out = "\n\n";
  for (size_t i = 0; i < choice.options.size(); ++i) {
    if (i > 0) out += "\n";
    out += std::to_string(i + 1) + ". ";
    if (choice.recommended && *choice.recommended == static_cast<int64_t>(i)) out += kStar;
    out += choice.options[i].label;
  }
  return out;
}

// "Tin lúc HH:MM" of the date in UTC+7; these words are not translated.
std::string timeOfDayName(Instant date) {
  using namespace std::chrono;
  // 18:30 UTC becomes 01:30 of the next day, and taking off the whole days leaves 1 h 30 min,
  // shown as "01:30". floor rounds down, so dates before 1970 also give a time from 0 to 24 hours.
  const auto local = date + hours(7);
  const hh_mm_ss<milliseconds> time(local - floor<days>(local));
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d:%02d", static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()));
  return std::string("Tin lúc ") + digits;
}

// Keeps empty lines: a final line break yields one more empty entry, and empty text yields a
// single empty line.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

}  // namespace

std::string choiceVisibleText(std::string_view text, const ChoiceInfo& choice) {
  std::string out(text);
  // The index comes with the message, so its range is checked before it is used.
  if (choice.state == "picked" && choice.picked && *choice.picked >= 0 &&
      static_cast<size_t>(*choice.picked) < choice.options.size()) {
    const std::string footer = std::string(kPickedFooter) + choice.options[static_cast<size_t>(*choice.picked)].label;
    // The footer stands after the list, so it has to go first; otherwise the list would not be at
    // the end for the next step.
    if (endsWith(out, footer)) out.resize(out.size() - footer.size());
  }
  if (!choice.listed) return out;
  const std::string list = listing(choice);
  if (endsWith(out, list)) out.resize(out.size() - list.size());
  return out;
}

std::string choicePlain(const ChatMessage& message) {
  const std::string text = message.choice ? choiceVisibleText(message.text, *message.choice) : message.text;
  // White space is tested per UTF-16 unit, hence the conversion.
  const std::u16string plain = kit::toUtf16(plainText(text));
  std::u16string folded;
  folded.reserve(plain.size());
  bool inRun = false;
  for (char16_t c : plain) {
    // A run of white space becomes one space, so a text with line breaks fits on the single line
    // of a head.
    if (kit::isWhiteSpace(c)) {
      if (!inRun) folded.push_back(u' ');
      inRun = true;
      continue;
    }
    inRun = false;
    folded.push_back(c);
  }
  std::string out(kit::trim(kit::fromUtf16(folded)));
  // These marks delimit the head in a pick line, and headedLine would stop at one inside it.
  for (std::string_view quote : {std::string_view("«"), std::string_view("»")}) {
    for (size_t at = out.find(quote); at != std::string::npos; at = out.find(quote, at)) out.erase(at, quote.size());
  }
  // With no text left the file name stands in, and failing that the time, so the card can still be
  // named.
  if (!out.empty()) return out;
  if (message.file && !message.file->name.empty()) return message.file->name;
  return timeOfDayName(message.date);
}

bool choiceDrawable(const ChatMessage& message) {
  if (!message.choice) return false;
  // A picked card needs no buttons. Otherwise each option must have a button alone in its row with
  // the same data: rows [a] and [b] serve options a and b, but one row [a, b] does not. A card
  // without options passes.
  if (message.choice->state == "picked") return true;
  std::vector<std::string> alone;
  for (const auto& row : message.buttons) {
    if (row.size() == 1 && row.front().callbackData) alone.push_back(*row.front().callbackData);
  }
  return std::all_of(message.choice->options.begin(), message.choice->options.end(), [&](const ChoiceOption& option) {
    return std::find(alone.begin(), alone.end(), option.data) != alone.end();
  });
}

std::vector<ChatMessage> choiceOpenCards(std::span<const ChatMessage> messages) {
  // The id of the last message not from the bot, or 0 if there is none. With card 5, a user
  // message 6 and card 7, only card 7 is newer than the mark and stays open.
  int64_t mark = 0;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->fromBot) {
      mark = it->id;
      break;
    }
  }
  std::vector<ChatMessage> open;
  for (const ChatMessage& message : messages) {
    // choiceDrawable comes first because it is false without a choice, which makes the later
    // accesses to message.choice valid.
    if (message.fromBot && choiceDrawable(message) && message.choice->state != "picked" && !message.choice->picked &&
        message.id > mark) {
      open.push_back(message);
    }
  }
  return open;
}

// Strips in a fixed order, each step working on what the last one left: "⭐ 2. Tea · 85%" becomes
// "2. Tea · 85%", then "Tea · 85%", then "Tea".
std::string cleanButtonLabel(std::string_view text) {
  std::u16string t = kit::toUtf16(text);
  // A leading star: ⭐ (with or without its emoji selector) or ★, then white space.
  size_t at = 0;
  if (!t.empty() && t[0] == 0x2B50) {
    at = (t.size() > 1 && t[1] == 0xFE0F) ? 2 : 1;
  } else if (!t.empty() && t[0] == 0x2605) {
    at = 1;
  }
  // A star goes only with white space after it, so a label that is just a star is kept.
  if (at > 0 && at < t.size() && ecmaSpace(t[at])) {
    while (at < t.size() && ecmaSpace(t[at])) ++at;
    t.erase(0, at);
  }
  // A leading "N. " or "NN. ".
  size_t digits = 0;
  while (digits < t.size() && asciiDigit(t[digits])) ++digits;
  // The space after the dot is required, so "1.5 kg" keeps its number, and so does "100. x" with
  // its three digits.
  if (digits >= 1 && digits <= 2 && digits + 1 < t.size() && t[digits] == u'.' && ecmaSpace(t[digits + 1])) {
    size_t end = digits + 1;
    while (end < t.size() && ecmaSpace(t[end])) ++end;
    t.erase(0, end);
  }
  // A trailing " · NN%".
  if (!t.empty() && t.back() == u'%') {
    // Walks back to the first digit before the percent sign. A bare "100%" stays, because there is
    // no room for the space, dot and space that must stand before the digits.
    size_t first = t.size() - 1;
    while (first > 0 && asciiDigit(t[first - 1])) --first;
    const size_t count = t.size() - 1 - first;
    if (count >= 1 && count <= 3 && first >= 3 && ecmaSpace(t[first - 1]) && t[first - 2] == 0x00B7 &&
        ecmaSpace(t[first - 3])) {
      t.erase(first - 3);
    }
  }
  return kit::fromUtf16(t);
}

// The option's own label is preferred; the button text, which may carry decoration, is cleaned
// only when no option has the button's data.
std::string choiceLabelFor(const ChatMessage& message, const ChatButton& button) {
  if (message.choice) {
    if (const ChoiceOption* option = optionWithData(*message.choice, button.callbackData)) return option->label;
  }
  return cleanButtonLabel(button.text);
}

std::optional<int64_t> choiceIndexFor(const ChatMessage& message, const ChatButton& button) {
  if (message.choice) {
    int64_t index = 0;
    // When the message has a choice, its options alone decide; an unknown button gets no index
    // even if it is a pick button.
    if (optionWithData(*message.choice, button.callbackData, &index)) return index;
    return std::nullopt;
  }
  // Without a choice the index is the button's place among the pick buttons, read row by row.
  // Other buttons are not counted, and equal data gives the first place.
  std::vector<std::string> picks;
  for (const auto& row : message.buttons) {
    for (const ChatButton& each : row) {
      const std::string data = each.callbackData.value_or("");
      if (startsWith(data, kPickPrefix)) picks.push_back(data);
    }
  }
  const std::string wanted = button.callbackData.value_or("");
  auto found = std::find(picks.begin(), picks.end(), wanted);
  if (found == picks.end()) return std::nullopt;
  return static_cast<int64_t>(found - picks.begin());
}

std::string choiceHead(const ChatMessage& message, std::span<const ChatMessage> others) {
  const std::vector<std::string> own = clusters(choicePlain(message));
  // Lengths here count grapheme clusters. The head is at least 40 long and goes 10 past the
  // longest start shared with another card, up to 120: a shared 45 gives 55, a shared 20 leaves
  // 40, and a shared 115 is capped at 120.
  size_t length = 40;
  for (const ChatMessage& other : others) {
    const std::vector<std::string> theirs = clusters(choicePlain(other));
    size_t common = 0;
    while (common < own.size() && common < theirs.size() && own[common] == theirs[common]) ++common;
    length = std::max(length, common + 10);
  }
  length = std::min<size_t>(length, 120);
  // Text that fits is returned whole without an ellipsis, which is how choicePickedFrom tells a
  // full head from a shortened one.
  if (own.size() <= length) return joined(own, own.size());
  return std::string(kit::trimEnd(joined(own, length))) + std::string(kEllipsis);
}

bool ecmaSpace(char16_t c) {
  // The trim set less the separators U+001C to U+001F and the next line U+0085.
  return (c < 0x1C || c > 0x1F) && c != 0x85 && kit::isWhiteSpace(c);
}

std::optional<std::pair<std::string, std::string>> headedLine(std::string_view line) {
  const std::u16string t = kit::toUtf16(line);
  if (t.empty() || t[0] != u'«') return std::nullopt;
  // Looks for either quote mark, so a second opening mark before the closing one rejects the line.
  const size_t close = t.find_first_of(u"«»", 1);
  if (close == std::u16string::npos || t[close] != u'»') return std::nullopt;
  static const std::u16string arrow = kit::toUtf16(kArrow);
  if (t.compare(close, arrow.size(), arrow) != 0) return std::nullopt;
  const size_t labelAt = close + arrow.size();
  if (labelAt >= t.size()) return std::nullopt;
  // Callers split at line feeds only, so a carriage return or a Unicode line separator can still
  // be in the label.
  if (std::any_of(t.begin() + static_cast<std::ptrdiff_t>(labelAt), t.end(), lineTerminator)) return std::nullopt;
  // «Lunch?» → Tea gives the pair "Lunch?" and "Tea".
  return std::make_pair(kit::fromUtf16(t.substr(1, close - 1)), kit::fromUtf16(t.substr(labelAt)));
}

std::optional<int64_t> choicePickedFrom(const ChoiceInfo& choice, std::span<const ChatMessage> later,
                                        const ChatMessage& message) {
  // Only the first message not from the bot is examined; later ones do not count as the answer.
  auto reply = std::find_if(later.begin(), later.end(), [](const ChatMessage& m) { return !m.fromBot; });
  if (reply == later.end()) return std::nullopt;
  const std::string& text = reply->text;
  for (size_t i = 0; i < choice.options.size(); ++i) {
    const std::string& label = choice.options[i].label;
    // The form captionWithChoices writes for a single pick: the label alone, or the label, a blank
    // line and the user's own text.
    if (text == label || startsWith(text, label + "\n\n")) return static_cast<int64_t>(i);
  }
  // Pick lines end at the first blank line, and what follows is free text. Fewer than two lines
  // cannot be a list of several picks.
  const std::vector<std::string> lines = splitLines(std::string_view(text).substr(0, text.find("\n\n")));
  if (lines.size() < 2) return std::nullopt;
  const std::string plain = choicePlain(message);
  for (const std::string& line : lines) {
    // A bare label is accepted as it stands, while a headed line must carry this card's full text,
    // since it may belong to another card.
    if (auto named = optionWithLabel(choice, line)) return named;
    if (auto headed = headedLine(line); headed && headed->first == plain) {
      if (auto named = optionWithLabel(choice, headed->second)) return named;
    }
  }
  // Last come the shortened heads, where the longest that starts this card's text wins. For "Lunch
  // on Friday or Saturday?" the head "Lunch on Friday…" beats "Lunch…". A tie keeps the earlier
  // line, and a head that is just the ellipsis has length 0 and is not taken.
  std::optional<int64_t> candidate;
  size_t best = 0;
  for (const std::string& line : lines) {
    auto headed = headedLine(line);
    if (!headed || !endsWith(headed->first, kEllipsis)) continue;
    auto named = optionWithLabel(choice, headed->second);
    if (!named) continue;
    const std::string_view shortened =
        std::string_view(headed->first).substr(0, headed->first.size() - kEllipsis.size());
    const size_t length = kit::utf16Length(shortened);
    if (startsWith(plain, shortened) && length > best) {
      best = length;
      candidate = named;
    }
  }
  return candidate;
}

std::string choiceLine(const ChatMessage& message, std::string_view label, std::span<const ChatMessage> open) {
  std::vector<ChatMessage> kept;
  for (const ChatMessage& card : open) {
    // Only other open cards with the same label make it ambiguous. They alone shape the head, so
    // it grows just enough to differ from them, within choiceHead's limits.
    if (card.id != message.id && card.choice && optionWithLabel(*card.choice, label)) kept.push_back(card);
  }
  if (kept.empty()) return std::string(label);
  return "«" + choiceHead(message, kept) + std::string(kArrow) + std::string(label);
}

std::vector<std::string> choiceLines(std::span<const ChoicePick> picks, std::span<const ChatMessage> open) {
  std::vector<std::string> lines;
  lines.reserve(picks.size());
  for (const ChoicePick& pick : picks)
    lines.push_back(choiceLine(pick.first, choiceLabelFor(pick.first, pick.second), open));
  return lines;
}

std::string captionWithChoices(std::span<const ChoicePick> picks, std::string_view text,
                               std::span<const ChatMessage> open) {
  if (picks.empty()) return std::string(text);
  const std::string tail = text.empty() ? std::string() : "\n\n" + std::string(text);
  // A single pick is written as its bare label, without a head, even if another open card has the
  // same one.
  if (picks.size() == 1) return choiceLabelFor(picks.front().first, picks.front().second) + tail;
  const std::vector<std::string> lines = choiceLines(picks, open);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out + tail;
}

std::optional<int64_t> choiceDisagrees(const ChoiceInfo& choice) {
  if (!choice.scores || !choice.recommended || choice.scores->empty()) return std::nullopt;
  const std::vector<int64_t>& scores = *choice.scores;
  const int64_t top = *std::max_element(scores.begin(), scores.end());
  // A shared top score names no clear favourite. Scores 40, 90, 70 with index 0 recommended give
  // 1, while 90, 90, 70 give nothing.
  if (std::count(scores.begin(), scores.end(), top) != 1) return std::nullopt;
  const int64_t index = std::find(scores.begin(), scores.end(), top) - scores.begin();
  if (index == *choice.recommended) return std::nullopt;
  return index;
}

// Counts from the earlier moment, so a message dated ahead of the time it was seen does not
// lengthen the wait.
Instant choicePendingDeadline(Instant date, Instant seenAt) { return std::min(date, seenAt) + kPendingWait; }

bool hasPickButtons(const ChatMessage& message) {
  for (const auto& row : message.buttons) {
    for (const ChatButton& button : row) {
      if (button.callbackData && button.callbackData->starts_with(kPickPrefix)) return true;
    }
  }
  return false;
}

ChoiceDisplay choiceDisplay(const ChatMessage& last, bool answeredLater, std::span<const ChatMessage> later) {
  ChoiceDisplay display;
  // A choice that cannot be drawn is left out, but the message can still be marked stale below.
  if (last.choice && choiceDrawable(last)) display.choice = last.choice;
  if (!answeredLater || !hasPickButtons(last)) return display;
  display.stale = true;
  // A pick already recorded needs no search. Otherwise the reply is searched, and if no option is
  // recognised the choice is dropped while `stale` stays true.
  if (display.choice && !display.choice->picked) {
    display.pickedFrom = choicePickedFrom(*display.choice, later, last);
    if (!display.pickedFrom) display.choice.reset();
  }
  return display;
}

}  // namespace plimo::choices
