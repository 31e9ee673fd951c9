/*
 * Turns claims into signed text and back, and reduces URLs to a comparable origin. Issuing encodes
 * the claims behind the prefix and appends a signature over that whole head; verifying undoes
 * these steps and reads the claims only once the signature matches. The secret is the only state,
 * so no record of issued tickets is kept.
 */
#include "tools/dev_service/tickets.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/kit/base64.h"

namespace plimo::dev {
namespace {

constexpr std::string_view kPrefix = "pt1.";

// Collects the differences of all bytes before deciding, so for equal lengths the time taken does
// not tell where the first mismatch lies.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

TicketIssuer::TicketIssuer(std::string secret) : _secret(std::move(secret)) {}

std::string TicketIssuer::_sign(std::string_view text) const {
  gchar* mac = g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(_secret.data()),
                                       _secret.size(), reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string result(mac);
  g_free(mac);
  return result;
}

std::string TicketIssuer::issue(const TicketClaims& claims) const {
  // The random jti sets tickets with equal claims apart; verify does not read it.
  nlohmann::ordered_json payload{{"sub", claims.accountId},
                                 {"usr", claims.username},
                                 {"nam", claims.name},
                                 {"aud", claims.audience},
                                 {"exp", claims.expiresAtMs},
                                 {"jti", g_random_int()}};
  std::string head = std::string(kPrefix) + kit::base64UrlEncode(payload.dump());
  return head + "." + _sign(head);
}

std::optional<TicketClaims> TicketIssuer::verify(std::string_view ticket, int64_t nowMs) const {
  if (ticket.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  // Neither base64url nor hex contains a dot, so the last one starts the signature. In "pt1.abc"
  // it sits at index 3, inside the 4-character prefix, and the ticket is refused.
  size_t dot = ticket.rfind('.');
  if (dot == std::string_view::npos || dot < kPrefix.size()) return std::nullopt;
  std::string_view head = ticket.substr(0, dot);
  if (!sameText(_sign(head), ticket.substr(dot + 1))) return std::nullopt;
  auto payloadText = kit::base64UrlDecode(head.substr(kPrefix.size()));
  if (!payloadText) return std::nullopt;
  auto payload = nlohmann::json::parse(*payloadText, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  try {
    TicketClaims claims;
    claims.accountId = payload.at("sub").get<int64_t>();
    claims.username = payload.at("usr").get<std::string>();
    claims.name = payload.at("nam").get<std::string>();
    claims.audience = payload.at("aud").get<std::string>();
    claims.expiresAtMs = payload.at("exp").get<int64_t>();
    // The expiry instant itself is already too late: 1000 is refused at nowMs 1000 and accepted at
    // 999.
    if (claims.expiresAtMs <= nowMs) return std::nullopt;
    return claims;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string normalOrigin(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  // The getters return strings owned by the GUri, so they are copied before the unref.
  std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  for (char& c : scheme) c = g_ascii_tolower(c);
  for (char& c : host) c = g_ascii_tolower(c);
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";
  if (scheme != "http" && scheme != "https") return {};
  if (host.empty()) return {};
  if (host == "localhost" || host == "::1" || host == "[::1]") host = "127.0.0.1";
  if (port < 0) port = scheme == "https" ? 443 : 80;
  return scheme + "://" + host + ":" + std::to_string(port);
}

}  // namespace plimo::dev
