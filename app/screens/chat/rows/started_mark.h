#pragma once

// The row of the user's own start message in a bot chat ("/start", or "/start@bot"): a small centred
// pill that says the chat was started, and when, in place of a bubble.

#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "app/controls/avatar_view.h"
#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/screens/chat/rows/intro_card.h"

namespace plimo::chat {

class StartedMark : public Gtk::Box {
 public:
  // With the bot known its 22 px avatar leads the pill (a letter tile without a picture loader).
  StartedMark(const std::optional<BotInfo>& info, const ChatMessage& message, const StartColors& colors,
              AvatarSources avatars = {});

  // What screen readers read: "Bạn đã bắt đầu trò chuyện với {name} lúc {time}".
  const std::string& spoken() const { return _spoken; }
  // The pill's text as shown.
  const std::string& text() const { return _text; }

 private:
  std::string _spoken;
  std::string _text;
};

}  // namespace plimo::chat
