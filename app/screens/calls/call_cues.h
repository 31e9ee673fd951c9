#pragma once

// The call tones on the application's cue player (the sound files of the voice chat's cues, on the
// output device the user chose).

#include <memory>

#include "app/calls/call_tones.h"
#include "app/state/app_state.h"

namespace plimo::voice_chat {
class AssetCues;
}

namespace plimo::calls_view {

// A player made for one call's tones; `state` outlives it.
std::shared_ptr<calls::TonePlayer> appTonePlayer(AppState& state);
// The application's cue sounds without a speech voice (a ring's tone); `state` outlives them.
std::unique_ptr<voice_chat::AssetCues> appCues(AppState& state);

}  // namespace plimo::calls_view
