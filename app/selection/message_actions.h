#pragma once

// What the chat screen does with messages and the chat beyond sending: pin and unpin, the remembered
// mark of a pin, saving into the saved-messages chat, adding the person of a stranger chat to the
// contacts, and the menu's dispatch to the screen's own steps (reply, copy, select, delete, asking
// about a plan item). Every outcome is told as a top notice through the screen, and only while the
// screen is shown; a failure leaves the screen as it was.
//
// Free of the toolkit: the screen gives the notice, the pin dialog and its own steps as hooks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/task.h"
#include "app/records/pin_snapshot.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"

namespace plimo::selection {

// A notice's button: its label and what it runs.
using NoticeAction = std::pair<std::string, std::function<void()>>;

// What the pin dialog is shown with. Its actions pin the message (and, in the remember form, set the
// remembered mark); they fail with the server's ApiException.
struct PinRequest {
  std::string chatName;
  bool group = false;
  ChatMessage message;
  std::function<async::Task<void>()> pin;
  // Offered only in bot chats; `remember` is the chosen value.
  std::function<async::Task<void>(bool remember)> pinAndRemember;
  bool canRemember = false;
  std::string author;
  std::optional<PinSnapshot> snapshot;
  // "Chỉ mình anh/chị thấy" in the saved-messages chat, else "".
  std::string visibility;
  bool editing = false;
};

class MessageActions {
 public:
  struct Hooks {
    // A top notice; `warning` picks the warning style.
    std::function<void(const std::string& text, bool warning, std::optional<NoticeAction> action)> notice;
    // The screen is still shown.
    std::function<bool()> shown;
    // Shows the pin dialog; true when it closed with the message pinned.
    std::function<async::Task<bool>(PinRequest request)> pinDialog;
    // The screen's own steps, run by the menu's entries.
    std::function<void(const std::vector<ChatMessage>& row)> reply;
    std::function<void(const std::vector<ChatMessage>& row)> copy;
    std::function<void(const std::vector<ChatMessage>& row)> select;
    std::function<async::Task<void>(std::vector<ChatMessage> row)> remove;
    std::function<void(const std::vector<ChatMessage>& row)> edit;
    // The readers of the row's last message (a group's seen-by list).
    std::function<void(const std::vector<ChatMessage>& row)> seen;
    std::function<void(const std::vector<ChatMessage>& row)> report;
    // Puts the question into the composer (replacing its text), caret at the end, focus there.
    std::function<void(const std::string& question)> askAbout;
  };

  // `state` outlives the actions; so does the screen that gives the hooks.
  MessageActions(AppState& state, int64_t chat, Hooks hooks);

  // Whether message rows offer pinning in this chat now.
  bool canPin() const;
  // The author the pin dialog names.
  std::string pinAuthor(const ChatMessage& message, bool editing = false) const;

  async::Task<void> pin(ChatMessage message);
  async::Task<void> unpin(int64_t messageId);
  async::Task<void> remember(ChatMessage message, bool on);
  async::Task<void> saveToSaved(std::vector<ChatMessage> messages);
  async::Task<void> addContact();
  void askAbout(const std::string& question);

  // A message menu's entry ("reply", "copy", "select", "delete", "edit", "seen", "report", "pin",
  // "unpin", "remember", "save") for the row's messages (their newest versions); false for an entry
  // it does not know or whose step is not given.
  bool run(const std::string& value, std::vector<ChatMessage> row, async::Task<void>* started);

 private:
  const BotInfo* _profile() const { return _state.chatsState().bots().find(_chat); }
  std::string _chatName() const;
  bool _group() const;
  bool _person() const;
  bool _shown() const { return !_hooks.shown || _hooks.shown(); }
  void _notice(const std::string& text, bool warning = false, std::optional<NoticeAction> action = std::nullopt);
  PinRequest _request(const ChatMessage& message, bool editing, std::shared_ptr<bool> remembered);

  AppState& _state;
  int64_t _chat;
  Hooks _hooks;
};

}  // namespace plimo::selection
