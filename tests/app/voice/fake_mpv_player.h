#pragma once

// A stand-in for the media playback module's player: it remembers what the engine set and loaded,
// and lets a test deliver libmpv's events by hand.

#include "app/voice/mpv_player.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plimo::voice::testing {

class FakeMpvPlayer : public MpvPlayer {
 public:
  struct Shared {
    MpvPlayerListener* listener = nullptr;
    std::map<std::string, std::string> properties = {{"demuxer-lavf-probesize", "0"},
                                                    {"cache-pause-initial", "no"},
                                                    {"cache-pause-wait", "1.000000"}};
    std::vector<std::pair<std::string, std::string>> sets;  // every setProperty, in order
    std::vector<std::vector<MpvEntry>> loads;
    std::vector<int> loadStarts;
    std::vector<MpvOutputDevice> devices;
    bool paused = true;
    int stops = 0;
    std::vector<double> seeks;  // seconds
    // When set, load() reports the start entry loaded at once.
    bool loadAtOnce = true;
  };

  explicit FakeMpvPlayer(Shared& shared) : _s(shared) {}
  ~FakeMpvPlayer() override { _s.listener = nullptr; }

  void setListener(MpvPlayerListener* listener) override { _s.listener = listener; }
  std::optional<std::string> getProperty(const std::string& name) override {
    auto found = _s.properties.find(name);
    if (found == _s.properties.end()) return std::nullopt;
    return found->second;
  }
  void setProperty(const std::string& name, const std::string& value) override {
    _s.sets.emplace_back(name, value);
    _s.properties[name] = value;
  }
  void load(const std::vector<MpvEntry>& entries, int start) override {
    _s.loads.push_back(entries);
    _s.loadStarts.push_back(start);
    if (_s.loadAtOnce && _s.listener) _s.listener->onLoaded(start);
  }
  void setPaused(bool paused) override { _s.paused = paused; }
  void seek(double seconds) override { _s.seeks.push_back(seconds); }
  void stop() override { ++_s.stops; }
  std::vector<MpvOutputDevice> outputDevices() override { return _s.devices; }

  // The number of times `name` was set.
  static int setsOf(const Shared& s, const std::string& name) {
    int n = 0;
    for (const auto& [key, value] : s.sets) n += key == name;
    return n;
  }

 private:
  Shared& _s;
};

inline MpvPlayerFactory fakeFactory(FakeMpvPlayer::Shared& shared) {
  return [&shared](const MpvOptions&) { return std::make_unique<FakeMpvPlayer>(shared); };
}

}  // namespace plimo::voice::testing
