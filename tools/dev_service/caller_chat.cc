/*
 * Finds the chat a request addresses and hands it to route handlers as the caller sees it.
 * addChatRoute puts a handler on three paths; on a request the matched path leaves one parameter,
 * resolveCallerChat authenticates the caller and turns that parameter into a chat, and then the
 * handler runs. movedAway works from the raw path alone, so it needs neither a caller nor the
 * model. Errors leave as thrown HttpError, except the 421 of movedAway, which is returned.
 */
#include "tools/dev_service/caller_chat.h"

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "tools/dev_service/router.h"
#include "tools/dev_service/service_config.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {

std::string CallerChat::kindName() const {
  switch (chat->kind) {
    case ChatKind::group:
      return "group";
    case ChatKind::person:
      return "person";
    case ChatKind::bot:
      return "bot";
  }
  // Reached only if kind holds a value outside the three enumerators.
  return "bot";
}

CallerChat resolveCallerChat(Services& services, const Request& request) {
  CallerChat out;
  // The caller is settled first, because every lookup below depends on the account that asks.
  out.caller = services.auth.require(request);
  const Chat* chat = nullptr;
  if (request.params.count("group")) {
    int64_t group = request.intParam("group");
    // Group 5 is looked up as -(kGroupBase + 5). Zero or a negative number leaves chat null and
    // ends in the 404 below.
    if (group > 0) chat = services.model.chatSeenAs(out.caller.accountId, -(kGroupBase + group));
  } else if (request.params.count("person")) {
    chat = services.model.chatSeenAs(out.caller.accountId, request.intParam("person"));
    // A bot's id under /people/ gives the same 404 as an unknown id.
    if (chat != nullptr && chat->kind != ChatKind::person) chat = nullptr;
  } else {
    chat = services.model.chatSeenAs(out.caller.accountId, request.intParam("chat"));
  }
  if (chat == nullptr) throw HttpError(404, "Không tìm thấy cuộc trò chuyện.", "chat_not_found");
  // The lookup gave a const pointer; handlers get a mutable one, fetched again by the chat's own
  // id.
  out.chat = services.model.chat(chat->id);
  out.seenAs = services.model.visibleChatId(*chat, out.caller.accountId);
  return out;
}

void addChatRoute(Router& router, Services& services, const std::string& method, const std::string& suffix,
                  ChatHandler handler) {
  Services* s = &services;
  // The three routes share one handler object, so state kept in it is common to them. Services is
  // held by plain pointer and must outlive the router.
  auto shared = std::make_shared<ChatHandler>(std::move(handler));
  for (const char* prefix : {"/api/v1/people/{person}", "/api/v1/groups/{group}", "/api/v1/chats/{chat}"}) {
    router.add(method, prefix + suffix, [s, shared](Request& request) {
      CallerChat chat = resolveCallerChat(*s, request);
      return (*shared)(chat, request);
    });
  }
}

std::optional<Reply> movedAway(const Services& services, const Request& request) {
  const std::map<int64_t, std::string>& moved = services.settings.movedChats;
  if (moved.empty()) return std::nullopt;
  // "/api/v1/<kind>/<id>" followed by the end of the path or by "/".
  static const std::regex kChatPath(R"(^/api/v1/(people|chats|groups)/(-?[0-9]{1,18})(/.*)?$)");
  std::smatch parts;
  if (!std::regex_match(request.rawPath, parts, kChatPath)) return std::nullopt;
  // The pattern allows at most 18 digits, so stoll cannot overflow an int64_t.
  const int64_t id = std::stoll(parts[2].str());
  const int64_t chat = parts[1] == "groups" ? -(kGroupBase + id) : id;
  auto found = moved.find(chat);
  if (found == moved.end()) return std::nullopt;
  return Reply::json(421, Json{{"error", "Cuộc trò chuyện đã chuyển sang máy chủ khác."},
                               {"code", "wrong_home"},
                               {"home", found->second}});
}

Json memberJson(const Account& account) {
  return Json{{"id", account.id},
              {"username", account.username},
              {"name", account.name},
              {"is_bot", account.bot},
              {"role", "member"},
              {"avatar", account.avatar}};
}

Message& messageInChat(Services& services, const Chat& chat, int64_t messageId) {
  Message* message = services.model.findMessage(messageId);
  // A message of another chat, a deleted one and an unknown id give the same 404.
  if (message == nullptr || message->chat != chat.id || message->deleted) {
    throw HttpError(404, "Không tìm thấy tin nhắn.", "message_not_found");
  }
  return *message;
}

double nowSeconds() { return static_cast<double>(nowMs()) / 1000.0; }

}  // namespace plimo::dev
