// The live socket: who may open it, and what a fresh socket is told first.
#include "tools/dev_service/auth.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/service_config.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"

#include <glib.h>

namespace plimo::dev {
namespace {

// Decides who may open the live socket and greets it once it is open. handshake looks for a
// session first and then for a ticket among the protocols that offeredProtocols splits out of the
// header, and puts the account into the upgrade reply. welcomeSocket registers an open connection
// under the account it is given and, if the settings ask for it, sends a hello frame with the
// account's sync mark.
std::vector<std::string> offeredProtocols(const Request& request) {
  std::vector<std::string> protocols;
  auto header = request.header("Sec-WebSocket-Protocol");
  if (!header) return protocols;
  gchar** parts = g_strsplit(header->c_str(), ",", -1);
  for (gchar** part = parts; *part != nullptr; ++part) {
    std::string name = g_strstrip(*part);
    if (!name.empty()) protocols.push_back(name);
  }
  g_strfreev(parts);
  return protocols;
}

// The home origin's client sends "Authorization: Bearer <session>"; another origin's client
// sends no header and offers "plimochat" and "ticket.<ticket>".
Reply handshake(Services& services, Request& request) {
  std::optional<Caller> caller = services.auth.bearer(request);
  if (!caller) {
    // Tickets are tried in the order offered and the first accepted one wins; "ticket.abc" is
    // passed on as "abc", the prefix being 7 characters.
    for (const std::string& protocol : offeredProtocols(request)) {
      if (protocol.rfind("ticket.", 0) == 0) {
        caller = services.auth.ticket(protocol.substr(7));
        if (caller) break;
      }
    }
  }
  if (!caller) throw Auth::unauthorized();
  Reply reply;
  reply.acceptUpgrade = true;
  reply.upgradeAccount = caller->accountId;
  return reply;
}

}  // namespace

std::vector<std::string> socketProtocols(const Request& request) { return offeredProtocols(request); }

void addSocketRoutes(Router& router, Services& services) {
  Services* s = &services;
  router.add("GET", kSocketPath, [s](Request& r) { return handshake(*s, r); });
}

void welcomeSocket(Services& services, SoupWebsocketConnection* connection, int64_t account) {
  // Null when no subprotocol was agreed, and a std::string must not be built from null.
  const char* protocol = soup_websocket_connection_get_protocol(connection);
  // Adopting comes first because it yields the id that the hello frame is sent to.
  int64_t socket = services.sockets.adopt(connection, account, protocol != nullptr ? protocol : "");
  if (services.settings.helloFrames) {
    Json hello{{"type", "hello"}, {"sync", services.model.syncMark(account)}};
    services.sockets.sendToSocket(socket, dumpJson(hello));
  }
}

}  // namespace plimo::dev
