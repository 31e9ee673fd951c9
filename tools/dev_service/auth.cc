/*
 * Turns the bearer text of a request into a caller. The text is tried first as a session token
 * known to the model, then as a ticket that must verify at the current time and name this origin
 * as its audience. The optional-returning methods report failure as nullopt; require and
 * requireSession turn it into the 401 error.
 */
#include "tools/dev_service/auth.h"

#include <glib.h>

#include "tools/dev_service/model.h"
#include "tools/dev_service/tickets.h"

namespace plimo::dev {

int64_t nowMs() { return g_get_real_time() / 1000; }

Auth::Auth(Model& model, const TicketIssuer& tickets, std::string originName)
    : _model(model), _tickets(tickets), _originName(std::move(originName)) {}

void Auth::setSelfOrigin(const std::string& url) { _selfOrigin = normalOrigin(url); }

HttpError Auth::unauthorized() {
  return HttpError(401, "Phiên đăng nhập đã hết hạn, vui lòng đăng nhập lại.", "unauthorized");
}

std::optional<std::string> Auth::_bearerText(const Request& request) {
  auto value = request.header("Authorization");
  if (!value) return std::nullopt;
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme matches in either case, and at least one character must follow it: "bearer abc"
  // yields "abc", while "Bearer " alone yields nothing.
  if (value->size() <= kScheme.size() || g_ascii_strncasecmp(value->c_str(), kScheme.data(), kScheme.size()) != 0) {
    return std::nullopt;
  }
  return value->substr(kScheme.size());
}

std::optional<Caller> Auth::session(std::string_view token) const {
  auto account = _model.sessionAccount(token);
  if (!account) return std::nullopt;
  return Caller{*account, false, std::string(token)};
}

std::optional<Caller> Auth::ticket(std::string_view ticket) const {
  auto claims = _tickets.verify(ticket, nowMs());
  if (!claims) return std::nullopt;
  // The audience may be this origin's URL, compared in normal form, or its exact name; whichever
  // of the two is not set is left out of the comparison.
  bool forUs = (!_selfOrigin.empty() && normalOrigin(claims->audience) == _selfOrigin) ||
               (!_originName.empty() && claims->audience == _originName);
  if (!forUs) return std::nullopt;
  _model.ensureVisitor(claims->accountId, claims->username, claims->name);
  return Caller{claims->accountId, true, std::string(ticket)};
}

std::optional<Caller> Auth::bearer(const Request& request) const {
  auto text = _bearerText(request);
  if (!text) return std::nullopt;
  if (auto caller = session(*text)) return caller;
  return ticket(*text);
}

Caller Auth::require(const Request& request) const {
  auto caller = bearer(request);
  if (!caller) throw unauthorized();
  return *caller;
}

// Tickets are not tried here, so even one that require would accept ends in a 401.
Caller Auth::requireSession(const Request& request) const {
  auto text = _bearerText(request);
  if (!text) throw unauthorized();
  auto caller = session(*text);
  if (!caller) throw unauthorized();
  return *caller;
}

}  // namespace plimo::dev
