#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class Model;
class TicketIssuer;

// Who made a request: an account, and whether it came with a ticket rather than a session.
struct Caller {
  int64_t accountId = 0;
  bool viaTicket = false;
  std::string token;
};

// Resolves "Authorization: Bearer <x>" where x is a session token of this origin or a ticket
// issued for this origin (by this process or one sharing its secret).
class Auth {
 public:
  Auth(Model& model, const TicketIssuer& tickets, std::string originName);

  // Set once the listening address is known.
  void setSelfOrigin(const std::string& url);

  std::optional<Caller> bearer(const Request& request) const;
  std::optional<Caller> ticket(std::string_view ticket) const;
  std::optional<Caller> session(std::string_view token) const;
  // The caller, or HttpError 401 with the service's error object.
  Caller require(const Request& request) const;
  // Only a session token of this origin: what may mint tickets or sign out.
  Caller requireSession(const Request& request) const;

  static HttpError unauthorized();

 private:
  static std::optional<std::string> _bearerText(const Request& request);

  Model& _model;
  const TicketIssuer& _tickets;
  std::string _originName;
  std::string _selfOrigin;
};

int64_t nowMs();

}  // namespace plimo::dev
