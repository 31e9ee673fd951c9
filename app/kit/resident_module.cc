/*
 * Finds the folder a loaded library lies in and fetches symbols from plug-in modules, which are
 * closed again on failure and pinned in memory on success, so the returned pointer stays valid.
 */
#include "app/kit/resident_module.h"

#include <dlfcn.h>
#include <gmodule.h>

#include <stdexcept>

namespace plimo::kit {

std::filesystem::path folderHolding(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fname) return std::filesystem::path(info.dli_fname).parent_path();
  return {};
}

void* residentSymbol(const std::filesystem::path& path, const char* symbol, const std::string& what) {
  GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
  if (module == nullptr) throw std::runtime_error(what + ": " + g_module_error());
  gpointer found = nullptr;
  if (!g_module_symbol(module, symbol, &found) || found == nullptr) {
    // Copied before g_module_close, which can replace GLib's stored error text.
    const std::string message = what + ": " + g_module_error();
    g_module_close(module);
    throw std::runtime_error(message);
  }
  g_module_make_resident(module);
  return found;
}

}  // namespace plimo::kit
