#pragma once

// AssetCues: the short cue sounds of the application from its asset bundle: the sent and tick cues
// and the spoken waiting and rest prompts of the voice chat, and the ring, connected, incoming and
// ended tones of calls. One cue at a time on a player of its own; a new cue cuts off the one that
// plays. play() completes when the cue is over (a call tone 300 ms after its end), so callers can
// chain a step behind a cue or loop a tone. Main thread only.

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/records/voice_list.h"
#include "app/voice/audio_file_player.h"

#include <sigc++/connection.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace plimo::voice_chat {

enum class VoiceSound { sent, tick, waiting, rest, ring, connected, incoming, ended };
enum class CallToneStyle { bright };

// "VoiceSound.waiting", ...
std::string toString(VoiceSound sound);

// The asset path of a cue (inside the bundle): the prompts in the voice's folder and the interface
// language ("en" or "vi").
std::string cueAsset(VoiceSound sound, const std::optional<VoiceChoice>& voice);

class AssetCues {
 public:
  static constexpr async::Millis kToneHold{300};
  static constexpr async::Millis kEndLimit{6000};

  struct Options {
    // Makes the player on the first play; it follows the application's output choice.
    std::function<std::unique_ptr<voice::AudioFilePlayer>()> makePlayer;
    // Where "asset:///" points.
    std::filesystem::path assetRoot;
    // The user's current speech voice, for the prompts; may be empty.
    std::function<std::optional<VoiceChoice>()> voice;
  };

  AssetCues(async::Clock& clock, Options options);
  ~AssetCues();
  AssetCues(const AssetCues&) = delete;
  AssetCues& operator=(const AssetCues&) = delete;

  // Plays one cue and completes when it is over; `started` runs once the cue is opened, just
  // before it sounds. Never fails: errors are logged.
  async::Task<void> play(VoiceSound sound, std::function<void()> started = {});
  // Silences the cue in progress; its play completes.
  async::Task<void> stop();
  async::Task<void> dispose();

  // The haptic pulse beside some tones: nothing on this platform.
  static void callHaptic() {}

 private:
  struct Wait {
    int id = 0;
    async::Deferred<void> done;
  };

  std::optional<std::string> _pick(VoiceSound sound);
  bool _inBundle(const std::string& path);
  async::Task<void> _stopPlayback();
  void _onCompleted();
  void _finishCurrent();
  void _dropWait(int id);

  async::Clock& _clock;
  Options _options;
  std::map<std::string, bool> _present;
  std::set<std::string> _warned;
  std::optional<Wait> _wait;
  int _waitIds = 0;
  async::Millis _hold{0};
  async::Timer _holdTimer;
  int _generation = 0;
  bool _disposed = false;
  std::vector<sigc::connection> _links;
  std::unique_ptr<voice::AudioFilePlayer> _player;
};

}  // namespace plimo::voice_chat
