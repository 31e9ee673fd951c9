#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class Router;
struct Services;

// One function per endpoint family; DevServer calls each once at start. A new family adds its
// routes_<family>.cc and one line in DevServer::_addRoutes.
void addAccountRoutes(Router& router, Services& services);
void addSocketRoutes(Router& router, Services& services);
void addControlRoutes(Router& router, Services& services);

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
