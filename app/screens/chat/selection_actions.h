#pragma once

// The actions of a chat screen's selection bar (also Ctrl+C and Delete) and the delete of a message's
// menu: copy puts the selected messages on the clipboard as text, forward hands their newest versions
// to the forward flow, delete asks and deletes through the app state and tells the outcome. While a
// delete of the selection runs the selection is busy and none of the three acts.
//
// Owned by the chat screen, whose widget is `context`: a flow that outlives the screen, or these
// actions, touches nothing of them (nor of the selection) once they are gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/widget.h>
#include <sigc++/signal.h>

#include "app/async/task.h"
#include "app/screens/chat/chat_selection_bar.h"
#include "app/selection/chat_selection.h"
#include "app/state/app_state.h"

namespace plimo::chat {

class SelectionActions {
 public:
  // The forward flow: picks the target, forwards, runs `done` once the forward went through, reports.
  using ForwardFlow = std::function<async::Task<void>(std::vector<ChatMessage> messages, std::function<void()> done)>;

  // `context`, `state` and `selection` outlive this object.
  SelectionActions(Gtk::Widget& context, AppState& state, int64_t chat, selection::ChatSelection& selection,
                   ForwardFlow forward = {});
  ~SelectionActions() { *_alive = false; }
  SelectionActions(const SelectionActions&) = delete;
  SelectionActions& operator=(const SelectionActions&) = delete;

  // The selected messages of the chat's loaded history, in its order.
  std::vector<ChatMessage> selectedMessages() const;
  // The newest version the app state holds of a message.
  ChatMessage latest(const ChatMessage& message) const;
  // The author shown in the copied text: the group sender, the chat's name for the other side, else
  // the account's name ("" when unknown).
  std::string nameOf(const ChatMessage& message) const;

  // What the selection bar shows: the forward button exists (the "people_chat" feature), it acts (no
  // selected message is still pending), and why deleting is refused.
  bool canForward() const;
  bool forwardReady() const;
  std::optional<std::string> deleteBlocked() const;
  bool busy() const { return _busy; }
  // All of the above, as the selection bar takes it.
  SelectionBar::Inputs barInputs() const;
  sigc::signal<void(bool)>& busyChanged() { return _busyChanged; }

  async::Task<void> copySelection();
  async::Task<void> forwardSelection();
  async::Task<void> deleteSelection();
  // The delete of a message's menu: the newest versions, no busy flag, the selection left alone.
  async::Task<void> deleteFromMenu(std::vector<ChatMessage> messages);

 private:
  void _setBusy(bool busy);

  Gtk::Widget& _context;
  AppState& _state;
  int64_t _chat;
  selection::ChatSelection& _selection;
  ForwardFlow _forward;
  bool _busy = false;
  sigc::signal<void(bool)> _busyChanged;
  // False once these actions are gone: a delete or forward still running leaves them and the
  // selection alone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::chat
