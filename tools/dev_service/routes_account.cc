// Account and session endpoints: version, sign-in, sign-up, the own account, sign-out and the
// tickets that open other origins.
#include <glib.h>

#include <cmath>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/service_config.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/tickets.h"

namespace plimo::dev {
namespace {

// Applied at registration only; login looks up whatever name it is given. The size counts bytes,
// which equals characters for an accepted name, since each byte of a non-ASCII letter fails the
// loop.
bool usernameAllowed(const std::string& username) {
  if (username.size() < 3 || username.size() > 32) return false;
  for (char c : username) {
    if (!(g_ascii_islower(c) || g_ascii_isdigit(c) || c == '_' || c == '.')) return false;
  }
  return true;
}

// Sign-in and sign-up both end here and so answer in the same shape. Each call opens a session; no
// earlier token is looked for.
Json sessionAnswer(Services& services, const Account& account) {
  std::string token = services.model.openSession(account.id);
  return Json{{"token", token}, {"user", services.model.accountJson(account)}};
}

Reply login(Services& services, Request& request) {
  Json body = request.jsonObject();
  std::string username = requireText(body, "username");
  std::string password = requireText(body, "password");
  Account* account = services.model.accountByUsername(username);
  // A wrong password is a 400, not a 401: a 401 means "your session is gone" to the client.
  if (account == nullptr || account->bot || !services.model.checkPassword(*account, password)) {
    // An unknown name, a bot account and a wrong password get the same answer, so the reply does
    // not tell which it was. The null test must stay first, as the other two use the account.
    throw HttpError(400, "Sai tên đăng nhập hoặc mật khẩu.", "bad_credentials");
  }
  return Reply::ok(sessionAnswer(services, *account));
}

// The checks run in a fixed order (required fields, terms, username, password), and the first that
// fails decides the error code the client sees. The account is added only after all of them pass,
// so a refused request leaves nothing behind.
Reply registerAccount(Services& services, Request& request) {
  Json body = request.jsonObject();
  AccountSpec spec;
  spec.username = requireText(body, "username");
  spec.password = requireText(body, "password");
  // The display name is optional; a missing one is handed to the model as "".
  spec.name = optionalText(body, "name").value_or("");
  if (!flag(body, "accept_terms")) {
    throw HttpError(400, "Bạn cần đồng ý với điều khoản sử dụng.", "terms_required");
  }
  if (!usernameAllowed(spec.username)) {
    throw HttpError(400, "Tên đăng nhập chỉ gồm 3 đến 32 chữ thường, số, dấu chấm hoặc gạch dưới.", "bad_username");
  }
  if (spec.password.size() < 6) throw HttpError(400, "Mật khẩu cần ít nhất 6 ký tự.", "weak_password");
  const Account& account = services.model.addAccount(spec);
  return Reply::ok(sessionAnswer(services, account));
}

Reply me(Services& services, Request& request) {
  Caller caller = services.auth.require(request);
  const Account* account = services.model.account(caller.accountId);
  // The caller can be accepted while the account lookup finds nothing; that is answered as
  // unauthorized rather than as a missing resource.
  if (account == nullptr) throw Auth::unauthorized();
  return Reply::ok(Json{{"user", services.model.accountJson(*account)}});
}

Reply logout(Services& services, Request& request) {
  Caller caller = services.auth.requireSession(request);
  // Closes just the session whose token made this request, which is why the handler asks for a
  // session caller and not for what me accepts.
  services.model.closeSession(caller.token);
  return Reply::ok(Json{{"ok", true}});
}

Reply ticket(Services& services, Request& request) {
  Caller caller = services.auth.requireSession(request);
  Json body = request.jsonObject();
  std::string url = requireText(body, "url");
  // normalOrigin serves only as a test here: an address it turns into "" is refused, and the
  // audience below gets the text as the client sent it.
  if (normalOrigin(url).empty()) throw HttpError(400, "Địa chỉ máy chủ không hợp lệ.", "bad_url");
  const Account* account = services.model.account(caller.accountId);
  if (account == nullptr) throw Auth::unauthorized();
  TicketClaims claims;
  // The identity is copied into the claims at this moment, so a later change of the name does not
  // alter these claims.
  claims.accountId = account->id;
  claims.username = account->username;
  claims.name = account->name;
  claims.audience = url;
  claims.expiresAtMs = nowMs() + services.settings.ticketTtlMs;
  // Seconds since the epoch with the milliseconds as a fraction, as the client expects.
  double expiresAt = static_cast<double>(claims.expiresAtMs) / 1000.0;
  // The claims keep milliseconds while the answer gives the same instant in seconds: 1700000000250
  // becomes 1700000000.25.
  return Reply::ok(Json{{"ticket", services.tickets.issue(claims)}, {"expires_at", expiresAt}});
}

}  // namespace

void addAccountRoutes(Router& router, Services& services) {
  // The handlers keep this pointer, so the services must outlive the router's table.
  Services* s = &services;
  router.add("GET", "/api/v1/version", [s](Request&) { return Reply::ok(Json{{"version", s->settings.version}}); });
  router.add("POST", "/api/v1/login", [s](Request& r) { return login(*s, r); });
  router.add("POST", "/api/v1/register", [s](Request& r) { return registerAccount(*s, r); });
  router.add("GET", "/api/v1/me", [s](Request& r) { return me(*s, r); });
  router.add("POST", "/api/v1/logout", [s](Request& r) { return logout(*s, r); });
  router.add("POST", "/api/v1/ticket", [s](Request& r) { return ticket(*s, r); });
}

}  // namespace plimo::dev
