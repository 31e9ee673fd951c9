#include "app/screens/chat/chat_info_opener.h"

#include "app/records/chat_id.h"
#include "app/screens/groups/group_info_screen.h"
#include "app/state/app_state.h"

namespace plimo::chat {

void openChatInfo(Gtk::Widget& context, AppState& state, int64_t chatId, AvatarSources avatars) {
  const BotInfo* profile = state.bots().find(chatId);
  if (isGroupChat(chatId) || (profile != nullptr && profile->isGroup)) {
    openGroupInfo(context, state, chatId, avatars);
    return;
  }
  // Person chats: the person profile screen. Bot chats: the bot's page.
}

}  // namespace plimo::chat
