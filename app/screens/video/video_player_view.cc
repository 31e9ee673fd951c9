/*
 * Draws one engine's video with controls over it and turns clicks, keys and pointer moves into
 * engine calls. State comes back through the engine's status signal: _statusChanged refreshes the
 * picture size, the centre signs and the bar from it. Activity shows the bar and starts the hide
 * timer, which hides the bar only if the video is playing and no drag is pending. _drag overrides
 * the engine's position from the first move of the slider until the seek it leads to has finished.
 * Coroutines check _alive after an await before they touch the view, as it may be gone by then.
 */
#include "app/screens/video/video_player_view.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/adjustment.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/controls/download_button.h"
#include "app/localisation/localisation.h"
#include "app/screens/video/video_failed.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::video {

namespace {

// The video-large rules apply when the view is not compact. The slider is taller than the 3px
// trough, so negative margins shrink the room it claims: 10 - 4 - 4 = 2px, or 14 - 6 - 6 = 2px
// when large. Without them the trough would grow with the slider.
constexpr const char* kStyle =
    ".video-bar { background-color: rgba(0, 0, 0, 0.65); }"
    "button.video-bar-button { background-image: none; background-color: transparent; border: none;"
    " box-shadow: none; padding: 0; min-width: 34px; min-height: 34px; color: white; }"
    "button.video-bar-button.video-large { min-width: 48px; min-height: 48px; }"
    "button.video-bar-button .plimo-icon { color: white; font-size: 20px; }"
    "button.video-bar-button.video-large .plimo-icon { font-size: 26px; }"
    ".video-time { color: white; font-size: 11.5px; font-feature-settings: \"tnum\"; }"
    ".video-time.video-large { font-size: 13px; }"
    ".video-badge { background-color: rgba(0, 0, 0, 0.6); border-radius: 28px; min-width: 56px;"
    " min-height: 56px; color: white; font-size: 34px; }"
    "spinner.video-spinner { color: white; }"
    "scale.video-seek { padding: 0 6px; }"
    "scale.video-seek trough { min-height: 3px; background-color: rgba(255, 255, 255, 0.25); border: none;"
    " border-radius: 2px; }"
    "scale.video-seek highlight { background-color: @plimo_teal; border: none; border-radius: 2px; }"
    "scale.video-seek slider { min-width: 10px; min-height: 10px; margin: -4px; background-image: none;"
    " background-color: white; border: none; border-radius: 50%; box-shadow: none; }"
    "scale.video-seek.video-large slider { min-width: 14px; min-height: 14px; margin: -6px; }"
    "scale.video-seek slider:active { box-shadow: 0 0 0 7px rgba(20, 184, 166, 0.13); }"
    "scale.video-seek:disabled trough { background-color: rgba(255, 255, 255, 0.15); }";

void describe(Gtk::Widget& widget, const std::string& name) {
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(widget.gobj()))) atk_object_set_name(atk, name.c_str());
}

// Expects the label that _barButton puts into the button; with any other child only the tooltip
// and the accessible name change. The tip doubles as the accessible name because the label's text
// is just a glyph name.
void setGlyph(Gtk::Button& button, const char* glyph, const std::string& tip) {
  if (auto* label = dynamic_cast<Gtk::Label*>(button.get_child())) label->set_text(glyph);
  button.set_tooltip_text(tip);
  describe(button, tip);
}

// Seconds as the bar reads them: microseconds truncated to milliseconds.
double secondsOf(voice::VideoTime t) { return static_cast<double>(t.count() / 1000) / 1000.0; }

}  // namespace

// Cuts to whole seconds and reads a negative time as zero. Hours appear only when there are some:
// 65.9 s gives "1:05", and 3725 s gives "1:02:05" (3725 / 3600 = 1, 62 % 60 = 2, 3725 % 60 = 5).
std::string videoTime(voice::VideoTime time) {
  const int64_t whole = std::max<int64_t>(0, time.count() / 1000000);
  const int64_t hours = whole / 3600, minutes = whole / 60 % 60, seconds = whole % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(seconds));
  }
  return text;
}

