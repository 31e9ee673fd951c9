// The media playback module's video player: one libmpv player whose picture is rendered in
// software (vo=libmpv, the software render API) for the views to paint. libmpv's event and frame
// wake-ups come from its own threads; each only marks a GSource ready, so everything the engine
// hears runs on the main context the player was made on.

#include "app/kit/machine_number.h"
#include "app/voice/mpv/mpv_start.h"
#include "app/voice/video_frames.h"
#include "app/voice/video_player_port.h"

#include <glib.h>
#include <malloc.h>
#include <gmodule.h>
#include <mpv/client.h>
#include <mpv/render.h>

#include <clocale>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plimo::voice {
namespace {

// These ids go out with each `mpv_observe_property` call and come back as `reply_userdata`, where
// `property()` switches on them. A new property needs an id here, an observe call in the
// constructor and a case there, with the same format in all three.
enum Watch : uint64_t { kPause = 1, kIdle, kEof, kCacheWait, kTimePos, kDuration, kCacheTime, kWidth, kHeight, kVolume };

using mpvmodule::check;
using mpvmodule::errorText;

// One object is both the player and its frame source, so the pointer from `frames()` lives exactly
// as long as the player. What the listener hears as playing is worked out in `updatePlaying()`
// from four flags that libmpv's events keep up to date.
class MpvVideoPlayer final : public VideoPlayer, public VideoFrames {
 public:
  explicit MpvVideoPlayer(const MpvOptions& options) {
    // `startMpv` sets these before the caller's options, so a caller's option of the same name
    // wins. The audio outputs are tried from left to right, ending in `null`, which plays without
    // a device.
    const MpvOptions defaults = {
        {"config", "no"},  {"terminal", "no"},    {"input-default-bindings", "no"}, {"osc", "no"},
        {"ytdl", "no"},    {"load-scripts", "no"}, {"pause", "yes"},                {"ao", "pulse,alsa,null"},
        {"audio-display", "no"},
    };
    _mpv = mpvmodule::startMpv(defaults, options);
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    // The destructor does not run for a constructor that throws, so the handle must be destroyed
    // here by hand.
    if (int rc = mpv_render_context_create(&_render, _mpv, params); rc < 0) {
      mpv_terminate_destroy(_mpv);
      throw std::runtime_error("mpv_render_context_create: " + errorText(rc));
    }
    // libmpv queues a first event for each observed property even if it never changes.
    // `property()` drops what arrives without a listener, so the owner should set one before the
    // main loop next runs.
    mpv_observe_property(_mpv, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, kIdle, "idle-active", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, kEof, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, kCacheWait, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, kCacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, kWidth, "width", MPV_FORMAT_INT64);
    mpv_observe_property(_mpv, kHeight, "height", MPV_FORMAT_INT64);
    mpv_observe_property(_mpv, kVolume, "volume", MPV_FORMAT_DOUBLE);
    _events = std::make_unique<mpvmodule::Wakeup>("plimochat video events", &MpvVideoPlayer::drainOf, this);
    _frames = std::make_unique<mpvmodule::Wakeup>("plimochat video frames", &MpvVideoPlayer::frameOf, this);
    mpv_set_wakeup_callback(_mpv, &mpvmodule::Wakeup::mark, _events->source());
    mpv_render_context_set_update_callback(_render, &mpvmodule::Wakeup::mark, _frames->source());
    // Events may have been queued before the callback was installed. Without this mark they would
    // wait for the next wake-up.
    mpvmodule::Wakeup::mark(_events->source());
  }

  ~MpvVideoPlayer() override {
    // The picture goes before the player: libmpv requires it.
    mpv_render_context_set_update_callback(_render, nullptr, nullptr);
    mpv_render_context_free(_render);
    mpv_set_wakeup_callback(_mpv, nullptr, nullptr);
    // The sources go only once both callbacks are off, or a libmpv thread could mark a freed
    // source. The handle goes last.
    _frames.reset();
    _events.reset();
    mpv_terminate_destroy(_mpv);
    // The decoders' frame pools and the demuxer cache were freed into the allocator's arenas of
    // libmpv's threads, which keep them: hand them back to the system.
    malloc_trim(0);
  }

