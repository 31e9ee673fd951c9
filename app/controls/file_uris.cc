/*
 * Lets GLib parse each URI, then keeps the path only when the host it reports means this machine.
 */
#include "app/controls/file_uris.h"

#include <glib.h>

namespace plimo {

std::vector<std::filesystem::path> localFilePaths(const std::vector<std::string>& uris) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const std::string hostName = host != nullptr ? host : "";
    g_free(host);
    if (path == nullptr) continue;
    std::filesystem::path local(path);
    g_free(path);
    if (!hostName.empty() && hostName != "localhost" && hostName != g_get_host_name()) continue;
    paths.push_back(std::move(local));
  }
  return paths;
}

}  // namespace plimo
