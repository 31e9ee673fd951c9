/*
 * Looks up two maker functions in one shared library and wraps each in a factory that fills in an
 * audio output and turns a null result into an exception. Both public factory functions take the
 * same path: find the maker on the first call, keep its pointer in a file-level variable, then
 * hand it to the shared template.
 */
#include "app/voice/mpv_module.h"

#include <gmodule.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/kit/resident_module.h"
#include "app/voice/audio_output_choice.h"

namespace plimo::voice {
namespace {

using MakeFn = MpvPlayer* (*)(const MpvOptions* options, char** error);

MakeFn gMake = nullptr;

using MakeVideoFn = VideoPlayer* (*)(const MpvOptions* options, char** error);
MakeVideoFn gMakeVideo = nullptr;

}  // namespace

// The address of a function defined here identifies the binary that holds it, so the folder does
// not depend on the working directory.
std::filesystem::path mpvModuleFolder() { return kit::folderHolding(reinterpret_cast<void*>(&mpvModuleFactory)); }

namespace {

MakeFn loadMake() {
  // The pointer is assigned only once the lookup has returned, so a throwing lookup leaves it null
  // and the next call tries again.
  if (gMake == nullptr) {
    gMake = reinterpret_cast<MakeFn>(
        kit::residentSymbol(mpvModuleFolder() / "libplimo_audio_mpv.so", "plimo_audio_mpv_make", "audio module"));
  }
  return gMake;
}

}  // namespace

namespace {

// A factory over the module's maker `make`: a null answer carries libmpv's message.
template <class Player>
auto factoryOf(Player* (*make)(const MpvOptions*, char**)) {
  return [make](const MpvOptions& asked) {
    // The outputs follow the sound server of the moment, unless the caller named its own.
    MpvOptions options;
    const std::string outputs = audioOutputsForNewPlayer();
    const bool named = std::any_of(asked.begin(), asked.end(), [](const auto& option) { return option.first == "ao"; });
    // Added only when the caller named no "ao", so the list never gets a competing default.
    if (!named) options.emplace_back("ao", outputs);
    options.insert(options.end(), asked.begin(), asked.end());
    char* error = nullptr;
    Player* player = make(&options, &error);
    if (player == nullptr) {
      // Copied into a string before g_free releases the buffer; g_free accepts null, so the
      // fallback text needs no branch of its own.
      std::string message = error ? error : "libmpv did not start";
      g_free(error);
      throw std::runtime_error(message);
    }
    return std::unique_ptr<Player>(player);
  };
}

}  // namespace

MpvPlayerFactory mpvModuleFactory() { return factoryOf(loadMake()); }

VideoPlayerFactory videoModuleFactory() {
  if (gMakeVideo == nullptr) {
    gMakeVideo = reinterpret_cast<MakeVideoFn>(
        kit::residentSymbol(mpvModuleFolder() / "libplimo_audio_mpv.so", "plimo_video_mpv_make", "video module"));
  }
  return factoryOf(gMakeVideo);
}

bool mpvModuleLoaded() { return gMake != nullptr || gMakeVideo != nullptr; }

}  // namespace plimo::voice
