#include "app/voice/mpv_module.h"

#include <dlfcn.h>
#include <gmodule.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace plimo::voice {
namespace {

using MakeFn = MpvPlayer* (*)(const MpvOptions* options, char** error);

MakeFn gMake = nullptr;

}  // namespace

std::filesystem::path mpvModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&mpvModuleFactory), &info) != 0 && info.dli_fname) {
    return std::filesystem::path(info.dli_fname).parent_path();
  }
  return {};
}

namespace {

MakeFn loadMake() {
  if (gMake != nullptr) return gMake;
  const std::string path = (mpvModuleFolder() / "libplimo_audio_mpv.so").string();
  GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
  if (module == nullptr) throw std::runtime_error(std::string("audio module: ") + g_module_error());
  gpointer symbol = nullptr;
  if (!g_module_symbol(module, "plimo_audio_mpv_make", &symbol) || symbol == nullptr) {
    std::string message = std::string("audio module: ") + g_module_error();
    g_module_close(module);
    throw std::runtime_error(message);
  }
  g_module_make_resident(module);
  gMake = reinterpret_cast<MakeFn>(symbol);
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
