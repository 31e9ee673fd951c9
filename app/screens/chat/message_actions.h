#pragma once

// The chat screen's side of the message actions: the notices become top notices over the screen
// and are told only while the screen is shown; and the blocked bar's unblock.

#include <cstdint>
#include <memory>

#include <gtkmm/widget.h>

#include "app/async/task.h"
#include "app/selection/message_actions.h"
#include "app/state/app_state.h"

namespace plimo::chat {

// The actions of the screen whose widget is `screen`; `hooks.notice` and `hooks.shown` are filled in
// here, the screen's own steps come in `hooks`. `screen` and `state` outlive the actions.
std::unique_ptr<selection::MessageActions> screenMessageActions(Gtk::Widget& screen, AppState& state, int64_t chat,
                                                                selection::MessageActions::Hooks hooks);

// "Bỏ chặn" of the blocked bar: unblocks the chat's person or bot and tells "Đã bỏ chặn {name}".
async::Task<void> unblockChat(Gtk::Widget& context, AppState& state, int64_t chat);

}  // namespace plimo::chat
