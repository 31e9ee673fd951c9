#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimo::dev {

// What a ticket says: who holds it, for which origin, until when.
struct TicketClaims {
  int64_t accountId = 0;
  std::string username;
  std::string name;
  std::string audience;
  int64_t expiresAtMs = 0;
};

// Short-lived tickets that let an account reach another origin without its session token.
// A ticket is "pt1." + base64url(JSON claims) + "." + hex HMAC-SHA256 of what precedes it under
// the shared secret, so every origin started with the same secret accepts the others' tickets
// without talking to them. All characters are HTTP token characters, so a ticket also travels
// inside the WebSocket subprotocol "ticket.<ticket>".
class TicketIssuer {
 public:
  explicit TicketIssuer(std::string secret);

  std::string issue(const TicketClaims& claims) const;
  // The claims of a well-signed ticket that has not expired at `nowMs`; none otherwise.
  std::optional<TicketClaims> verify(std::string_view ticket, int64_t nowMs) const;

 private:
  std::string _sign(std::string_view text) const;

  std::string _secret;
};

// "scheme://host:port" of an absolute http(s) or ws(s) URL with loopback names folded to
// 127.0.0.1 and ws/wss folded to http/https, so one origin compares equal however it was
// written; "" when the text is no such URL.
std::string normalOrigin(std::string_view url);

}  // namespace plimo::dev
