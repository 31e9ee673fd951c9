#pragma once

// The call entry a chat bubble shows in place of text: which way the call went and how it ended, in
// rose when it was missed. With a call-again action the entry is one button that calls back.

#include <functional>
#include <string>

#include <gtkmm/widget.h>

#include "app/appearance/plimo_palette.h"
#include "app/records/call_line.h"
#include "app/records/chat_message.h"

namespace plimo::chat {

// What assistive tools read: the outcome text, then ". Gọi lại" when the entry calls back.
std::string callLineAccessibleText(const CallLine& line, bool callsBack);

// The entry (a managed widget) keyed "call-line-<message id>".
Gtk::Widget* callLineView(const CallLine& line, int64_t messageId, std::function<void()> callAgain, Argb textColour);

// The entry of a message, or null when the message carries no call line.
Gtk::Widget* callLineOf(const ChatMessage& message, std::function<void()> callAgain, Argb textColour);

}  // namespace plimo::chat
