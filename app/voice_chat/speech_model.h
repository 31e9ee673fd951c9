#pragma once

// Where the voice chat gets its speech model: the weights asset, read once per process.

#include "app/voice_chat/silero_vad.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace plimo::voice_chat {

// "assets/vad/silero_vad_16k.bin" in the folder of the loaded module that holds this code (beside
// libappcore.so in an installed application).
std::filesystem::path speechModelAssetPath();

// A new model from the weights at `asset`, or nullptr when they cannot be had: a missing file or a
// format error is logged ("voice chat: no speech model (<kind>) — loudness only") and the voice chat
// goes on with loudness alone. The bytes of a good read are remembered for the life of the process
// and shared by later calls for the same path; a failed read is forgotten, so the next call reads
// the asset again.
std::unique_ptr<SpeechModel> loadSpeechModel(const std::filesystem::path& asset = speechModelAssetPath());

// The factory the voice chat microphone gets its model from; loadSpeechModel unless replaced.
extern std::function<std::unique_ptr<SpeechModel>()> makeSpeechModel;

}  // namespace plimo::voice_chat
