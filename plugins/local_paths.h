#pragma once

// The local files among URIs handed over by the desktop (a drop, a clipboard file list).

#include <glib.h>

#include <string>
#include <vector>

namespace plimo::plugins {

// The absolute paths of the file: URIs of a null-terminated list (null counts as empty), in order;
// other URIs are left out.
inline std::vector<std::string> localPathsOf(gchar** uris) {
  std::vector<std::string> paths;
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path == nullptr) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

}  // namespace plimo::plugins
