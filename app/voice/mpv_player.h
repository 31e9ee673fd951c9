#pragma once

// The port between the audio engine and libmpv. The engine (MpvAudio) holds the rules; an
// MpvPlayer only carries calls to one libmpv player and reports what it sees. The real one lives in
// the media playback module (libplimo_audio_mpv.so, loaded by loadMpvPlayerFactory on first use);
// tests may hand the engine a fake.
//
// Every call and every listener callback happens on the main context the player was made on.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plimo::voice {

// One file to load. `options` are libmpv per-file options, passed to libmpv as a map node so that
// no value (a URL, a header) can ever be read as a further option.
struct MpvEntry {
  std::string url;
  std::map<std::string, std::string> options;
};

// An output device as libmpv lists it ("auto" is the system default).
struct MpvOutputDevice {
  std::string name;
  std::string description;
  bool operator==(const MpvOutputDevice&) const = default;
};

// How an entry ended.
enum class MpvEnd { eof, stopped, error };

class MpvPlayerListener {
 public:
  virtual ~MpvPlayerListener() = default;
  virtual void onPosition(double seconds) = 0;
  virtual void onDuration(double seconds) = 0;
  // The playlist entry that plays (0-based), as loaded by load().
  virtual void onIndex(int index) = 0;
  virtual void onPlaying(bool playing) = 0;
  virtual void onBuffering(bool buffering) = 0;
  // The entry `index` of the latest load() is open and ready to play.
  virtual void onLoaded(int index) = 0;
  // The entry `index` of the latest load() ended; every end is reported, repeated ones included.
  virtual void onEnded(int index, MpvEnd how, const std::string& error) = 0;
  // An error line of libmpv's log, without its prefix and trailing newline.
  virtual void onLog(const std::string& text) = 0;
  // The audio output driver in use ("pulse", "null", ...), or "" while none is open.
  virtual void onOutputDriver(const std::string& driver) = 0;
  virtual void onOutputDevices(const std::vector<MpvOutputDevice>& devices) = 0;
};

class MpvPlayer {
 public:
  virtual ~MpvPlayer() = default;

  // May be null; the listener must outlive its registration.
  virtual void setListener(MpvPlayerListener* listener) = 0;

  // A property as text; nullopt when libmpv has no such property or cannot read it now.
  virtual std::optional<std::string> getProperty(const std::string& name) = 0;
  // Throws std::runtime_error with libmpv's message when the property cannot be set.
  virtual void setProperty(const std::string& name, const std::string& value) = 0;

  // Replaces the playlist with `entries` and opens entry `start`, paused. Entries of earlier loads
  // are forgotten: their late events are not reported. Throws std::runtime_error when libmpv
  // refuses the command.
  virtual void load(const std::vector<MpvEntry>& entries, int start) = 0;
  virtual void setPaused(bool paused) = 0;
  virtual void seek(double seconds) = 0;
  // Stops and empties the playlist.
  virtual void stop() = 0;

  virtual std::vector<MpvOutputDevice> outputDevices() = 0;
};

// libmpv options for a new player, applied before it starts (name, value), in order.
using MpvOptions = std::vector<std::pair<std::string, std::string>>;

using MpvPlayerFactory = std::function<std::unique_ptr<MpvPlayer>(const MpvOptions& options)>;

}  // namespace plimo::voice
