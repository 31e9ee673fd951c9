#pragma once

// Which of libmpv's audio outputs a player tries, in order. PipeWire's own output comes first only
// where a PipeWire server runs (its socket exists); elsewhere the sound server is reached through
// PulseAudio or ALSA. libmpv asks every output it knows for its devices whenever it lists them, so
// where no PipeWire server runs the PipeWire client library would complain on stderr at each list
// (its configuration is not installed either); the library is told to keep quiet there.

#include <filesystem>
#include <optional>
#include <string>

namespace plimo::voice {

// What the PipeWire client reads to find its server.
struct PipewirePlace {
  std::optional<std::string> remote;      // PIPEWIRE_REMOTE: a socket name, or a path
  std::optional<std::string> runtimeDir;  // PIPEWIRE_RUNTIME_DIR
  std::optional<std::string> xdgRuntimeDir;
};

// The socket a PipeWire client would connect to; none when no folder is known.
std::optional<std::filesystem::path> pipewireSocket(const PipewirePlace& place);
// Whether a server's socket is there.
bool pipewireRuns(const PipewirePlace& place);
// The value of libmpv's "ao" option.
std::string audioOutputs(bool pipewire);

// For a new player of this process: the "ao" value from the environment as it stands now. On the
// first call, when no PipeWire server runs, it also silences the PipeWire client's log, unless the
// user set its level (PIPEWIRE_DEBUG).
std::string audioOutputsForNewPlayer();

}  // namespace plimo::voice