// Overlays stack in the order they are added: the picture, the centre signs, the failure slot, the
// bar, then the download button in compact mode. The status is connected only after all widgets
// exist, since _statusChanged writes to nearly all of them.
VideoPlayerView::VideoPlayerView(async::Clock& clock, std::shared_ptr<voice::VideoEngine> engine, Options options)
    : _clock(clock), _engine(std::move(engine)), _o(std::move(options)), _hide(clock) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "video-player");
  set_can_focus(true);
  // GTK delivers motion and button releases only to widgets that ask for them; the handlers at the
  // end depend on this mask.
  add_events(Gdk::POINTER_MOTION_MASK | Gdk::KEY_PRESS_MASK | Gdk::KEY_RELEASE_MASK | Gdk::BUTTON_RELEASE_MASK);
  add(_layers);

  _picture.setFrames(_engine->frames());
  _layers.add(_picture);

  _spinner.set_size_request(30, 30);
  _spinner.get_style_context()->add_class("video-spinner");
  _badge.get_style_context()->add_class("plimo-icon");
  _badge.get_style_context()->add_class("video-badge");
  _centre.pack_start(_spinner, Gtk::PACK_SHRINK);
  _centre.pack_start(_badge, Gtk::PACK_SHRINK);
  _centre.set_halign(Gtk::ALIGN_CENTER);
  _centre.set_valign(Gtk::ALIGN_CENTER);
  _layers.add_overlay(_centre);
  // Lets a tap on the badge or spinner fall through to the view, where it toggles playback.
  _layers.set_overlay_pass_through(_centre, true);

  _layers.add_overlay(_failedSlot);

  // The bar: its area swallows taps that miss its buttons, so a tap on it never toggles the video.
  const bool large = !_o.compact;
  _shield.set_visible_window(true);
  _shield.get_style_context()->add_class("video-bar");
  toolkit::setControlKey(_shield, "video-bar-shield");
  _shield.set_valign(Gtk::ALIGN_END);
  _shield.signal_button_press_event().connect([](GdkEventButton*) { return true; });
  _shield.signal_button_release_event().connect([](GdkEventButton*) { return true; });
  _barBox.set_margin_start(4);
  _barBox.set_margin_end(4);
  _barBox.set_margin_top(_o.compact ? 0 : 4);
  _barBox.set_margin_bottom(_o.compact ? 0 : _o.inFullScreen ? 10 : 4);
  _seekRow.set_size_request(-1, 22);
  _seekRow.set_no_show_all(true);  // shown only in the two-row arrangement
  _barBox.pack_start(_seekRow, Gtk::PACK_SHRINK);
  _barBox.pack_start(_buttons, Gtk::PACK_SHRINK);
  _shield.add(_barBox);

  _toggleButton = &_barButton("video-toggle");
  _toggleButton->signal_clicked().connect([this] { _toggle(); });
  _time.get_style_context()->add_class("video-time");
  if (large) _time.get_style_context()->add_class("video-large");
  _time.set_ellipsize(Pango::ELLIPSIZE_END);
  _time.set_single_line_mode(true);
  _time.set_xalign(0);
  _time.set_halign(Gtk::ALIGN_START);
  _time.set_margin_start(4);
  _time.set_margin_end(4);
  toolkit::setControlKey(_time, "video-time");
  _seek.set_draw_value(false);
  _seek.set_can_focus(false);
  _seek.get_style_context()->add_class("video-seek");
  if (large) _seek.get_style_context()->add_class("video-large");
  toolkit::setControlKey(_seek, "video-seek");
  // Runs before the range's own handler, and returning false lets the slider still move. The value
  // may lie outside the range, hence the clamp. This signal comes from user input only, so the
  // set_value in _bar never starts a drag.
  _seek.signal_change_value().connect(
      [this](Gtk::ScrollType, double value) {
        const double top = _seek.get_adjustment()->get_upper();
        _drag = std::clamp(value, 0.0, top);
        _bar(_engine->status().value());
        return false;
      },
      false);
  // track_obj drops the idle step if the view is destroyed before the loop gets to it.
  _seek.signal_button_release_event().connect(
      [this](GdkEventButton*) {
        // After the range itself took the release (its last move is in).
        Glib::signal_idle().connect_once(sigc::track_obj([this] { _seekReleased(); }, *this));
        return false;
      },
      false);
  _muteButton = &_barButton("video-mute");
  _muteButton->signal_clicked().connect([this] {
    _mute();
    _show();
  });
  _fullButton = &_barButton("video-fullscreen");
  _fullButton->signal_clicked().connect([this] {
    _runFullScreen();
    _show();
  });
  // The order matters to _arrange, which puts the seek bar back at index 2, after the toggle and
  // the time. Children packed from the end run right to left, so full screen is outermost and mute
  // stands to its left.
  _buttons.pack_start(*_toggleButton, Gtk::PACK_SHRINK);
  _buttons.pack_start(_time, Gtk::PACK_SHRINK);
  _buttons.pack_start(_seek, Gtk::PACK_EXPAND_WIDGET);
  _buttons.pack_end(*_fullButton, Gtk::PACK_SHRINK);
  _buttons.pack_end(*_muteButton, Gtk::PACK_SHRINK);
  _layers.add_overlay(_shield);

  if (_o.compact) {
    auto* corner = Gtk::make_managed<Gtk::EventBox>();
    corner->set_visible_window(false);
    corner->set_halign(Gtk::ALIGN_END);
    corner->set_valign(Gtk::ALIGN_START);
    corner->set_margin_top(8);
    corner->set_margin_end(8);
    // The download button is handed a callable in either case; with no cancel given it gets one
    // that does nothing.
    std::function<void()> cancel = _o.cancel ? _o.cancel : [] {};
    _downloadButton = Gtk::make_managed<DownloadButton>(_clock, _o.progress, _o.fileSize, _o.download, cancel);
    toolkit::setControlKey(*_downloadButton, "video-download");
    corner->add(*_downloadButton);
    // Its taps are its own: they never reach the view's play and pause.
    corner->signal_button_release_event().connect([](GdkEventButton*) { return true; });
    _layers.add_overlay(*corner);
  }

  signal_realize().connect([this] { _cursor(); });
  // A full-screen view takes the keyboard as soon as it appears; in the bubble it gets the focus
  // only on a tap, so that it does not pull the keyboard away from elsewhere.
  if (_o.inFullScreen) signal_map().connect([this] { grab_focus(); });

  show_all();
  // What the status shows or hides stays so when a parent shows everything in it.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&_centre, &_spinner, &_badge, &_shield}) {
    w->set_no_show_all(true);
  }
  // _lastPlaying is set before the first _statusChanged, so that call sees no change of play state
  // and only fills the widgets. The hide timer is therefore started separately by _later.
  const voice::VideoStatus& now = _engine->status().value();
  _lastPlaying = now.playing;
  _status = _engine->status().changed().connect([this](const voice::VideoStatus& s) { _statusChanged(s); });
  _statusChanged(now);
  _later();
}

