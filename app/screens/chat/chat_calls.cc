/*
 * Decides whether a chat offers a call back action and places the call; both need the chat's
 * profile.
 */
#include "app/screens/chat/chat_calls.h"

#include "app/calls/place_call.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/state/calls/calls_state.h"
#include "app/state/chats/chats_state.h"

namespace plimo::chat {

std::function<void()> callBackAction(AppState& state, int64_t chat, Gtk::Widget& context) {
  const Account* user = state.user();
  if (user == nullptr || !user->features.calls || state.calls().callController() == nullptr) return {};
  if (state.chatsState().bots().find(chat) == nullptr) return {};
  // Holds references, so `state` and `context` must outlive the action. The profile is looked up
  // afresh when it runs.
  return [&state, chat, &context] { callChatPerson(state, chat, context); };
}

void callChatPerson(AppState& state, int64_t chat, Gtk::Widget& context) {
  const BotInfo* profile = state.chatsState().bots().find(chat);
  if (profile == nullptr) return;
  // A copy, so `person` and the name in the toast do not depend on the stored profile during the
  // call.
  const BotInfo peer = *profile;
  const PersonInfo* person = peer.person ? &*peer.person : nullptr;
  if (calls::placeCall(state.calls().callController(), false, {}, peer, person) == calls::PlaceCallOutcome::notTakingCalls) {
    toast(context, trf("{name} chưa nhận cuộc gọi từ bạn", {{"name", peer.name()}}), std::nullopt, true);
  }
}

}  // namespace plimo::chat
