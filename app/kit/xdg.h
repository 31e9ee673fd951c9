#pragma once

// The user's base folders. Read from the environment on every call, so tests can point them at a
// private home (tests/support/temp_home.h).

#include <filesystem>

namespace plimo::kit {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::filesystem::path configHome();
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::filesystem::path dataHome();
// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache.
std::filesystem::path cacheHome();

// $HOME when it is set and not empty, else the home folder of the user's account entry.
std::filesystem::path homeDir();

// The system's temporary folder (GLib: $TMPDIR, else /tmp). GLib reads it once per process.
std::filesystem::path tempDir();

// The application's own folder "plimochat" under each base.
std::filesystem::path appConfigDir();
std::filesystem::path appDataDir();
std::filesystem::path appCacheDir();

}  // namespace plimo::kit
