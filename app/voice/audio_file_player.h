#pragma once

// AudioFilePlayer: one audio player of a single source (a cue, a tone), on an engine of its own,
// apart from the player of voice messages. The engine is made on the first open by the owner's
// factory, which sets the device choice it follows, so the player sounds on the chosen output.
// Main thread only.

#include "app/async/task.h"
#include "app/voice/mpv_audio.h"
#include "app/voice/play_source.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plimo::voice {

class AudioFilePlayer {
 public:
  // `makeEngine` may throw (no media playback module); the failure then reaches open().
  explicit AudioFilePlayer(std::function<std::unique_ptr<MpvAudio>()> makeEngine);
  ~AudioFilePlayer();
  AudioFilePlayer(const AudioFilePlayer&) = delete;
  AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

  // Loads the source, paused. Throws when it is refused or cannot be opened.
  async::Task<void> open(PlaySource source);
  async::Task<void> play();
  // Stops and drops what is loaded.
  async::Task<void> stop();
  // Releases the engine; the signals are closed.
  async::Task<void> dispose();

  // The loaded media played to its end.
  sigc::signal<void()>& completed() { return _completed; }
  // Playback failed (the engine's text).
  sigc::signal<void(const std::string&)>& errors() { return _errors; }

 private:
  MpvAudio& _engineNow();

  std::function<std::unique_ptr<MpvAudio>()> _makeEngine;
  sigc::signal<void()> _completed;
  sigc::signal<void(const std::string&)> _errors;
  std::vector<sigc::connection> _links;
  bool _disposed = false;
  std::unique_ptr<MpvAudio> _engine;
};

}  // namespace plimo::voice