// The timer and the status handler both capture this, so they are stopped here. Running coroutines
// share the _alive flag and hold the engine themselves, so they can finish their await and then
// find the flag false.
VideoPlayerView::~VideoPlayerView() {
  *_alive = false;
  _hide.stop();
  _status.disconnect();
  _picture.setFrames(nullptr);
}

Gtk::Button& VideoPlayerView::_barButton(const std::string& key) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("video-bar-button");
  if (!_o.compact) button->get_style_context()->add_class("video-large");
  auto* glyph = Gtk::make_managed<Gtk::Label>("");
  glyph->get_style_context()->add_class("plimo-icon");
  button->add(*glyph);
  // A click on a bar button leaves the focus where it was, so the view's keys go on working.
  button->set_focus_on_click(false);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*button, key);
  // The cursor belongs to a Gdk window, and there is none until the button is realized.
  button->signal_realize().connect([button] {
    if (auto window = button->get_window()) window->set_cursor(Gdk::Cursor::create(button->get_display(), "pointer"));
  });
  markCompactTapTarget(*button);
  return *button;
}

// Acts on the bar's visibility only when the play state flips, not on every position update, which
// would otherwise keep restarting the timer. Starting to play begins the countdown; stopping
// brings the bar back, and it stays because the timer does not hide it while paused.
void VideoPlayerView::_statusChanged(const voice::VideoStatus& status) {
  _picture.setFrameSize(status.width, status.height);
  _overlay(status);
  _bar(status);
  if (status.playing != _lastPlaying) {
    _lastPlaying = status.playing;
    if (status.playing) {
      _later();
    } else {
      _show();
    }
  }
}

