#pragma once

// Deleting messages and clearing a history from the chat screen: the person chat's two-choice dialog
// (for both sides or for me only), the clear-history menu entry, and the flows that check the
// connection, ask the right question for the kind of chat, call the app state and tell the outcome
// in a top notice. Each flow ends silently when the view it started from is gone.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/widget.h>

#include "app/async/task.h"
#include "app/message_list/message_menu.h"
#include "app/state/app_state.h"

namespace plimo::chat {

// The two-choice dialog of a person chat: true (for both, chosen when it opens), false (for me), none
// when cancelled or dismissed. `action` is the confirm label, "Xoá" when none. Without a navigator
// above `context` the answer is none at once.
async::Task<std::optional<bool>> confirmPersonDelete(Gtk::Widget& context, std::string name, std::string title,
                                                     std::optional<std::string> action = std::nullopt);

// The "Xoá lịch sử chat" entry of a chat's menu (value "clear"): "chat-clear" in the chat menu,
// "saved-clear" in the saved-messages menu.
message_list::MenuEntry clearHistoryItem(const std::string& key);

// Asks and clears the chat's history; a person chat may clear for both sides or only for the user.
async::Task<void> confirmAndClear(Gtk::Widget& context, AppState& state, int64_t chat);

// While a deletion runs: `busy(true)`, then `busy(false)` unless the view went meanwhile.
using BusyFlag = std::function<void(bool)>;

// Asks and deletes `messages` of `chat`; `onDone` runs after a successful deletion. Failures other
// than the app state's outcomes propagate (with busy cleared first when the view is still there).
async::Task<void> confirmAndDelete(Gtk::Widget& context, AppState& state, int64_t chat,
                                   std::vector<ChatMessage> messages, BusyFlag busy = {},
                                   std::function<void()> onDone = {});

}  // namespace plimo::chat
