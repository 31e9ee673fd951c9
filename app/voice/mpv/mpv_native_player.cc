// The media playback module: the one place that links libmpv. libappcore loads it with GModule on
// the first playback (loadMpvPlayerFactory), so libmpv's load time and memory never reach the start
// path. The module is never unloaded: libmpv keeps threads and atexit state that outlive a player.

#include "app/kit/machine_number.h"
#include "app/voice/mpv/mpv_start.h"
#include "app/voice/mpv_player.h"
#include "app/voice/mpv_protocols.h"

#include <glib.h>
#include <gmodule.h>
#include <mpv/client.h>

#include <clocale>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plimo::voice {
namespace {

// Properties the player follows; the reply ids tell them apart.
enum Watch : uint64_t {
  kTimePos = 1,
  kDuration,
  kPlaylistPos,
  kPause,
  kIdle,
  kCacheWait,
  kCurrentAo,
  kDevices,
};

constexpr const char* kHeaderFields = "http-header-fields";

using mpvmodule::check;
using mpvmodule::errorText;

// The request headers that every entry carries as its per-file option, or "" when they differ.
std::string sharedHeaders(const std::vector<MpvEntry>& entries) {
  std::optional<std::string> shared;
  for (const auto& entry : entries) {
    auto found = entry.options.find(kHeaderFields);
    const std::string headers = found == entry.options.end() ? std::string() : found->second;
    if (shared && *shared != headers) return "";
    shared = headers;
  }
  return shared.value_or("");
}


std::vector<MpvOutputDevice> devicesOf(const mpv_node& node) {
  std::vector<MpvOutputDevice> out;
  if (node.format != MPV_FORMAT_NODE_ARRAY) return out;
  for (int i = 0; i < node.u.list->num; ++i) {
    const mpv_node& item = node.u.list->values[i];
    if (item.format != MPV_FORMAT_NODE_MAP) continue;
    MpvOutputDevice device;
    for (int k = 0; k < item.u.list->num; ++k) {
      const mpv_node& value = item.u.list->values[k];
      if (value.format != MPV_FORMAT_STRING) continue;
      if (std::strcmp(item.u.list->keys[k], "name") == 0) device.name = value.u.string;
      if (std::strcmp(item.u.list->keys[k], "description") == 0) device.description = value.u.string;
    }
    if (!device.name.empty()) out.push_back(std::move(device));
  }
  return out;
}

// A map node over strings that live at least as long as the node (libmpv copies what it keeps).
class MapNode {
 public:
  void add(const char* key, mpv_node value) {
    _keys.push_back(const_cast<char*>(key));
    _values.push_back(value);
  }
  void add(const char* key, const std::string& text) {
    mpv_node value{};
    value.format = MPV_FORMAT_STRING;
    value.u.string = const_cast<char*>(text.c_str());
    add(key, value);
  }
  mpv_node node() {
    _list.num = static_cast<int>(_values.size());
    _list.values = _values.data();
    _list.keys = _keys.data();
    mpv_node n{};
    n.format = MPV_FORMAT_NODE_MAP;
    n.u.list = &_list;
    return n;
  }

 private:
  std::vector<char*> _keys;
  std::vector<mpv_node> _values;
  mpv_node_list _list{};
};

class MpvNativePlayer final : public MpvPlayer {
 public:
  explicit MpvNativePlayer(const MpvOptions& options) {
    MpvOptions defaults = {
        {"config", "no"},          {"terminal", "no"},     {"input-default-bindings", "no"},
        {"vid", "no"},             {"video", "no"},        {"audio-display", "no"},
        {"ytdl", "no"},            {"load-scripts", "no"}, {"title", "PLIMO Chat"},
        {"idle", "yes"},           {"pause", "yes"},       {"keep-open", "no"},
        {"demuxer-max-bytes", "4194304"},
        {"load-unsafe-playlists", "no"},
        // The last driver is the null output, so a machine without a sound server still plays
        // (silently) instead of failing every file; onOutputDriver tells when that happened.
        {"ao", "pulse,alsa,null"},
    };
    // A voice or audio file is someone else's: its playlists reach no further than a video's.
    for (auto& option : mpvProtocolOptions()) defaults.push_back(std::move(option));
    _mpv = mpvmodule::startMpv(defaults, options);
    mpv_observe_property(_mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, kPlaylistPos, "playlist-pos", MPV_FORMAT_INT64);
    mpv_observe_property(_mpv, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, kIdle, "idle-active", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, kCacheWait, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, kCurrentAo, "current-ao", MPV_FORMAT_STRING);
    mpv_observe_property(_mpv, kDevices, "audio-device-list", MPV_FORMAT_NODE);

    // libmpv wakes us from its own threads; the wake-up hops to the main context of the caller.
    _events = std::make_unique<mpvmodule::Wakeup>("plimochat mpv events", &MpvNativePlayer::drainOf, this);
    mpv_set_wakeup_callback(_mpv, &mpvmodule::Wakeup::mark, _events->source());
    mpvmodule::Wakeup::mark(_events->source());
  }