// The failure panel is built or removed only when the failed state flips, so repeated statuses
// with an error leave it alone. While failed, the bar and the centre signs are hidden and the rest
// is skipped.
void VideoPlayerView::_overlay(const voice::VideoStatus& status) {
  const bool failed = !status.error.empty();
  if (failed != _failed) {
    _failed = failed;
    for (Gtk::Widget* child : _failedSlot.get_children()) delete child;
    if (failed) {
      // No retry is passed, so this panel offers the download alone.
      auto* panel = new VideoFailed(std::string(tr("Không phát được video này.")), _o.download);
      _failedSlot.pack_start(*Gtk::manage(panel), Gtk::PACK_EXPAND_WIDGET);
    }
    _shield.set_visible(!failed);
    _centre.set_visible(!failed);
  }
  if (failed) return;
  // Completion wins over buffering: a finished video shows the replay badge even if the engine
  // still reports that it buffers.
  const bool spinning = status.buffering && !status.completed;
  _spinner.set_visible(spinning);
  if (spinning) {
    _spinner.start();
  } else {
    _spinner.stop();
  }
  _badge.set_visible(!spinning && !status.playing);
  _badge.set_text(status.completed ? "replay" : "play_arrow");
}

// A pending drag takes precedence over the engine's position, so status updates do not pull the
// slider from under the pointer. With no known length the position reads 0.
void VideoPlayerView::_bar(const voice::VideoStatus& status) {
  const double duration = secondsOf(status.duration);
  double position = 0;
  if (_drag) {
    position = *_drag;
  } else if (duration > 0) {
    position = std::clamp(secondsOf(status.position), 0.0, duration);
  }
  setGlyph(*_toggleButton, status.playing ? "pause" : "play_arrow",
           std::string(status.playing ? tr("Tạm dừng") : tr("Phát")));
  // Rounds to whole milliseconds, as _seekReleased does, so the time shown during a drag matches
  // the seek target: 12.3456 s becomes 12346000 µs.
  const auto shownPosition = voice::VideoTime{std::llround(position * 1000) * 1000};
  _time.set_text(videoTime(shownPosition) + " / " + videoTime(status.duration));
  _setting = true;
  // With an unknown length the range is 0 to 1, just to give the scale a span; it is made
  // insensitive below, so nobody can drag along it.
  _seek.set_range(0, duration > 0 ? duration : 1);
  _seek.set_value(position);
  _setting = false;
  _seek.set_sensitive(duration > 0);
  setGlyph(*_muteButton, status.muted ? "volume_off" : "volume_up",
           std::string(status.muted ? tr("Bật tiếng") : tr("Tắt tiếng")));
  setGlyph(*_fullButton, _o.inFullScreen ? "fullscreen_exit" : "fullscreen",
           std::string(_o.inFullScreen ? tr("Thoát toàn màn hình") : tr("Toàn màn hình")));
}

