#pragma once

// What the chat header's title opens, chosen by the kind of chat: the group info screen for a group,
// the person profile for a person, the bot's page for a bot.

#include <gtkmm/widget.h>

#include <cstdint>

#include "app/controls/avatar_view.h"

namespace plimo {

class AppState;

namespace chat {

// Opens the info screen of `chatId` near `context`; nothing for a kind that has no screen yet.
void openChatInfo(Gtk::Widget& context, AppState& state, int64_t chatId, AvatarSources avatars);

}  // namespace chat
}  // namespace plimo
