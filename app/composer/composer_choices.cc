/*
 * Keeps the list of picked options and lays out the lines that show them. The list functions take
 * the current list and return a new one; a tap goes through chooseOption, which drops the
 * message's old pick with unpick and then restores the id order. On the text side, splitPickLine
 * cuts a headed line into the two parts that fitHeadedLine expects: a head without its closing
 * mark, since the fit adds the width of "» → " itself.
 */
#include "app/composer/composer_choices.h"

#include <algorithm>
#include <cmath>

#include "app/choices/choice_logic.h"
#include "app/kit/text.h"

namespace plimo::composer {

namespace {

Picks sorted(Picks picks) {
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.first.id < b.first.id; });
  return picks;
}

}  // namespace

Picks chooseOption(const Picks& current, const ChatMessage& message, const ChatButton& button, bool isGroup) {
  auto held = std::find_if(current.begin(), current.end(), [&](const Pick& p) { return p.first.id == message.id; });
  // Options are told apart by callback data alone, so two buttons of one message with equal data
  // count as the same option.
  const bool same = held != current.end() && held->second.callbackData == button.callbackData;
  // In a group the new pick replaces the whole list, picks of other messages included.
  if (isGroup) return same ? Picks{} : Picks{{message, button}};
  Picks next = unpick(current, message.id);
  if (!same) next.emplace_back(message, button);
  return sorted(std::move(next));
}

Picks unpick(const Picks& current, int64_t messageId) {
  Picks next;
  for (const Pick& pick : current) {
    if (pick.first.id != messageId) next.push_back(pick);
  }
  return next;
}

Picks unpickSent(const Picks& current, const Picks& sent) {
  // Both the id and the data must match: if option "a" of a message was sent and the user has
  // since switched to "b", the pick of "b" stays.
  auto wasSent = [&](const Pick& pick) {
    return std::any_of(sent.begin(), sent.end(), [&](const Pick& s) {
      return s.first.id == pick.first.id && s.second.callbackData == pick.second.callbackData;
    });
  };
  Picks next;
  for (const Pick& pick : current) {
    if (!wasSent(pick)) next.push_back(pick);
  }
  return next;
}

int choicesListLimit(double roomHeight) {
  // With 34 px rows the bounds are 51 and 136: a room of 400 gives 100, one of 120 gives 51 and
  // one of 800 gives 136.
  const double limit = std::min(4.0 * kChoiceRowHeight, std::max(1.5 * kChoiceRowHeight, roomHeight / 4));
  return static_cast<int>(std::floor(limit));
}

std::string oneLine(std::string_view text) {
  const std::u16string t = kit::toUtf16(text);
  if (t.find(u'\n') == std::u16string::npos) return std::string(text);
  std::u16string out;
  size_t i = 0;
  while (i < t.size()) {
    if (!choices::ecmaSpace(t[i])) {
      out.push_back(t[i++]);
      continue;
    }
    size_t end = i;
    bool breaks = false;
    // The whole run is scanned before anything is written, because a line feed at its end also
    // decides about the spaces before it: "a  b \n c" becomes "a  b c", the double space kept.
    for (; end < t.size() && choices::ecmaSpace(t[end]); ++end) {
      if (t[end] == u'\n') breaks = true;
    }
    if (breaks) {
      out.push_back(u' ');
    } else {
      out.append(t, i, end - i);
    }
    i = end;
  }
  return kit::fromUtf16(out);
}

std::optional<std::pair<std::string, std::string>> splitPickLine(std::string_view line) {
  const std::u16string t = kit::toUtf16(line);
  if (t.empty() || t[0] != u'«') return std::nullopt;
  // Searching for either mark refuses a head that contains a second «. "«A» → B" gives "«A" and
  // "B"; an empty label gives none.
  const size_t close = t.find_first_of(u"«»", 1);
  if (close == std::u16string::npos || t[close] != u'»') return std::nullopt;
  const std::u16string arrow = u"» → ";
  if (t.compare(close, arrow.size(), arrow) != 0 || close + arrow.size() >= t.size()) return std::nullopt;
  return std::make_pair(kit::fromUtf16(t.substr(0, close)), kit::fromUtf16(t.substr(close + arrow.size())));
}

HeadedFit fitHeadedLine(std::string_view head, std::string_view label, int width,
                        const std::function<double(std::string_view)>& measure) {
  const double headWidth = measure(head);
  const double arrowWidth = measure("» → ");
  const double labelWidth = measure(label);
  HeadedFit fit;
  // The label may take 60% of the width, or more if the full head leaves more. With width 300,
  // head 200 and arrow 20 the limit is 180; a label of 150 then leaves the head 130, so the head
  // is cut.
  fit.labelLimit = static_cast<int>(std::floor(std::max(0.6 * width, width - headWidth - arrowWidth)));
  const double room = width - arrowWidth - std::min<double>(fit.labelLimit, labelWidth);
  if (headWidth <= room) {
    fit.head = std::string(head);
    return fit;
  }
  auto shortened = [&](size_t clusters) {
    return std::string(kit::trimEnd(kit::truncateGraphemes(head, clusters))) + "…";
  };
  size_t low = 0;
  size_t high = kit::graphemeCount(head);
  while (low < high) {
    // Rounding up is needed for the search to end: with low 3 and high 4, rounding down would try
    // 3 forever.
    const size_t trial = low + (high - low + 1) / 2;
    if (measure(shortened(trial)) <= room) {
      low = trial;
    } else {
      high = trial - 1;
    }
  }
  fit.head = low == 0 ? std::string("…") : shortened(low);
  return fit;
}

}  // namespace plimo::composer
