#include "app/voice/mpv_module.h"

#include <gmodule.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/kit/resident_module.h"

namespace plimo::voice {
namespace {

using MakeFn = MpvPlayer* (*)(const MpvOptions* options, char** error);

MakeFn gMake = nullptr;

}  // namespace

std::filesystem::path mpvModuleFolder() { return kit::folderHolding(reinterpret_cast<void*>(&mpvModuleFactory)); }

namespace {

MakeFn loadMake() {
  if (gMake == nullptr) {
    gMake = reinterpret_cast<MakeFn>(
        kit::residentSymbol(mpvModuleFolder() / "libplimo_audio_mpv.so", "plimo_audio_mpv_make", "audio module"));
  }
  return gMake;
}

}  // namespace

MpvPlayerFactory mpvModuleFactory() {
  MakeFn make = loadMake();
  return [make](const MpvOptions& options) {
    char* error = nullptr;
    MpvPlayer* player = make(&options, &error);
    if (player == nullptr) {
      std::string message = error ? error : "libmpv did not start";
      g_free(error);
      throw std::runtime_error(message);
    }
    return std::unique_ptr<MpvPlayer>(player);
  };
}

bool mpvModuleLoaded() { return gMake != nullptr; }

}  // namespace plimo::voice
