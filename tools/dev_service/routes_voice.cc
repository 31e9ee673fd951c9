// Voice sends by client id: a voice clip sent again under a client id the chat already holds (the
// client lost the answer, or was killed before it came) is answered with the message made the first
// time, and every voice send with a client id goes into the ledger, so a test can prove that a voice
// message arrived exactly once whatever happened to the client.

#include "tools/dev_service/ledger.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {

std::optional<Reply> repeatedVoice(Services& services, const CallerChat& chat, const std::string& clientId) {
  if (clientId.empty()) return std::nullopt;
  const int64_t me = chat.caller.accountId;
  for (const Message* old : services.model.messages(chat.chat->id)) {
    if (old->sender != me || old->clientId != clientId) continue;
    Json message = services.model.messageJson(*old, me);
    ledgerOf(services).recordFile(chat.chat->id, me, clientId, message);
    return Reply::ok(Json{{"message", message}});
  }
  return std::nullopt;
}

void recordVoiceSend(Services& services, const CallerChat& chat, const std::string& clientId, const Json& message) {
  if (clientId.empty()) return;
  ledgerOf(services).recordFile(chat.chat->id, chat.caller.accountId, clientId, message);
}

}  // namespace plimo::dev
