#pragma once

// VideoPlayerView: a playing chat video with what the player is doing over it (a spinner while it
// buffers, a play or replay badge while it stands, the failure panel after a failure) and a control
// bar: play and pause, the time, a seek bar, mute and full screen. The bar hides 2.6 s after the
// last sign of the user while the video plays and comes back when the mouse moves, on a tap and on
// the keys. It never makes or disposes of the engine: the bubble does.
//
// Compact inside the chat bubble (with its own download button), larger on the full-screen page,
// where it takes the keyboard focus at once and Escape leaves full screen.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scale.h>
#include <gtkmm/spinner.h>
#include <sigc++/connection.h>

#include "app/async/clock.h"
#include "app/async/task_group.h"
#include "app/controls/compact_tap_target.h"
#include "app/controls/opacity_fade.h"
#include "app/controls/video_picture.h"
#include "app/transfers/download_progress.h"
#include "app/voice/video_engine.h"

namespace plimo {
class DownloadButton;
}

namespace plimo::video {

// A duration as the player shows it: "0:07", "12:34", "1:02:03" (fractions of a second dropped).
std::string videoTime(voice::VideoTime time);

class VideoPlayerView : public CompactTapTargets {
 public:
  static constexpr async::Millis kHideAfter{2600};
  static constexpr int kOneRowWidth = 330;
  static constexpr async::Millis kFade{180};

  struct Options {
    std::function<void()> fullScreen;  // enters full screen, or leaves it on the full-screen page
    std::function<void()> download;
    std::shared_ptr<DownloadProgressNotifier> progress;  // may be null
    int64_t fileSize = 0;
    std::function<void()> cancel;  // may be empty
    bool compact = true;
    bool inFullScreen = false;
  };

  // `engine` outlives the view; `clock` times the hiding of the controls.
  VideoPlayerView(async::Clock& clock, std::shared_ptr<voice::VideoEngine> engine, Options options);
  ~VideoPlayerView() override;

  bool controlsShown() const { return _shown; }
  const OpacityFade& barFade() const { return _barFade; }
  // Whether the seek bar stands in a row of its own above the buttons.
  bool twoRows() const { return !_wide; }
  // What a key press does; true when handled. `repeat` is an auto-repeat of a held key.
  bool key(guint keyval, bool repeat);
  VideoPicture& picture() { return _picture; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_key_release_event(GdkEventKey* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void _statusChanged(const voice::VideoStatus& status);
  void _overlay(const voice::VideoStatus& status);
  void _bar(const voice::VideoStatus& status);
  void _arrange(bool wide);
  void _runFullScreen();
  void _show();
  void _later();
  void _setShown(bool shown);
  void _toggle();
  void _nudge(double seconds);
  void _mute();
  void _seekReleased();
  void _cursor();
  Gtk::Button& _barButton(const std::string& key);

  async::Clock& _clock;
  std::shared_ptr<voice::VideoEngine> _engine;
  Options _o;
  bool _shown = true;
  bool _lastPlaying = false;
  bool _wide = true;
  bool _failed = false;
  std::optional<double> _drag;  // seconds, while the user drags the seek bar
  bool _setting = false;        // the seek bar is being set from the status
  std::set<guint> _held;        // keys down, to tell auto-repeats
  // Where the pointer last moved, on the screen: the display also reports motion when the bar stops
  // taking the pointer, with the pointer where it rested, and only a real move shows the bar again.
  std::optional<std::pair<double, double>> _lastMotion;
  async::Timer _hide;
  sigc::connection _status;

  Gtk::Overlay _layers;
  VideoPicture _picture;
  Gtk::Box _centre{Gtk::ORIENTATION_VERTICAL};
  Gtk::Spinner _spinner;
  Gtk::Label _badge;
  Gtk::Box _failedSlot{Gtk::ORIENTATION_VERTICAL};
  Gtk::EventBox _shield;
  OpacityFade _barFade{_shield, _clock, kFade, kFade};
  Gtk::Box _barBox{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _seekRow{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box _buttons{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Button* _toggleButton = nullptr;
  Gtk::Button* _muteButton = nullptr;
  Gtk::Button* _fullButton = nullptr;
  Gtk::Label _time;
  Gtk::Scale _seek{Gtk::ORIENTATION_HORIZONTAL};
  DownloadButton* _downloadButton = nullptr;
  async::TaskGroup _tasks{"video"};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::video
