#include "app/desktop/open_link.h"

#include <glib.h>

#include "app/kit/log.h"

namespace plimo::desktop {

bool linkAllowed(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string message = error->message;
    g_error_free(error);
    throw BadLink(message);
  }
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool hasHost = host && *host;
  g_uri_unref(uri);
  // g_uri_parse gives the scheme in lower case.
  if (scheme == "http" || scheme == "https") return hasHost;
  return scheme == "mailto";
}

async::Task<bool> openLink(std::string url, UriLauncher launcher) {
  if (!linkAllowed(url)) co_return false;
  try {
    co_await launcher(url);
  } catch (const LaunchFailed& e) {
    // The address stays out of the log: it may carry what its sender meant for the reader alone.
    logError("desktop", e);
    co_return false;
  }
  co_return true;
}

}  // namespace plimo::desktop
