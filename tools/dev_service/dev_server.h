#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/control.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/request_log.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/service_config.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"
#include "tools/dev_service/tickets.h"

namespace plimo::dev {

// One service origin: the SoupServer, its world and its control interface. Runs on the
// thread-default main context of the thread that made it.
class DevServer {
 public:
  explicit DevServer(ServiceConfig config);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Listens on 127.0.0.1 at the configured port (0: a free one) and returns the base URL;
  // throws std::runtime_error when the port cannot be had.
  std::string listen();

  Services& services() { return _services; }
  const std::string& origin() const { return _services.origin; }
  // The demo account's session token ("" without --demo).
  const std::string& demoToken() const { return _services.demoToken; }
  const std::string& demoUsername() const { return _demoUsername; }
  const std::string& demoPassword() const { return _demoPassword; }

 private:
  static void onHttp(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                     gpointer self);
  static void onSocket(SoupServer* server, SoupServerMessage* message, const char* path,
                       SoupWebsocketConnection* connection, gpointer self);
  void _handle(SoupServerMessage* message);
  void _watchRefusal(SoupServerMessage* message, int64_t seq);
  void _watchEnd(SoupServerMessage* message, int64_t seq);
  void _addRoutes();
  void _post(std::function<void()> work);

  ServiceConfig _config;
  Settings _settings;
  Model _model;
  TicketIssuer _tickets;
  Auth _auth;
  RequestLog _log;
  SocketHub _sockets;
  RuleBook _rules;
  HoldQueue _holds;
  Services _services;
  Router _api;
  Router _control;
  std::string _demoUsername;
  std::string _demoPassword;
  // Work posted to the loop checks this before touching the server.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  SoupServer* _server = nullptr;
};

}  // namespace plimo::dev