  ~MpvNativePlayer() override {
    // No wake-up may reach the source once it is gone: libmpv returns from this call only after
    // any running callback ended.
    mpv_set_wakeup_callback(_mpv, nullptr, nullptr);
    _events.reset();
    mpv_terminate_destroy(_mpv);
  }

  void setListener(MpvPlayerListener* listener) override { _listener = listener; }

  std::optional<std::string> getProperty(const std::string& name) override {
    char* text = mpv_get_property_string(_mpv, name.c_str());
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    mpv_free(text);
    return out;
  }

  void setProperty(const std::string& name, const std::string& value) override {
    check(mpv_set_property_string(_mpv, name.c_str(), value.c_str()), name);
  }

  void load(const std::vector<MpvEntry>& entries, int start) override {
    command({"stop"});
    // libmpv opens the next playlist entry ahead of time under the options in force at that moment,
    // not under the entry's own per-file options: once the entry before it has ended, its headers
    // are gone too, and the request goes out without them. Headers that every entry carries hold for
    // the whole player until the next load or stop.
    setProperty(kHeaderFields, sharedHeaders(entries));
    _entries.clear();
    _current = -1;
    _loaded = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      MapNode options;
      for (const auto& [key, value] : entries[i].options) options.add(key.c_str(), value);
      MapNode args;
      const std::string name = "loadfile", flags = "append";
      args.add("name", name);
      args.add("url", entries[i].url);
      args.add("flags", flags);
      args.add("options", options.node());
      mpv_node argsNode = args.node();
      mpv_node result{};
      check(mpv_command_node(_mpv, &argsNode, &result), "loadfile");
      std::optional<int64_t> id;
      if (result.format == MPV_FORMAT_NODE_MAP) {
        for (int k = 0; k < result.u.list->num; ++k) {
          if (std::strcmp(result.u.list->keys[k], "playlist_entry_id") == 0 &&
              result.u.list->values[k].format == MPV_FORMAT_INT64) {
            id = result.u.list->values[k].u.int64;
          }
        }
      }
      mpv_free_node_contents(&result);
      if (!id) {
        int64_t read = 0;
        const std::string prop = "playlist/" + std::to_string(i) + "/id";
        check(mpv_get_property(_mpv, prop.c_str(), MPV_FORMAT_INT64, &read), prop);
        id = read;
      }
      _entries[*id] = static_cast<int>(i);
    }
    int64_t pos = start;
    check(mpv_set_property(_mpv, "playlist-pos", MPV_FORMAT_INT64, &pos), "playlist-pos");
  }

  void setPaused(bool paused) override {
    int flag = paused ? 1 : 0;
    check(mpv_set_property(_mpv, "pause", MPV_FORMAT_FLAG, &flag), "pause");
  }

  void seek(double seconds) override {
    const std::string to = kit::fixedNumber(seconds, 6);
    command({"seek", to.c_str(), "absolute"});
  }

  void stop() override {
    _entries.clear();
    _current = -1;
    _loaded = false;
    command({"stop"});
    setProperty(kHeaderFields, "");
  }

  std::vector<MpvOutputDevice> outputDevices() override {
    mpv_node node{};
    if (mpv_get_property(_mpv, "audio-device-list", MPV_FORMAT_NODE, &node) < 0) return {};
    auto out = devicesOf(node);
    mpv_free_node_contents(&node);
    return out;
  }

 private:
  static void drainOf(void* self) { static_cast<MpvNativePlayer*>(self)->drain(); }

  void command(std::initializer_list<const char*> words) {
    std::vector<const char*> args(words);
    args.push_back(nullptr);
    check(mpv_command(_mpv, args.data()), args[0]);
  }

