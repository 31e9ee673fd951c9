/*
 * Acts on the selected messages of one chat: copies them as text, hands them to a forward flow or
 * deletes them, and tells the selection bar which of these can act. The selection is resolved
 * against the loaded history on each call, so no messages are stored here. A delete reports its
 * running state through _setBusy, which the bar gets from barInputs. Callbacks given to the longer
 * flows share the _alive flag and test it before they touch this object or the selection.
 */
#include "app/screens/chat/selection_actions.h"

#include <algorithm>

#include "app/controls/copy_text.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/screens/chat/delete_dialogs.h"
#include "app/screens/report/flow_dialog.h"
#include "app/selection/messages_text.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"

namespace plimo::chat {

SelectionActions::SelectionActions(Gtk::Widget& context, AppState& state, int64_t chat,
                                   selection::ChatSelection& selection, ForwardFlow forward)
    : _context(context), _state(state), _chat(chat), _selection(selection), _forward(std::move(forward)) {}

std::vector<ChatMessage> SelectionActions::selectedMessages() const {
  // A chat with no loaded history gives an empty list, which copy, forward and delete take as
  // nothing to do.
  auto found = _state.chatsState().history().find(_chat);
  if (found == _state.chatsState().history().end()) return {};
  return _selection.selectedIn(found->second);
}

ChatMessage SelectionActions::latest(const ChatMessage& message) const {
  // Looks under the message's own botId rather than _chat, and falls back to the message passed in
  // when no held entry has its id.
  auto found = _state.chatsState().history().find(message.botId);
  if (found != _state.chatsState().history().end()) {
    for (const ChatMessage& held : found->second) {
      if (held.id == message.id) return held;
    }
  }
  return message;
}

std::string SelectionActions::nameOf(const ChatMessage& message) const {
  if (message.from) return message.from->name;
  // Without a named sender, a message from the bot side takes the chat's profile name; what
  // remains is the user's own.
  if (message.fromBot) {
    const BotInfo* profile = _state.chatsState().bots().find(_chat);
    return profile != nullptr ? profile->name() : std::string();
  }
  const Account* user = _state.user();
  return user != nullptr ? user->name : std::string();
}

bool SelectionActions::canForward() const {
  const Account* user = _state.user();
  return user != nullptr && user->features.peopleChat;
}

bool SelectionActions::forwardReady() const {
  const std::vector<ChatMessage> selected = selectedMessages();
  // An empty selection counts as ready here; forwardSelection stops on it by itself.
  return std::none_of(selected.begin(), selected.end(), [this](const ChatMessage& m) { return latest(m).pending; });
}

std::optional<std::string> SelectionActions::deleteBlocked() const {
  return _state.deletes().deleteBlockedReason(_chat, selectedMessages());
}

SelectionBar::Inputs SelectionActions::barInputs() const {
  return SelectionBar::Inputs{.count = _selection.selection().count(),
                              .canForward = canForward(),
                              .forwardReady = forwardReady(),
                              .deleteBlocked = deleteBlocked(),
                              .busy = _busy};
}

void SelectionActions::_setBusy(bool busy) {
  // Setting the value it already has emits nothing, so listeners hear of real changes only.
  if (busy == _busy) return;
  _busy = busy;
  _busyChanged.emit(busy);
}

async::Task<void> SelectionActions::copySelection() {
  const std::vector<ChatMessage> selected = selectedMessages();
  if (selected.empty() || _busy) co_return;
  const selection::NameOf nameOf = [this](const ChatMessage& m) { return this->nameOf(m); };
  copyText(selection::copyMessagesText(selected, nameOf));
  toast(_context, selected.size() == 1 ? std::string(tr("Đã sao chép 1 tin"))
                                       : trf("Đã sao chép {n} tin", {{"n", selected.size()}}));
  _selection.selection().exit();
}

async::Task<void> SelectionActions::forwardSelection() {
  if (_busy || !_forward) co_return;
  std::vector<ChatMessage> messages;
  for (const ChatMessage& message : selectedMessages()) messages.push_back(latest(message));
  if (messages.empty()) co_return;
  // One pending message stops the whole batch, the same rule as forwardReady but on the versions
  // about to be sent.
  if (std::any_of(messages.begin(), messages.end(), [](const ChatMessage& m) { return m.pending; })) co_return;
  auto watch = std::make_unique<MountedWatch>(_context);
  // Held as a plain pointer so that `done` need not go through `this`; *alive has to be tested
  // before it is used.
  selection::MessageSelection* picked = &_selection.selection();
  std::function<void()> done = [watch = watch.get(), picked, alive = _alive] {
    if (*alive && watch->mounted() != nullptr) picked->exit();
  };
  // The flow's own copy: it runs on after these actions when they go.
  const ForwardFlow forward = _forward;
  co_await forward(std::move(messages), std::move(done));
}

async::Task<void> SelectionActions::deleteSelection() {
  if (_busy) co_return;
  std::vector<ChatMessage> selected = selectedMessages();
  if (selected.empty()) co_return;
  // The delete flow switches the busy state through this; the shared flag keeps a late call from
  // reaching a destroyed object.
  BusyFlag busy = [this, alive = _alive](bool on) {
    if (*alive) _setBusy(on);
  };
  selection::MessageSelection* picked = &_selection.selection();
  std::function<void()> onDone = [picked, alive = _alive] {
    if (*alive) picked->exit();
  };
  co_await confirmAndDelete(_context, _state, _chat, std::move(selected), std::move(busy), std::move(onDone));
}

async::Task<void> SelectionActions::deleteFromMenu(std::vector<ChatMessage> messages) {
  std::vector<ChatMessage> newest;
  for (const ChatMessage& message : messages) newest.push_back(latest(message));
  co_await confirmAndDelete(_context, _state, _chat, std::move(newest));
}

}  // namespace plimo::chat
