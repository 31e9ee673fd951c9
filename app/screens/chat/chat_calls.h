#pragma once

// Calling the person of a one-to-one chat from the chat (its header, a call entry in the history).

#include <cstdint>
#include <functional>

#include <gtkmm/widget.h>

#include "app/state/app_state.h"

namespace plimo::chat {

// The call back action of the chat: none unless the chat has a profile, the account takes calls and
// the app state has a call controller.
std::function<void()> callBackAction(AppState& state, int64_t chat, Gtk::Widget& context);

// Places the call (or brings the live one forward); a person who takes no calls from the user gets
// the toast "{name} chưa nhận cuộc gọi từ bạn" on `context`.
void callChatPerson(AppState& state, int64_t chat, Gtk::Widget& context);

}  // namespace plimo::chat