  void drain() {
    mpvmodule::drainEvents(_mpv, [this](const mpv_event& event) { handle(event); });
  }

  void handle(const mpv_event& event) {
    switch (event.event_id) {
      case MPV_EVENT_START_FILE: {
        auto* data = static_cast<mpv_event_start_file*>(event.data);
        auto found = _entries.find(data->playlist_entry_id);
        _current = found == _entries.end() ? -1 : found->second;
        _loaded = false;
        updatePlaying();
        break;
      }
      case MPV_EVENT_FILE_LOADED:
        if (_current < 0) break;
        _loaded = true;
        updatePlaying();
        if (_listener) _listener->onLoaded(_current);
        break;
      case MPV_EVENT_END_FILE: {
        auto* data = static_cast<mpv_event_end_file*>(event.data);
        auto found = _entries.find(data->playlist_entry_id);
        if (found == _entries.end()) break;
        const bool current = found->second == _current;
        if (current) _loaded = false;
        MpvEnd how = data->reason == MPV_END_FILE_REASON_EOF     ? MpvEnd::eof
                     : data->reason == MPV_END_FILE_REASON_ERROR ? MpvEnd::error
                                                                 : MpvEnd::stopped;
        const std::string error = how == MpvEnd::error ? errorText(data->error) : std::string();
        // The end first, then the playing flag: an entry that ends at its end while another follows
        // still sounds from the output's buffer, and the listener must know that before it hears
        // that nothing plays.
        if (_listener) _listener->onEnded(found->second, how, error);
        if (current) updatePlaying();
        break;
      }
      case MPV_EVENT_LOG_MESSAGE: {
        auto* msg = static_cast<mpv_event_log_message*>(event.data);
        const std::string text = mpvmodule::logText(*msg);
        if (_listener && !text.empty()) _listener->onLog(text);
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE:
        property(event.reply_userdata, *static_cast<mpv_event_property*>(event.data));
        break;
      default:
        break;
    }
  }

  void property(uint64_t id, const mpv_event_property& p) {
    const bool none = p.format == MPV_FORMAT_NONE || p.data == nullptr;
    switch (id) {
      case kTimePos:
        if (!none && _listener) _listener->onPosition(*static_cast<double*>(p.data));
        break;
      case kDuration:
        if (_listener) _listener->onDuration(none ? 0.0 : *static_cast<double*>(p.data));
        break;
      case kPlaylistPos:
        if (!none && _listener && !_entries.empty()) {
          int64_t pos = *static_cast<int64_t*>(p.data);
          if (pos >= 0) _listener->onIndex(static_cast<int>(pos));
        }
        break;
      case kPause:
        _paused = none ? true : *static_cast<int*>(p.data) != 0;
        updatePlaying();
        break;
      case kIdle:
        _idle = none ? true : *static_cast<int*>(p.data) != 0;
        updatePlaying();
        break;
      case kCacheWait:
        if (_listener) _listener->onBuffering(!none && *static_cast<int*>(p.data) != 0);
        break;
      case kCurrentAo:
        if (_listener) _listener->onOutputDriver(none ? std::string() : *static_cast<char**>(p.data));
        break;
      case kDevices:
        if (!none && _listener) _listener->onOutputDevices(devicesOf(*static_cast<mpv_node*>(p.data)));
        break;
      default:
        break;
    }
  }

  void updatePlaying() {
    const bool now = _loaded && !_paused && !_idle;
    if (now == _playing) return;
    _playing = now;
    if (_listener) _listener->onPlaying(now);
  }

  mpv_handle* _mpv = nullptr;
  std::unique_ptr<mpvmodule::Wakeup> _events;
  MpvPlayerListener* _listener = nullptr;
  std::map<int64_t, int> _entries;  // playlist entry id → index in the latest load
  int _current = -1;
  bool _loaded = false;
  bool _paused = true;
  bool _idle = true;
  bool _playing = false;
};

}  // namespace
}  // namespace plimo::voice

// The module's one entry point. Returns null and fills `error` (owned by the caller, g_free) when
// libmpv cannot start.
extern "C" G_MODULE_EXPORT plimo::voice::MpvPlayer* plimo_audio_mpv_make(const plimo::voice::MpvOptions* options,
                                                                          char** error) {
  return plimo::voice::mpvmodule::makeOrNull<plimo::voice::MpvNativePlayer, plimo::voice::MpvPlayer>(options, error);
}
