/*
 * Finds the weights file beside the loaded module, reads it and builds a separate model from the
 * remembered bytes on each call. A standard exception on the way becomes a log line and a null
 * pointer, so callers must cope without a model. The remembered bytes are static and used without
 * a lock, so loads must not run on two threads at once.
 */
#include "app/voice_chat/speech_model.h"

#include "app/kit/atomic_file.h"
#include "app/kit/format_error.h"
#include "app/kit/log.h"

#include <dlfcn.h>

#include <cxxabi.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace plimo::voice_chat {

namespace {

class AssetMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The error's class without its namespaces, the way the log line names the kind of failure.
std::string kindOf(const std::exception& error) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(error).name();
  // The demangler allocates its result with malloc. It is null on failure, which free() accepts.
  std::free(demangled);
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

struct RememberedRead {
  std::filesystem::path path;
  std::optional<std::string> bytes;
};

RememberedRead& remembered() {
  static RememberedRead read;
  return read;
}

const std::string& assetBytes(const std::filesystem::path& asset) {
  RememberedRead& read = remembered();
  if (read.bytes && read.path == asset) return *read.bytes;
  // Dropped before the new read, so a failure leaves no bytes behind under the old path.
  read.bytes.reset();
  auto bytes = kit::readFile(asset, SileroVad::kFileLength + 1);
  if (!bytes) throw AssetMissing(asset.string());
  read.path = asset;
  read.bytes = std::move(bytes);
  return *read.bytes;
}

}  // namespace

std::filesystem::path speechModelAssetPath() {
  Dl_info info{};
  std::filesystem::path folder;
  if (dladdr(reinterpret_cast<void*>(&speechModelAssetPath), &info) != 0 && info.dli_fname) {
    std::error_code error;
    // With an error code canonical() returns an empty path instead of throwing, and the result is
    // then relative to the working directory.
    folder = std::filesystem::canonical(info.dli_fname, error).parent_path();
  }
  return folder / "assets" / "vad" / "silero_vad_16k.bin";
}

std::unique_ptr<SpeechModel> loadSpeechModel(const std::filesystem::path& asset) {
  try {
    const std::string& bytes = assetBytes(asset);
    return std::make_unique<SpeechModel>(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } catch (const std::exception& error) {
    // Also covers bytes that were read well but that the model rejected.
    remembered().bytes.reset();
    logLine("voice chat", "no speech model (" + kindOf(error) + ") — loudness only");
    return nullptr;
  }
}

// The lambda is needed because a default argument is not part of a function's type.
std::function<std::unique_ptr<SpeechModel>()> makeSpeechModel = [] { return loadSpeechModel(); };

}  // namespace plimo::voice_chat