// Picks one row or two by width. _wide is updated in _arrange and not here, so several allocations
// may queue the same change before it is carried out.
void VideoPlayerView::on_size_allocate(Gtk::Allocation& allocation) {
  CompactTapTargets::on_size_allocate(allocation);
  const bool wide = allocation.get_width() >= kOneRowWidth;
  if (wide == _wide) return;
  // Not while the toolkit lays the view out: rearrange on the next turn of the loop.
  Glib::signal_idle().connect_once(sigc::track_obj([this, wide] { _arrange(wide); }, *this));
}

// Moves the one seek bar between the button row and its own row above. It must leave its old
// parent first, as a GTK widget can have only one; being a member of the view, it survives the
// removal. A change already carried out returns at once.
void VideoPlayerView::_arrange(bool wide) {
  if (wide == _wide) return;
  _wide = wide;
  if (Gtk::Container* parent = _seek.get_parent()) parent->remove(_seek);
  if (wide) {
    _buttons.pack_start(_seek, Gtk::PACK_EXPAND_WIDGET);
    _buttons.reorder_child(_seek, 2);
    _buttons.child_property_expand(_time) = false;
    _seekRow.hide();
  } else {
    _seekRow.pack_start(_seek, Gtk::PACK_EXPAND_WIDGET);
    // With the seek bar gone from this row, the time takes the free space between the buttons.
    _buttons.child_property_expand(_time) = true;
    _buttons.child_property_fill(_time) = true;
    _seekRow.show();
    _seek.show();
  }
  _seek.show();
}

// Does nothing when no action was given. The idle step carries a copy of the function, so it does
// not need the view to exist when it runs.
void VideoPlayerView::_runFullScreen() {
  // The action moves the video to or from the full-screen page, which ends this view: never from
  // inside the view's own event handling.
  if (_o.fullScreen) Glib::signal_idle().connect_once([go = _o.fullScreen] { go(); });
}

void VideoPlayerView::_show() {
  if (!*_alive) return;
  if (!_shown) _setShown(true);
  _later();
}

// The conditions are checked when the time is up, not when it starts, so a pause or a drag begun
// meanwhile keeps the bar. Nothing here tries again after that: the next play, the end of the seek
// or new activity calls this once more.
void VideoPlayerView::_later() {
  _hide.start(kHideAfter, [this] {
    if (_engine->status().value().playing && !_drag) _setShown(false);
  });
}

// _shown must be set before _cursor, which reads it to choose between the pointer and no cursor.
void VideoPlayerView::_setShown(bool shown) {
  _shown = shown;
  // The pointer already goes through a bar on its way out, to the view's own tap and motion.
  overlayIgnoresPointer(_layers, _shield, !shown);
  _cursor();
  _barFade.setShown(shown);
}

void VideoPlayerView::_cursor() {
  Glib::RefPtr<Gdk::Window> window = get_window();
  if (!window) return;
  window->set_cursor(Gdk::Cursor::create(get_display(), _shown ? "pointer" : "none"));
}

// The wanted state is read before the await. The coroutine lambda captures nothing and takes all
// it needs as parameters, because these are copied into its frame, while captures would die with
// the lambda at the end of this function.
void VideoPlayerView::_toggle() {
  const bool play = !_engine->status().value().playing;
  auto run = [](VideoPlayerView* self, std::shared_ptr<voice::VideoEngine> engine, bool play,
                std::shared_ptr<bool> alive) -> async::Task<void> {
    if (play) {
      co_await engine->play();
    } else {
      co_await engine->pause();
    }
    if (*alive) self->_show();
  };
  _tasks.add(run(this, _engine, play, _alive));
}