  void setListener(VideoPlayerListener* listener) override { _listener = listener; }

  // The pause state is set before `loadfile` so that the item begins in it. The `start` property
  // outlives an item, so without a start position it must be put back to "none", or the new item
  // would begin where an earlier one was told to. Success here means only that libmpv took the
  // command; a source that cannot be opened shows up later as an END_FILE event.
  void open(const std::string& url, std::optional<double> startSeconds, bool play) override {
    _url = url;
    _loaded = false;
    setPaused(!play);
    std::string start = startSeconds ? kit::fixedNumber(*startSeconds, 6) : std::string("none");
    check(mpv_set_property_string(_mpv, "start", start.c_str()), "start");
    const char* args[] = {"loadfile", url.c_str(), "replace", nullptr};
    check(mpv_command(_mpv, args), "loadfile");
  }

  // `_paused` is not touched here: it follows when libmpv reports the property change. The flag
  // format reads an `int`, so a `bool` must not be passed in its place.
  void setPaused(bool paused) override {
    int flag = paused ? 1 : 0;
    check(mpv_set_property(_mpv, "pause", MPV_FORMAT_FLAG, &flag), "pause");
  }

  void seek(double seconds) override {
    const std::string to = kit::fixedNumber(seconds, 6);
    const char* args[] = {"seek", to.c_str(), "absolute", nullptr};
    check(mpv_command(_mpv, args), "seek");
  }

  void setVolume(int volume) override {
    double v = volume;
    check(mpv_set_property(_mpv, "volume", MPV_FORMAT_DOUBLE, &v), "volume");
  }

  void setOutputDevice(const std::optional<std::string>& device) override {
    check(mpv_set_property_string(_mpv, "audio-device", device ? device->c_str() : "auto"), "audio-device");
  }

  VideoFrames* frames() override { return this; }

  void setOnFrame(std::function<void()> onFrame) override { _onFrame = std::move(onFrame); }

  // "bgr0" takes four bytes a pixel, the last one undefined and so no use as alpha. A picture 640
  // wide needs a stride of at least 2560 bytes, and `pixels` must hold `stride` times `height`
  // bytes. The parameters point at locals, which is fine because they are read during the call.
  void render(unsigned char* pixels, int width, int height, size_t stride) override {
    if (width <= 0 || height <= 0 || pixels == nullptr) return;
    int size[2] = {width, height};
    int block = 0;  // never hold the main loop until the frame's display time
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, pixels},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(_render, params);
  }

 private:
  static void drainOf(void* self) { static_cast<MpvVideoPlayer*>(self)->drain(); }
  static void frameOf(void* self) {
    auto* player = static_cast<MpvVideoPlayer*>(self);
    // The update call stands first so that it runs on each wake-up, even without a frame callback,
    // as libmpv expects. Nothing is drawn here; the callback's owner asks for the picture through
    // `render()`.
    if ((mpv_render_context_update(player->_render) & MPV_RENDER_UPDATE_FRAME) && player->_onFrame) {
      player->_onFrame();
    }
  }

  void drain() {
    // Several wake-ups can fold into one dispatch, so the whole queue is read; taking a single
    // event could leave others stranded.
    mpvmodule::drainEvents(_mpv, [this](const mpv_event& event) { handle(event); });
  }

