#include "app/desktop/open_link.h"

#include <gio/gio.h>

#include <string>

#include "app/kit/log.h"

namespace plimo::desktop {

bool linkOpenable(std::string_view url) {
  const std::string text(url);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const std::string scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool web = (scheme == "http" || scheme == "https") && host != nullptr && *host != '\0';
  const bool mail = scheme == "mailto";
  g_uri_unref(parsed);
  return web || mail;
}

bool openLink(std::string_view url) {
  if (!linkOpenable(url)) {
    logLine("desktop", "link not opened: not a web or mail address");
    return false;
  }
  const std::string text(url);
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error);
  if (!opened) logLine("desktop", std::string("link not opened: ") + (error != nullptr ? error->message : "?"));
  g_clear_error(&error);
  return opened;
}

}  // namespace plimo::desktop
