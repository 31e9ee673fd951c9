#include "app/voice/audio_output_choice.h"

#include <sys/stat.h>

#include <cstdlib>

namespace plimo::voice {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> pipewireSocket(const PipewirePlace& place) {
  const std::filesystem::path name = place.remote.value_or("pipewire-0");
  if (name.is_absolute()) return name;
  const std::optional<std::string>& folder = place.runtimeDir ? place.runtimeDir : place.xdgRuntimeDir;
  if (!folder) return std::nullopt;
  return std::filesystem::path(*folder) / name;
}

bool pipewireRuns(const PipewirePlace& place) {
  const std::optional<std::filesystem::path> socket = pipewireSocket(place);
  struct stat info {};
  return socket && ::stat(socket->c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string audioOutputs(bool pipewire) {
  // The null output comes last, so a machine without a sound server still plays (silently).
  return pipewire ? "pipewire,pulse,alsa,null" : "pulse,alsa,null";
}

std::string audioOutputsForNewPlayer() {
  const bool pipewire =
      pipewireRuns({env("PIPEWIRE_REMOTE"), env("PIPEWIRE_RUNTIME_DIR"), env("XDG_RUNTIME_DIR")});
  // Once, before libmpv first lists devices: the client library reads its log level when it starts.
  // Every player lists them, whichever outputs it plays through.
  static const bool quieted = [pipewire] { return !pipewire && ::setenv("PIPEWIRE_DEBUG", "0", 0) == 0; }();
  (void)quieted;
  return audioOutputs(pipewire);
}

}  // namespace plimo::voice
