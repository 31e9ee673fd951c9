#pragma once

// A stand-in for the media playback module's video player: it remembers the commands the engine
// gave and lets a test deliver libmpv's events by hand.

#include "app/voice/video_player_port.h"

#include <optional>
#include <string>
#include <vector>

namespace plimo::voice::testing {

struct FakeVideoShared {
  VideoPlayerListener* listener = nullptr;
  MpvOptions options;
  struct Open {
    std::string url;
    std::optional<double> start;
    bool play;
  };
  std::vector<Open> opens;
  std::vector<double> seeks;
  std::vector<int> volumes;
  std::optional<bool> paused;
  std::vector<std::optional<std::string>> devices;  // every output device set
  bool released = false;
  std::string failOpen;  // when set, open() throws this
};

class FakeVideoPlayer : public VideoPlayer {
 public:
  explicit FakeVideoPlayer(FakeVideoShared& s) : _s(s) {}
  ~FakeVideoPlayer() override {
    _s.listener = nullptr;
    _s.released = true;
  }
  void setListener(VideoPlayerListener* l) override { _s.listener = l; }
  void open(const std::string& url, std::optional<double> start, bool play) override {
    if (!_s.failOpen.empty()) throw std::runtime_error(_s.failOpen);
    _s.opens.push_back({url, start, play});
    _s.paused = !play;
  }
  void setPaused(bool paused) override { _s.paused = paused; }
  void seek(double seconds) override { _s.seeks.push_back(seconds); }
  void setVolume(int volume) override { _s.volumes.push_back(volume); }
  void setOutputDevice(const std::optional<std::string>& device) override { _s.devices.push_back(device); }
  VideoFrames* frames() override { return nullptr; }

 private:
  FakeVideoShared& _s;
};

inline VideoPlayerFactory fakeVideoFactory(FakeVideoShared& s) {
  return [&s](const MpvOptions& options) {
    s.options = options;
    return std::unique_ptr<VideoPlayer>(new FakeVideoPlayer(s));
  };
}

}  // namespace plimo::voice::testing
