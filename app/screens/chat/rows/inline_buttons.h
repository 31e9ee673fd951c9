#pragma once

// The buttons a bot puts under its message, and what pressing one does. The rows of the message's
// last segment show them; options of a choice drawn as a panel are left out (the panel offers them
// as cards), and once the user has answered the question by writing, its pick buttons are stale and
// the block goes.
//
// Pressing: a link opens in the browser after the link question; a pick ("clpick:") goes to the
// composer when the screen takes picks; anything else asks the chat's consent first and is then
// pressed on the server.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "app/async/task.h"
#include "app/choices/choice_logic.h"
#include "app/records/chat_message.h"
#include "app/screens/chat/rows/link_opening.h"
#include "app/screens/chat/rows/width_clamped_box.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

// The hand cursor over a control while it is sensitive (buttons draw no cursor of their own).
void handCursor(Gtk::Widget& widget);

using choices::ChoiceDisplay;
using choices::choiceDisplay;
using choices::hasPickButtons;
using choices::kPickPrefix;

// The rows of the block: each row without the options of the drawn choice, empty rows dropped.
ButtonRows shownButtonRows(const ChatMessage& last, const std::optional<ChoiceInfo>& drawn);

// The block under a bot message. `chosen` is the callback data of the option picked in the composer
// (drawn on the accent fill); `width` is the row's largest width W. Each button is keyed
// "inline-button-<message id>-<row>-<column>".
class InlineButtonBlock : public WidthClampedBox {
 public:
  using Press = std::function<void(const ChatButton&)>;
  InlineButtonBlock(int64_t messageId, const ButtonRows& rows, std::optional<std::string> chosen, double width,
                    bool keepFocus, Press press);

 protected:
  void clampWidth(int& minimum, int& natural) const override;

 private:

  double _width;
};

// What pressing a button of a row needs besides the button.
struct ButtonPress {
  AppState& state;
  int64_t chat = 0;
  ChatMessage message;  // the row's last message
  // Takes picks into the composer; none: pick buttons are pressed on the server like any other.
  std::function<void(const ChatMessage&, const ChatButton&)> onChoose;
  OpenAddress open;  // hands a confirmed link to the browser
};

// Runs a pressed button. `context` shows the questions and notices and outlives the task (its owner
// cancels the task when it goes). A refused consent sends nothing; a "consent_required" refusal from
// the server forgets the chat's consent and says so, any other refusal shows its text.
async::Task<void> activateButton(Gtk::Widget& context, ButtonPress press, ChatButton button);

}  // namespace plimo::chat