  void handle(const mpv_event& event) {
    switch (event.event_id) {
      case MPV_EVENT_FILE_LOADED:
        _loaded = true;
        updatePlaying();
        if (_listener) _listener->onBuffering(false);
        break;
      case MPV_EVENT_END_FILE: {
        auto* data = static_cast<mpv_event_end_file*>(event.data);
        // An item that ended for another reason, such as being replaced by a new `loadfile`, is no
        // failure and is passed over.
        if (data->reason == MPV_END_FILE_REASON_ERROR && _listener) {
          // Before the file loaded the source itself was unusable: no later frame can come.
          const std::string text = (_loaded ? std::string("Playback ended: ") : std::string("Failed to open: ")) +
                                   errorText(data->error);
          // The text above had to read `_loaded` before it is cleared. The listener hears that
          // playing stopped before it gets the error.
          _loaded = false;
          updatePlaying();
          _listener->onErrorMessage(text);
        }
        break;
      }
      case MPV_EVENT_LOG_MESSAGE: {
        auto* msg = static_cast<mpv_event_log_message*>(event.data);
        const std::string text = mpvmodule::logText(*msg);
        if (_listener && !text.empty()) _listener->onLogLine(msg->prefix ? msg->prefix : "", msg->level ? msg->level : "", text);
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE:
        property(event.reply_userdata, *static_cast<mpv_event_property*>(event.data));
        break;
      default:
        break;
    }
  }

  // A property without a value arrives with another format and no data, and counts as false.
  static bool flagOf(const mpv_event_property& p) {
    return p.format == MPV_FORMAT_FLAG && p.data != nullptr && *static_cast<int*>(p.data) != 0;
  }
  // An empty result lets the caller choose: an unknown duration becomes 0, while an unknown
  // position or volume is not reported, so the last one stands.
  static std::optional<double> doubleOf(const mpv_event_property& p) {
    if (p.format != MPV_FORMAT_DOUBLE || p.data == nullptr) return std::nullopt;
    return *static_cast<double*>(p.data);
  }
  static std::optional<int> intOf(const mpv_event_property& p) {
    if (p.format != MPV_FORMAT_INT64 || p.data == nullptr) return std::nullopt;
    return static_cast<int>(*static_cast<int64_t*>(p.data));
  }

  void property(uint64_t id, const mpv_event_property& p) {
    if (_listener == nullptr) return;
    switch (id) {
      case kPause: _paused = flagOf(p); updatePlaying(); break;
      case kIdle: _idle = flagOf(p); updatePlaying(); break;
      case kEof:
        _eof = flagOf(p);
        // At the end of the item the listener gets `onPlaying(false)` first and
        // `onEndReached(true)` after it.
        updatePlaying();
        _listener->onEndReached(_eof);
        break;
      case kCacheWait: _listener->onBuffering(flagOf(p)); break;
      case kTimePos: if (auto v = doubleOf(p)) _listener->onPosition(*v); break;
      case kDuration: _listener->onDuration(doubleOf(p).value_or(0)); break;
      case kCacheTime: _listener->onBufferedEnd(doubleOf(p).value_or(0)); break;
      case kWidth: _listener->onWidth(intOf(p)); break;
      case kHeight: _listener->onHeight(intOf(p)); break;
      case kVolume: if (auto v = doubleOf(p)) _listener->onVolume(*v); break;
      default: break;
    }
  }

  // Reports only real changes. With a loaded, unpaused item, `_eof` turning true gives one
  // `onPlaying(false)`; a pause event after that leaves the result false and says nothing.
  // `_playing` is stored before the call, so a listener that calls back in meets the new state.
  void updatePlaying() {
    const bool now = _loaded && !_paused && !_idle && !_eof;
    if (now == _playing) return;
    _playing = now;
    if (_listener) _listener->onPlaying(now);
  }

  mpv_handle* _mpv = nullptr;
  mpv_render_context* _render = nullptr;
  std::unique_ptr<mpvmodule::Wakeup> _events;
  std::unique_ptr<mpvmodule::Wakeup> _frames;
  VideoPlayerListener* _listener = nullptr;
  std::function<void()> _onFrame;
  std::string _url;
  // These match a libmpv that was started paused with no file, so nothing is reported until the
  // state really changes.
  bool _loaded = false;
  bool _paused = true;
  bool _idle = true;
  bool _eof = false;
  bool _playing = false;
};

}  // namespace
}  // namespace plimo::voice

// C linkage keeps the symbol name plain for lookup in the loaded module. Call it on the thread
// whose default main context should receive the events, since the wake-up sources attach there.
// The caller owns the player.
extern "C" G_MODULE_EXPORT plimo::voice::VideoPlayer* plimo_video_mpv_make(const plimo::voice::MpvOptions* options,
                                                                            char** error) {
  return plimo::voice::mpvmodule::makeOrNull<plimo::voice::MpvVideoPlayer, plimo::voice::VideoPlayer>(options, error);
}