void VideoPlayerView::_mute() {
  _tasks.add(_engine->setMuted(!_engine->status().value().muted));
}

// Seeks relative to the engine's position and keeps the target inside the video: at 3 s, -5 gives
// 0; at 58 s of 60, +5 gives 60. With an unknown length there is no upper limit.
void VideoPlayerView::_nudge(double seconds) {
  const voice::VideoStatus& status = _engine->status().value();
  voice::VideoTime target = status.position + voice::VideoTime{std::llround(seconds * 1e6)};
  if (target.count() < 0) target = voice::VideoTime{0};
  if (status.duration.count() > 0 && target > status.duration) target = status.duration;
  auto run = [](VideoPlayerView* self, std::shared_ptr<voice::VideoEngine> engine, voice::VideoTime target,
                std::shared_ptr<bool> alive) -> async::Task<void> {
    co_await engine->seek(target);
    if (*alive) self->_show();
  };
  _tasks.add(run(this, _engine, target, _alive));
}

// A release without a drag seeks nowhere. _drag is cleared only after the seek, or the slider
// would jump back to the old position while waiting. _later is needed because the timer may have
// run out during the drag without hiding the bar.
void VideoPlayerView::_seekReleased() {
  if (!_drag) return;
  const auto target = voice::VideoTime{std::llround(*_drag * 1000) * 1000};
  auto run = [](VideoPlayerView* self, std::shared_ptr<voice::VideoEngine> engine, voice::VideoTime target,
                std::shared_ptr<bool> alive) -> async::Task<void> {
    co_await engine->seek(target);
    if (!*alive) co_return;
    self->_drag.reset();
    self->_bar(engine->status().value());
    self->_later();
  };
  _tasks.add(run(this, _engine, target, _alive));
}

// Returns whether the key was used; on false, on_key_press_event passes it to the base class. Held
// arrows keep stepping by 5 s, whereas repeats of space, M and F are refused so that holding one
// does not flip its state back and forth.
bool VideoPlayerView::key(guint keyval, bool repeat) {
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_space:
      if (repeat) return false;
      _toggle();
      return true;
    case GDK_KEY_Escape:
      if (!_o.inFullScreen) return false;
      _runFullScreen();
      return true;
    case GDK_KEY_Left:
      _nudge(-5);
      return true;
    case GDK_KEY_Right:
      _nudge(5);
      return true;
    case GDK_KEY_m:
      if (repeat) return false;
      _mute();
      _show();
      return true;
    case GDK_KEY_f:
      if (repeat) return false;
      _runFullScreen();
      return true;
    default:
      return false;
  }
}

bool VideoPlayerView::on_key_press_event(GdkEventKey* event) {
  // insert reports false for a key already in the set, which means it was pressed before with no
  // release seen since: a repeat.
  const bool repeat = !_held.insert(event->keyval).second;
  if (key(event->keyval, repeat)) return true;
  return CompactTapTargets::on_key_press_event(event);
}

bool VideoPlayerView::on_key_release_event(GdkEventKey* event) {
  _held.erase(event->keyval);
  return CompactTapTargets::on_key_release_event(event);
}

// Only a changed position on the screen counts as activity, so an event sent without real movement
// does not bring a hidden bar back.
bool VideoPlayerView::on_motion_notify_event(GdkEventMotion* event) {
  const std::pair<double, double> at{event->x_root, event->y_root};
  if (_lastMotion != at) _show();
  _lastMotion = at;
  return CompactTapTargets::on_motion_notify_event(event);
}

// Toggles on the release of the main button, and takes the focus so that the keys work from then
// on. After a failure the view leaves the tap alone, as there is nothing to play.
bool VideoPlayerView::on_button_release_event(GdkEventButton* event) {
  if (event->button != 1 || _failed) return CompactTapTargets::on_button_release_event(event);
  grab_focus();
  _toggle();
  return true;
}

}  // namespace plimo::video
