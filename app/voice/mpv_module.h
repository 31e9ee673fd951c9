#pragma once

// Loads the media playback module (libplimo_audio_mpv.so, the only code that links libmpv) on the
// first call and hands out its player factory. The module is looked for beside the binary that holds
// this code (libappcore.so, or a test executable in the build folder). It stays loaded for the rest
// of the process: libmpv cannot be unloaded safely.

#include "app/voice/mpv_player.h"
#include "app/voice/video_player_port.h"

#include <filesystem>

namespace plimo::voice {

// Throws std::runtime_error (with GModule's message) when the module cannot be loaded; a later call
// tries again.
MpvPlayerFactory mpvModuleFactory();
// The same module's video players (a player with a software-rendered picture).
VideoPlayerFactory videoModuleFactory();

// The folder the module is looked for in (the application's assets lie in "assets" below it).
std::filesystem::path mpvModuleFolder();

// Whether the module was loaded by this process (for the start-up check).
bool mpvModuleLoaded();

}  // namespace plimo::voice
