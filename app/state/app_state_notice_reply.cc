// Replies typed into a desktop notification: sent once, as an ordinary text of the chat, and when
// that cannot be done the words go into the chat's draft, so nothing typed is lost, and the user is
// told. This platform has no phone channel: no reply arrives from a phone and nothing is shown there.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"

namespace plimo {

async::Task<void> AppState::replyFromNotification(int64_t chatId, std::string text,
                                                  std::optional<std::string> clientId) {
  const std::string reply(kit::trimAscii(text));
  if (reply.empty()) co_return;
  try {
    co_await boot();
  } catch (const std::exception&) {
    // A failed start leaves nobody signed in, which the next test sees.
  }
  if (!_session.user) co_return;
  const uint64_t g = _session.generation;

  bool consent = false;
  try {
    if (_api->isPerson(chatId)) {
      consent = false;
    } else if (isGroupChat(chatId)) {
      std::vector<Member> asking = co_await groupConsentNeeded(chatId);
      consent = !asking.empty();
    } else {
      consent = co_await consentNeeded(chatId);
    }
  } catch (const std::exception&) {
    consent = false;
  }
  if (!_current(g)) co_return;
  if (consent) {
    // Not sent before the user agreed: the words wait in the draft of the chat that opens.
    co_await _keepReply(chatId, reply);
    if (_current(g)) requestOpen(chatId);
    co_return;
  }

  try {
    co_await _historyState->openChat(chatId);
  } catch (const std::exception&) {
    // The reply goes out all the same.
  }
  if (!_current(g)) co_return;
  SendOptions options;
  options.staged = stage(chatId, reply);
  options.clientId = clientId;
  notifyListeners();
  std::exception_ptr failure;
  try {
    co_await send(chatId, reply, options);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!_current(g)) co_return;
  if (!failure) {
    _historyState->clearNotifications({chatId});
    co_return;
  }

  std::optional<ApiException> refused;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    refused = e;
  } catch (...) {
  }
  if (refused && refused->code == "consent_required") forgetConsent(chatId);
  bool onServer = false;
  try {
    onServer = co_await _keepReply(chatId, reply);
  } catch (const std::exception&) {
    onServer = false;
  }
  if (!_current(g)) co_return;
  _errors.emit(refused ? refused->error : std::string(tr("Chưa gửi được tin trả lời.")));
  if (_events.windowActive) co_return;
  MessageNotice notice{.chatId = chatId, .key = "chat:" + std::to_string(chatId), .avatarId = chatId};
  notice.body = std::string(onServer ? tr("Chưa gửi được tin trả lời, chữ đã lưu vào nháp")
                                     : tr("Chưa gửi được tin trả lời, chữ được giữ trong nháp trên máy này"));
  if (settings().previews) notice.body += ": " + reply;
  const BotInfo* profile = _chats.bots.find(chatId);
  notice.title = profile ? profile->name() : "PLIMO Chat";
  if (profile) notice.tab = chatTab(*profile);
  _noticesWanted.emit(std::vector<MessageNotice>{notice});
}

}  // namespace plimo
