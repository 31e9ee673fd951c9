#include "app/composer/composer_choices.h"

#include <algorithm>

namespace plimo::composer {

namespace {

Picks sorted(Picks picks) {
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.first.id < b.first.id; });
  return picks;
}

}  // namespace

Picks chooseOption(const Picks& current, const ChatMessage& message, const ChatButton& button, bool isGroup) {
  auto held = std::find_if(current.begin(), current.end(), [&](const Pick& p) { return p.first.id == message.id; });
  const bool same = held != current.end() && held->second.callbackData == button.callbackData;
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

}  // namespace plimo::composer
