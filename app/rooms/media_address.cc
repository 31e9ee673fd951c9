/*
 * Turns a server address into the websocket form the connection may use, or refuses it, and tells
 * whether an address names this machine; both go by the text alone and look up no names.
 */
#include "app/rooms/media_address.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <memory>

namespace plimo::rooms {

namespace {

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  // A host that is no literal IP address gives null here and so does not count as loopback.
  std::unique_ptr<GInetAddress, decltype(&g_object_unref)> address(g_inet_address_new_from_string(host.c_str()),
                                                                   g_object_unref);
  return address && g_inet_address_get_is_loopback(address.get());
}

}  // namespace

std::optional<std::string> mediaServerAddress(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (parsed == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, g_uri_unref);
  std::string scheme = g_uri_get_scheme(uri.get());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  const char* hostText = g_uri_get_host(uri.get());
  // An address without a host, or with user info in it, is refused whatever its scheme.
  if (hostText == nullptr || *hostText == '\0' || g_uri_get_userinfo(uri.get()) != nullptr) return std::nullopt;
  const std::string host = hostText;
  const std::string rest = text.substr(text.find(':'));  // "://host..." unchanged
  if (scheme == "wss") return "wss" + rest;
  if (scheme == "https") return "wss" + rest;
  if ((scheme == "ws" || scheme == "http") && isLoopback(host)) return "ws" + rest;
  return std::nullopt;
}

bool onLoopbackHost(std::string_view url) {
  const std::string text(url);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, g_uri_unref);
  const char* host = g_uri_get_host(uri.get());
  return host != nullptr && isLoopback(host);
}

}  // namespace plimo::rooms
