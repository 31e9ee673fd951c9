/*
 * Translates call tones into voice chat sounds and plays them through an AssetCues player. Both
 * factories build the same options, so a call's tones and a ring come from one asset folder and
 * reach their engine the same way. The state is captured by reference in the nested player and
 * engine lambdas, which can run after the factory has returned.
 */
#include "app/screens/calls/call_cues.h"

#include "app/state/app_environment.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/voice/audio_file_player.h"
#include "app/voice/mpv_audio.h"
#include "app/voice/mpv_module.h"
#include "app/voice_chat/asset_cues.h"

namespace plimo::calls_view {
namespace {

voice_chat::VoiceSound soundOf(calls::CallTone tone) {
  switch (tone) {
    case calls::CallTone::ring: return voice_chat::VoiceSound::ring;
    case calls::CallTone::incoming: return voice_chat::VoiceSound::incoming;
    case calls::CallTone::connected: return voice_chat::VoiceSound::connected;
    case calls::CallTone::ended: return voice_chat::VoiceSound::ended;
  }
  // Reached only by a value that no case names, which then sounds like an ended call.
  return voice_chat::VoiceSound::ended;
}

voice_chat::AssetCues::Options cueOptions(AppState& state) {
  voice_chat::AssetCues::Options options;
  options.assetRoot = voice::mpvModuleFolder();
  // Call tones carry no speech: no voice choice.
  options.makePlayer = [&state] {
    return std::make_unique<voice::AudioFilePlayer>([&state] {
      // Checked each time an engine is made rather than when the options are built, so a
      // makeCueEngine set in between still takes effect. When it is empty, an mpv engine is made
      // on the playback state's audio devices.
      if (state.voiceChats().makeCueEngine) return state.voiceChats().makeCueEngine();
      voice::MpvAudio::Options mpv;
      mpv.devices = &state.playback().audioDevices();
      mpv.assetRoot = voice::mpvModuleFolder();
      return std::make_unique<voice::MpvAudio>(std::move(mpv));
    });
  };
  return options;
}

class CuePlayer : public calls::TonePlayer {
 public:
  explicit CuePlayer(AppState& state) : _cues(state.environment().clock(), cueOptions(state)) {}
  async::Task<void> play(calls::CallTone tone) override { return _cues.play(soundOf(tone)); }
  async::Task<void> stop() override { return _cues.stop(); }
  async::Task<void> dispose() override { return _cues.dispose(); }

 private:
  voice_chat::AssetCues _cues;
};

}  // namespace

std::shared_ptr<calls::TonePlayer> appTonePlayer(AppState& state) { return std::make_shared<CuePlayer>(state); }

std::unique_ptr<voice_chat::AssetCues> appCues(AppState& state) {
  return std::make_unique<voice_chat::AssetCues>(state.environment().clock(), cueOptions(state));
}

}  // namespace plimo::calls_view
