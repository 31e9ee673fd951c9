#pragma once

// The voice entries of a message row's menu: reading a bot's message aloud, copying a voice
// message's transcript and opening the correction of an own one. The row's facts say which apply;
// the choice runs here so that the chat screen only forwards it.

#include <gtkmm/widget.h>

#include <string>
#include <vector>

#include "app/message_list/message_menu.h"
#include "app/records/chat_message.h"

namespace plimo {
class AppState;
}

namespace plimo::voice_views {

// Fills the read-aloud and transcript facts of `row` (the voice ones only for a row of one voice
// message).
void voiceMenuFacts(const AppState& state, const std::vector<ChatMessage>& row, message_list::MenuFacts& facts);

// Runs "speak", "copy-words" or "edit-words" for `row`; false for any other value. `context` is a
// widget on screen for the notices.
bool voiceMenuChoice(Gtk::Widget& context, AppState& state, const std::string& value,
                     const std::vector<ChatMessage>& row);

}  // namespace plimo::voice_views
