// The options picked into the composer from bots' choice messages: the list and its rules, and the
// chip (one pick) or card (several) that shows them above the input row.

#include <glibmm/main.h>

#include <algorithm>

#include "app/choices/choice_logic.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/composer/composer_view.h"
#include "app/state/chats/chats_state.h"

namespace plimo::chat {

void ComposerView::chooseOption(const ChatMessage& message, const ChatButton& button) {
  composer::Picks next = composer::chooseOption(_choices, message, button, _isGroup());
  // A pick leaves edit mode: an edited message carries no options.
  if (_editing) _restoreCompose();
  _setChoices(std::move(next));
  // After the tap that picked, so that the tapped row does not take the focus back.
  std::weak_ptr<char> alive = _alive;
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive.expired()) focusField();
  });
}

void ComposerView::_setChoices(composer::Picks picks) {
  if (picks.empty() && _choices.empty()) return;
  std::stable_sort(picks.begin(), picks.end(),
                   [](const composer::Pick& a, const composer::Pick& b) { return a.first.id < b.first.id; });
  _choices = std::move(picks);
  _refresh();
}

void ComposerView::_unpick(int64_t messageId) { _setChoices(composer::unpick(_choices, messageId)); }

void ComposerView::_unpickAll() { _setChoices({}); }

void ComposerView::_unpickSent(const composer::Picks& sent) {
  composer::Picks kept = composer::unpickSent(_choices, sent);
  if (kept.size() != _choices.size()) _setChoices(std::move(kept));
}

ChatMessage ComposerView::_latest(const ChatMessage& message) const {
  auto found = _state.chatsState().history().find(message.botId);
  if (found == _state.chatsState().history().end()) return message;
  auto same = std::find_if(found->second.begin(), found->second.end(),
                           [&](const ChatMessage& loaded) { return loaded.id == message.id; });
  return same != found->second.end() ? *same : message;
}

composer::Picks ComposerView::_fresh(const composer::Picks& picks) const {
  composer::Picks fresh;
  fresh.reserve(picks.size());
  for (const composer::Pick& pick : picks) fresh.emplace_back(_latest(pick.first), pick.second);
  return fresh;
}

std::vector<ChatMessage> ComposerView::_openCards() const {
  auto found = _state.chatsState().history().find(_chat);
  if (found == _state.chatsState().history().end()) return {};
  return choices::choiceOpenCards(found->second);
}

std::string ComposerView::_chipTitle(const composer::Pick& pick) const {
  const std::optional<int64_t> index = choices::choiceIndexFor(pick.first, pick.second);
  if (!index) return std::string(tr("Đã chọn"));
  return trf("Đã chọn · Phương án {n}", {{"n", *index + 1}});
}

void ComposerView::_refreshChoices() {
  if (_choices.size() == 1) {
    const composer::Pick& pick = _choices.front();
    _choiceChip.set(_chipTitle(pick), choices::choiceLabelFor(pick.first, pick.second));
  }
  _choiceChip.set_visible(_choices.size() == 1);
  if (_choices.size() >= 2) {
    const std::vector<std::string> lines = choices::choiceLines(_fresh(_choices), _openCards());
    std::vector<ComposerChoicesCard::Row> rows;
    for (size_t i = 0; i < _choices.size(); ++i) rows.push_back({_choices[i].first.id, lines[i]});
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    const double room = window != nullptr && window->get_is_toplevel() ? window->get_allocated_height() : 0;
    _choicesCard.set(std::move(rows), room);
  }
  _choicesCard.set_visible(_choices.size() >= 2);
  // Told from here, where every change of the picks shows, so that no path that clears them is missed.
  std::vector<std::pair<int64_t, std::optional<std::string>>> picks;
  picks.reserve(_choices.size());
  for (const composer::Pick& pick : _choices) picks.emplace_back(pick.first.id, pick.second.callbackData);
  if (picks == _toldPicks) return;
  _toldPicks = std::move(picks);
  _picksChanged.emit();
}

}  // namespace plimo::chat
