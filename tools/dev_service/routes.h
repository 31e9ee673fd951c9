#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class Router;
struct CallerChat;
struct Services;

// One function per endpoint family; DevServer calls each once at start. A new family adds its
// routes_<family>.cc and one line in DevServer::_addRoutes.
void addAccountRoutes(Router& router, Services& services);
void addSocketRoutes(Router& router, Services& services);
void addControlRoutes(Router& router, Services& services);
// Search, share links, consents and usage; pins; folders; files, voice and media; storage; calls.
void addSearchRoutes(Router& router, Services& services);
void addShareLinkRoutes(Router& router, Services& services);
void addConsentRoutes(Router& router, Services& services);
void addPinRoutes(Router& router, Services& services);
void addFolderRoutes(Router& router, Services& services);
void addMediaRoutes(Router& router, Services& services);
// A file message made from a finished resumable upload: the message post whose JSON `body` carries a
// "file_receipt" (with "caption", "album", "client_id", "reply_to"); the file gets the upload's bytes.
Reply sendFileByReceipt(Services& services, const CallerChat& chat, const Json& body);
void addStorageRoutes(Router& router, Services& services);
void addCallRoutes(Router& router, Services& services);
// People, groups and message routes come before other families: "/api/v1/people/by-name/{name}"
// must win over "/api/v1/people/{id}/<word>" paths of the same length.
void addPeopleRoutes(Router& router, Services& services);
void addGroupRoutes(Router& router, Services& services);
void addChatRoutes(Router& router, Services& services);
void addMessageRoutes(Router& router, Services& services);
void addProfileRoutes(Router& router, Services& services);
void addAvatarRoutes(Router& router, Services& services);
void addQuickRoutes(Router& router, Services& services);

// The live socket path; its handshake also goes through the router (GET), which decides who
// may connect.
inline constexpr const char* kSocketPath = "/api/v1/ws";
// The reserved prefix of the test control interface; never logged, never matched by rules.
inline constexpr const char* kControlPrefix = "/_control/";

// The subprotocols a socket handshake offers, in order.
std::vector<std::string> socketProtocols(const Request& request);

// A handshake accepted by the socket route has completed: keep the connection and greet it.
void welcomeSocket(Services& services, SoupWebsocketConnection* connection, int64_t account);

}  // namespace plimo::dev
