#pragma once

// The chat a request addresses through one of the three chat paths a client uses:
// "/api/v1/people/{id}" (a person chat), "/api/v1/groups/{group id}" and "/api/v1/chats/{id}".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/http_types.h"
#include "tools/dev_service/model.h"

namespace plimo::dev {

class Router;
struct Services;

struct CallerChat {
  Caller caller;
  Chat* chat = nullptr;  // never null once resolved
  int64_t seenAs = 0;    // the chat id the caller knows it by

  bool isGroup() const { return chat->kind == ChatKind::group; }
  bool isPerson() const { return chat->kind == ChatKind::person; }
  bool isBot() const { return chat->kind == ChatKind::bot; }
  // "group", "person" or "bot".
  std::string kindName() const;
};

using ChatHandler = std::function<Reply(CallerChat& chat, Request& request)>;

// The caller (401 without one) and the chat of the request's "person", "group" or "chat" parameter;
// 404 "chat_not_found" when the caller is not in such a chat.
CallerChat resolveCallerChat(Services& services, const Request& request);

// Adds `method` on the three chat paths followed by `suffix` ("" or starting with "/").
void addChatRoute(Router& router, Services& services, const std::string& method, const std::string& suffix,
                  ChatHandler handler);

// The answer of a server that no longer holds the chat of the request's path ("/api/v1/people/{id}",
// "/api/v1/chats/{id}", "/api/v1/groups/{group}" and everything under them): 421 naming the origin
// that holds it (Settings::movedChats); none for any other request.
std::optional<Reply> movedAway(const Services& services, const Request& request);

// The member object of an account, as group member lists and consent answers carry it.
Json memberJson(const Account& account);

// A message of the chat by its id; 404 "message_not_found" when the chat has no such message.
Message& messageInChat(Services& services, const Chat& chat, int64_t messageId);

// Seconds since the epoch, with the milliseconds as a fraction.
double nowSeconds();

}  // namespace plimo::dev
