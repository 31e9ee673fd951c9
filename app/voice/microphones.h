#pragma once

// The microphones of this computer: the sound server's capture sources, asked of its control tool
// ("pactl"). Monitors of outputs, loopbacks and stereo mixes are not microphones and are left out.

#include "app/async/task.h"
#include "app/voice/audio_devices.h"

#include <string_view>
#include <vector>

namespace plimo::voice {

// Throws when the tool cannot run or fails (no sound server).
async::Task<std::vector<MicDevice>> listMicrophones();

// The microphones in `json`, the tool's JSON list of sources; throws when it is not a list. Each one's
// kind comes from the source's device properties (its bus, form factor and Bluetooth profile).
std::vector<MicDevice> microphonesFromSourceList(std::string_view json);

}  // namespace plimo::voice
