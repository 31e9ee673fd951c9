// MessagesApi: acting on messages: send, edit, delete, recall, clear, forward, save, read marks, bot buttons,
// who saw a group message, and drafts.

#include "app/api/messages_api.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/api/endpoint_paths.h"
#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_message.h"
#include "app/records/clear_reply.h"
#include "app/records/delete_reply.h"
#include "app/records/forward_reply.h"
#include "app/records/plain_text.h"
#include "app/records/read_state.h"
#include "app/records/seen_by.h"

// Requests build their paths and options into named locals first: temporaries inside a co_await
// expression may be destroyed twice by g++ 12.

namespace plimo {
namespace {

// The two values of the "for" argument. Deleting, recalling and clearing send it for person chats
// only; in other chats their `forBoth` has no effect.
const char* sideOf(bool forBoth) { return forBoth ? "both" : "me"; }

// Keeps the order and any duplicates of `ids`. Starting from Json::array() makes an empty vector
// go out as [] and not as null.
Json idList(const std::vector<int64_t>& ids) {
  Json list = Json::array();
  for (int64_t id : ids) list.push_back(id);
  return list;
}

}  // namespace

// Posts the message and returns the server's record of it. Optional arguments that are not set
// leave their fields out of the body, so the server sees no nulls for them.
async::Task<ChatMessage> MessagesApi::sendText(Api& api, int64_t chatId, std::string text,
                                               std::optional<std::string> clientId, std::optional<int64_t> replyTo,
                                               std::optional<async::AbortTrigger> abort) {
  std::string path = api.chatPath(chatId) + "/messages";
  // Must be worked out before the next lines move `text` into the body; afterwards the string no
  // longer holds the command.
  bool start = isStartCommand(text);
  Json body = Json::object();
  body["text"] = std::move(text);
  if (replyTo) body["reply_to"] = *replyTo;
  // A bot greets in the user's language.
  if (start) body["lang"] = englishInForce() ? "en" : "vi";
  if (clientId) body["client_id"] = std::move(*clientId);
  Api::SendOptions options;
  options.body = std::move(body);
  options.abortTrigger = std::move(abort);
  Json answer = co_await api._send("POST", std::move(path), std::move(options));
  // Three outcomes: true and false are both reported to the session, so a flag raised earlier can
  // be lowered again, while an absent or non-boolean value reports nothing.
  if (std::optional<bool> needsUpdate = kit::asBool(kit::memberOrNull(answer, "peer_needs_update"))) {
    // The callback is optional, hence the test. It runs before the message is parsed, so the news
    // gets through even when the parsing below fails.
    if (api.session().onPeerNeedsUpdate) api.session().onPeerNeedsUpdate(chatId, *needsUpdate);
  }
  co_return ChatMessage::fromJson(kit::reqObject(answer, "message"));
}

// Replaces the text with a PUT on the message's own address and returns the record the server
// sends back, which callers should prefer to their local copy.
async::Task<ChatMessage> MessagesApi::edit(Api& api, int64_t chatId, int64_t messageId, std::string text) {
  std::string path = api.chatPath(chatId) + "/messages/" + std::to_string(messageId);
  Json body = Json::object();
  body["text"] = std::move(text);
  Json answer = co_await api._sendJson("PUT", std::move(path), std::move(body));
  co_return ChatMessage::fromJson(kit::reqObject(answer, "message"));
}

async::Task<DeleteReply> MessagesApi::deleteMessages(Api& api, int64_t chatId, std::vector<int64_t> ids, bool forBoth) {
  std::string path = api.chatPath(chatId) + "/messages/delete";
  Json body = Json::object();
  body["ids"] = idList(ids);
  // Only a person chat has another side to delete for, so the field is left out elsewhere.
  if (api.isPerson(chatId)) body["for"] = sideOf(forBoth);
  Json answer = co_await api._sendJson("POST", std::move(path), std::move(body));
  co_return DeleteReply::fromJson(answer);
}

// Removes a single message by DELETE. The side goes into the query here, not into a JSON body as
// in deleteMessages and clearChat. The answer is dropped, so success is simply the absence of an
// exception.
async::Task<void> MessagesApi::recall(Api& api, int64_t chatId, int64_t messageId, bool forBoth) {
  std::string path = api.chatPath(chatId) + "/messages/" + std::to_string(messageId);
  Api::SendOptions options;
  if (api.isPerson(chatId)) options.query = Query{{"for", sideOf(forBoth)}};
  co_await api._send("DELETE", std::move(path), std::move(options));
}

// Clears up to the message id `upto` instead of simply everything, so the request itself names its
// limit and does not depend on what arrives while it is under way.
async::Task<ClearReply> MessagesApi::clearChat(Api& api, int64_t chatId, int64_t upto, bool forBoth) {
  std::string path = api.chatPath(chatId) + "/clear";
  Json body = Json::object();
  body["upto"] = upto;
  if (api.isPerson(chatId)) body["for"] = sideOf(forBoth);
  Json answer = co_await api._sendJson("POST", std::move(path), std::move(body));
  // The requested limit goes to the parser along with the answer, so `upto` must stay usable after
  // the request; as a plain integer copied into the body, it does.
  co_return ClearReply::fromJson(answer, upto);
}

// Common body of both forwards, which differ only in their path. Saving does not use it, because
// that endpoint names its fields "chat" and "message_ids".
static Json forwardBody(int64_t fromChatId, const std::vector<int64_t>& ids, std::string clientId) {
  Json body = Json::object();
  body["from_chat"] = fromChatId;
  body["ids"] = idList(ids);
  body["client_id"] = std::move(clientId);
  return body;
}

// Forwards to a person, addressed by person id and not by a chat path; `fromChatId` names the chat
// the messages come from.
async::Task<ForwardReply> MessagesApi::forward(Api& api, int64_t personId, int64_t fromChatId, std::vector<int64_t> ids,
                                               std::string clientId) {
  std::string path = "/api/v1/people/" + std::to_string(personId) + "/forward";
  Json body = forwardBody(fromChatId, ids, std::move(clientId));
  // The answer can describe many messages, so the larger list limit replaces the default one. The
  // other forward and the save do the same.
  Json answer = co_await api._sendJson("POST", std::move(path), std::move(body), Api::kListAnswer);
  co_return ForwardReply::fromJson(answer);
}

// Same request as forward, but the target is a group, whose chat id groupSegment turns into the
// path segment.
async::Task<ForwardReply> MessagesApi::forwardToGroup(Api& api, int64_t groupChatId, int64_t fromChatId,
                                                      std::vector<int64_t> ids, std::string clientId) {
  std::string path = "/api/v1/groups/" + groupSegment(groupChatId) + "/forward";
  Json body = forwardBody(fromChatId, ids, std::move(clientId));
  Json answer = co_await api._sendJson("POST", std::move(path), std::move(body), Api::kListAnswer);
  co_return ForwardReply::fromJson(answer);
}

async::Task<ForwardReply> MessagesApi::saveToSaved(Api& api, int64_t chatId, std::vector<int64_t> ids,
                                                   std::optional<std::string> clientId) {
  // A save from a person chat always carries a client id, so that its copy can be recognised.
  if (!clientId && api.isPerson(chatId)) clientId = Api::newClientId();
  // At this point `clientId` is the caller's own, a new one for a person chat, or still unset for
  // other chats, in which case the field is omitted.
  Json body = Json::object();
  body["chat"] = chatId;
  body["message_ids"] = idList(ids);
  if (clientId) body["client_id"] = std::move(*clientId);
  Json answer = co_await api._sendJson("POST", "/api/v1/saved/save", std::move(body), Api::kListAnswer);
  co_return ForwardReply::fromJson(answer);
}

// The field is spelled "up_to" here but "upto" in clearChat; the two endpoints differ, so neither
// name can be copied to the other.
async::Task<ReadState> MessagesApi::markRead(Api& api, int64_t chatId, int64_t upTo) {
  std::string path = api.chatPath(chatId) + "/read";
  Json body = Json::object();
  body["up_to"] = upTo;
  Json answer = co_await api._sendJson("POST", std::move(path), std::move(body));
  co_return ReadState::fromJson(answer);
}

// Sends the button's data with the id of the message that carries it. Nothing from the answer is
// returned, so any visible effect has to reach the caller another way.
async::Task<void> MessagesApi::pressButton(Api& api, int64_t chatId, int64_t messageId, std::string data) {
  std::string path = api.chatPath(chatId) + "/callback";
  Json body = Json::object();
  body["message_id"] = messageId;
  body["data"] = std::move(data);
  co_await api._sendJson("POST", std::move(path), std::move(body));
}

// Takes the group's chat id, like forwardToGroup, and raises the answer limit because the list
// grows with the group.
async::Task<SeenBy> MessagesApi::seenBy(Api& api, int64_t groupChatId, int64_t messageId) {
  std::string path = "/api/v1/groups/" + groupSegment(groupChatId) + "/messages/" + std::to_string(messageId) + "/seen";
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._get(std::move(path), std::move(options));
  co_return SeenBy::fromJson(answer);
}

// The chat id is written as a plain number, not through chatPath. An empty text is sent like any
// other, so calling this with "" overwrites the stored draft. The device id goes along to tell the
// server which device wrote it.
async::Task<void> MessagesApi::saveDraft(Api& api, int64_t chatId, std::string text) {
  std::string path = "/api/v1/drafts/" + std::to_string(chatId);
  Json body = Json::object();
  body["text"] = std::move(text);
  body["device"] = Api::deviceId();
  co_await api._sendJson("PUT", std::move(path), std::move(body));
}

}  // namespace plimo
