#include "app/kit/xdg.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace plimo::kit {

namespace {

std::filesystem::path base(const char* variable, std::string_view fallbackUnderHome) {
  const char* value = std::getenv(variable);
  // A relative value would depend on the working folder of the moment; the XDG rules say to ignore it.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  return homeDir() / std::filesystem::path(fallbackUnderHome);
}

}  // namespace

std::filesystem::path homeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  // Not g_get_home_dir(): it keeps the first $HOME it saw, even an empty one.
  std::string buffer(16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::filesystem::path("/");
}

std::filesystem::path configHome() { return base("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path dataHome() { return base("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cacheHome() { return base("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path tempDir() { return std::filesystem::path(g_get_tmp_dir()); }

std::filesystem::path appConfigDir() { return configHome() / "plimochat"; }
std::filesystem::path appDataDir() { return dataHome() / "plimochat"; }
std::filesystem::path appCacheDir() { return cacheHome() / "plimochat"; }

}  // namespace plimo::kit
