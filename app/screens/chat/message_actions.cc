/*
 * Ties the shared message actions to one screen widget and unblocks a chat by handing what the
 * state knows of it to the block toggle.
 */
#include "app/screens/chat/message_actions.h"

#include "app/controls/toast.h"
#include "app/records/bot_info.h"
#include "app/screens/report/flow_dialog.h"
#include "app/screens/report/report_flow.h"
#include "app/state/chats/chats_state.h"

namespace plimo::chat {

std::unique_ptr<selection::MessageActions> screenMessageActions(Gtk::Widget& screen, AppState& state, int64_t chat,
                                                                selection::MessageActions::Hooks hooks) {
  // Shared by both hooks; the actions keep it as long as they live.
  auto watch = std::make_shared<MountedWatch>(screen);
  // Both assignments replace whatever the caller put in these two hooks; its other hooks pass
  // through as they came.
  hooks.shown = [watch] { return watch->mounted() != nullptr; };
  hooks.notice = [watch](const std::string& text, bool warning, std::optional<selection::NoticeAction> action) {
    Gtk::Widget* shown = watch->mounted();
    // A notice for a screen that is not mounted is dropped, not kept for later.
    if (shown == nullptr) return;
    std::optional<ToastAction> button;
    if (action) button = ToastAction{action->first, action->second};
    toast(*shown, text, std::move(button), warning);
  };
  return std::make_unique<selection::MessageActions>(state, chat, std::move(hooks));
}

async::Task<void> unblockChat(Gtk::Widget& context, AppState& state, int64_t chat) {
  const BotInfo* profile = state.chatsState().bots().find(chat);
  // The name is copied before the coroutine suspends, so `profile` is not read afterwards; without
  // a profile the name stays empty.
  std::string name = profile != nullptr ? profile->name() : std::string();
  const bool person = state.api().isPerson(chat);
  co_await toggleBlock(context, state, chat, !person, std::move(name), person);
}

}  // namespace plimo::chat
