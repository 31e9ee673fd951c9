#include "app/screens/chat/chat_info_opener.h"

#include "app/records/chat_id.h"
#include "app/screens/groups/group_info_screen.h"
#include "app/screens/people/person_profile_screen.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"

#include "app/screens/chat/bot_info_screen.h"

namespace plimo::chat {

void openChatInfo(Gtk::Widget& context, AppState& state, int64_t chatId, AvatarSources avatars) {
  const BotInfo* profile = state.chatsState().bots().find(chatId);
  if (isGroupChat(chatId) || (profile != nullptr && profile->isGroup)) {
    openGroupInfo(context, state, chatId, avatars);
    return;
  }
  if (profile != nullptr && (profile->isPerson || profile->person)) {
    // A chat row without its person record still opens the profile, from what the row knows.
    PersonInfo person = profile->person.value_or(PersonInfo{.id = chatId, .username = profile->username,
                                                            .name = profile->storedName});
    openPersonProfile(context, state, std::move(person), avatars);
    return;
  }
  // Bot chats (not the saved-messages chat): the bot's page.
  if (profile != nullptr && !state.isSaved(chatId)) openBotInfo(context, state, chatId, avatars);
}

}  // namespace plimo::chat
