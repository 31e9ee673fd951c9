#pragma once

// The call tones on the application's cue player (the sound files of the voice chat's cues, on the
// output device the user chose).

#include <memory>

#include "app/calls/call_tones.h"
#include "app/state/app_state.h"

namespace plimo::calls_view {

// A player made for one call's tones; `state` outlives it.
std::shared_ptr<calls::TonePlayer> appTonePlayer(AppState& state);

}  // namespace plimo::calls_view
