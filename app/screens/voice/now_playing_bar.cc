/*
 * Shows what the voice player has loaded as a slim row (play or pause, title, rate, stop) over a
 * thin progress line. The bar keeps no playing state of its own: a button press calls the player,
 * and the player's signals bring the outcome back through a fresh read of it. Two switches go down
 * to the progress line, whether the clip is speech and whether motion is enabled here; the first
 * sets how position reports are throttled, the second whether they are listened to. Title, colours
 * and icons are worked out again on each update, not patched.
 */
#include "app/screens/voice/now_playing_bar.h"

#include <glibmm/main.h>

#include <algorithm>

#include "app/controls/glass_surface.h"
#include "app/controls/text_scale.h"
#include "app/state/app_environment.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice/voice_guards.h"
#include "app/screens/voice/voice_text_style.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/playback_texts.h"
#include "toolkit/control_key.h"

namespace plimo::voice_views {

namespace {

// Previews count as nothing playing here. A false result also guarantees a non-null pointer, which
// the callers rely on before they dereference it.
bool hiddenFor(const voice::Playable* current) {
  return current == nullptr || current->kind == voice::PlayableKind::preview;
}

}  // namespace

PlaybackProgress::PlaybackProgress(voice::VoicePlayer& player, async::Clock& clock)
    : _player(player), _timer(clock), _done(fraction()) {
  set_size_request(-1, 2);
  toolkit::setControlKey(*this, "now-playing-progress");
}

PlaybackProgress::~PlaybackProgress() { _detach(); }

// Both values are cut to whole thousands before dividing, so the result moves in steps: a duration
// of 10500 and a position of 3999 give 3/10 = 0.3. Equal steps give exactly equal doubles, which
// is why other methods may compare with ==. A duration under 1000 returns 0 and so avoids dividing
// by zero; the clamp catches a position past the end.
double PlaybackProgress::fraction() const {
  const int64_t total = _player.duration().value() / 1000;
  if (total < 1) return 0;
  return std::clamp(static_cast<double>(_player.position().value() / 1000) / static_cast<double>(total), 0.0, 1.0);
}

void PlaybackProgress::setSpeech(bool speech) {
  if (speech == _speech) return;
  _speech = speech;
  // Also drops an update still waiting under the former mode's timing.
  _refresh();
}

void PlaybackProgress::setSwitch(bool on) {
  if (on == _on) return;
  _on = on;
  if (on) {
    _attachIfOn();
  } else {
    _detach();
  }
}

void PlaybackProgress::on_map() {
  // The base class goes first, because the attach below tests get_mapped().
  Gtk::DrawingArea::on_map();
  _attachIfOn();
}

void PlaybackProgress::on_unmap() {
  _detach();
  Gtk::DrawingArea::on_unmap();
}

// Listening needs both the switch and a mapped widget, and either may come last, so both paths
// call this. The attached() test keeps a repeated call from connecting twice, and the closing
// refresh catches up with what was missed while detached.
void PlaybackProgress::_attachIfOn() {
  if (!_on || !get_mapped() || attached()) return;
  _links.push_back(_player.duration().signalChanged().connect(sigc::mem_fun(*this, &PlaybackProgress::_refresh)));
  _links.push_back(_player.position().signalChanged().connect(sigc::mem_fun(*this, &PlaybackProgress::_position)));
  _refresh();
}

// Pending updates go along with the links, since their callbacks hold this object. The last drawn
// fraction stays, so a line switched off stands still instead of emptying.
void PlaybackProgress::_detach() {
  _timer.stop();
  _deferred.disconnect();
  for (auto& link : _links) link.disconnect();
  _links.clear();
}

void PlaybackProgress::_refresh() {
  // This refresh reads the newest position, so waiting ones have nothing left to add.
  _timer.stop();
  _deferred.disconnect();
  const double now = fraction();
  if (now == _done) return;
  _done = now;
  queue_draw();
}

void PlaybackProgress::_position() {
  if (fraction() == _done) return;
  if (!_speech) {
    // One refresh per frame however often the player reports: repeated reports coalesce.
    if (!_deferred.connected()) {
      // High idle plus 20 is the priority GDK gives its redraws, so the update isn't held back
      // behind ordinary idle work.
      _deferred = Glib::signal_idle().connect(
          [this] {
            _refresh();
            return false;
          },
          Glib::PRIORITY_HIGH_IDLE + 20);
    }
    return;
  }
  // Speech waits a second before it refreshes. A running timer is left alone: restarting it at
  // each report would keep pushing the refresh back.
  if (!_timer.running()) _timer.start(async::Millis(1000), [this] { _refresh(); });
}

bool PlaybackProgress::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  ++_paints;
  // Paints the stored fraction, not a fresh one, so the picture matches what _refresh last
  // compared: 300 px at 0.3 fills 90 px.
  const double width = get_allocated_width() * _done;
  if (width <= 0) return true;
  chat::setSource(cr, PlimoPalette::current().teal);
  cr->rectangle(0, 0, width, get_allocated_height());
  cr->fill();
  return true;
}

NowPlayingBar::NowPlayingBar(AppState& state, bool glass, OnOpen onOpen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _player(state.playback().voicePlayer()),
      _glass(glass),
      _onOpen(std::move(onOpen)),
      _progress(_player, state.environment().clock()) {
  const PlimoPalette& palette = PlimoPalette::current();
  toolkit::setControlKey(*this, "now-playing");
  set_app_paintable(true);
  _row.set_size_request(-1, 38);
  _row.set_margin_start(8);
  _row.set_margin_end(8);
  pack_start(_row, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_progress, Gtk::PACK_SHRINK);

  _play.set_relief(Gtk::RELIEF_NONE);
  _play.add(_playIcon);
  toolkit::setControlKey(_play, "now-playing-toggle");
  _play.signal_clicked().connect(sigc::mem_fun(*this, &NowPlayingBar::_toggle));
  _row.pack_start(_play, Gtk::PACK_SHRINK);

  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.set_xalign(0);
  // Without a visible window the event box takes clicks yet paints no background over the one
  // drawn by the bar.
  _titleArea.set_visible_window(false);
  _titleArea.add(_title);
  toolkit::setControlKey(_titleArea, "now-playing-title");
  _titleArea.signal_button_release_event().connect([this](GdkEventButton* e) {
    if (e->button != 1 || _player.current() == nullptr) return false;
    if (_onOpen) _onOpen(*_player.current());
    return true;
  });
  _row.pack_start(_titleArea, Gtk::PACK_EXPAND_WIDGET);

  _rate.set_relief(Gtk::RELIEF_NONE);
  _rate.get_style_context()->add_class("voice-chip");
  _rate.set_tooltip_text(std::string(tr("Tốc độ phát")));
  _rate.add(_rateText);
  toolkit::setControlKey(_rate, "now-playing-rate");
  _rate.signal_clicked().connect([this] { _player.cycleRate(); });
  _row.pack_start(_rate, Gtk::PACK_SHRINK);

  _close.set_relief(Gtk::RELIEF_NONE);
  auto* cross = Gtk::make_managed<Gtk::Label>();
  setIcon(*cross, "close", palette.muted, 18);
  _close.add(*cross);
  _close.set_tooltip_text(std::string(tr("Dừng phát")));
  _close.get_accessible()->set_name(std::string(tr("Dừng phát")));
  toolkit::setControlKey(_close, "now-playing-close");
  _close.signal_clicked().connect([this] { _tasks.add(_player.stop()); });
  _row.pack_start(_close, Gtk::PACK_SHRINK);

  _row.show_all();
  _progress.show();
  // From here a parent's show_all() passes the bar by, so _changed alone decides whether it shows.
  // The children had to be shown explicitly before this.
  set_no_show_all(true);
  _links.push_back(_player.signalChanged().connect(sigc::mem_fun(*this, &NowPlayingBar::_changed)));
  _links.push_back(_player.playing().signalChanged().connect(sigc::mem_fun(*this, &NowPlayingBar::_changed)));
  _links.push_back(_player.shownRate().signalChanged().connect(sigc::mem_fun(*this, &NowPlayingBar::_changed)));
  _links.push_back(_player.segment().signalChanged().connect([this] {
    // The title is laid out again at most once per frame, however fast the segments change.
    if (_titleIdle.connected()) return;
    _titleIdle = Glib::signal_idle().connect([this] {
      _showTitle();
      return false;
    });
  }));
  _changed();
}

NowPlayingBar::~NowPlayingBar() {
  _titleIdle.disconnect();
  _motionLink.disconnect();
  for (auto& link : _links) link.disconnect();
}

// While hidden, the widgets keep their old contents; the next visible clip rewrites them all, so
// nothing stale appears.
void NowPlayingBar::_changed() {
  const voice::Playable* current = _player.current();
  set_visible(!hiddenFor(current));
  if (hiddenFor(current)) return;
  const bool playing = _player.playing().value();
  const std::string name(tr(playing ? "Tạm dừng" : "Phát"));
  setIcon(_playIcon, playing ? "pause" : "play_arrow", PlimoPalette::current().text, 22);
  _play.set_tooltip_text(name);
  _play.get_accessible()->set_name(name);
  _rateText.set_text(voice::rateLabel(_player.shownRate().value()));
  styleText(_rateText, PlimoPalette::current().teal, 11, true);
  _rate.get_accessible()->set_name(std::string(tr("Tốc độ phát")) + " " + _rateText.get_text());
  _progress.setSpeech(current->kind == voice::PlayableKind::speech);
  _showTitle();
}

void NowPlayingBar::_showTitle() {
  const voice::Playable* current = _player.current();
  // Tested again because the idle call may run after the clip it was queued for has gone.
  if (hiddenFor(current)) return;
  const std::string sender = current->chatMessage ? _state.playback().voiceSender(*current->chatMessage) : "";
  const std::string voiceName = current->voice.empty() ? "" : _state.playback().voiceName(current->voice);
  const voice::NowPlayingTitle line = voice::nowPlayingTitle(*current, sender, _player.segment().value(), voiceName);
  const PlimoPalette& palette = PlimoPalette::current();
  std::string text = line.title;
  // Pango attribute ranges count bytes, as size() does: a title "Hà" ends at 3, not 2, and the
  // muted colour starts there.
  const guint titleEnd = static_cast<guint>(text.size());
  if (!line.time.empty()) text += " · " + line.time;
  _title.set_text(text);
  PangoAttrList* list = pango_attr_list_new();
  chat::addColour(list, palette.text, 0, titleEnd);
  chat::addColour(list, palette.muted, titleEnd);
  chat::addAttribute(list, pango_attr_weight_new(PANGO_WEIGHT_MEDIUM), 0, titleEnd);
  chat::addAttribute(list, textSizeAttribute(13));
  gtk_label_set_attributes(_title.gobj(), list);
  // The label holds its own reference to the list, so this one has to be released.
  pango_attr_list_unref(list);
  _titleArea.get_accessible()->set_name(text);
}

void NowPlayingBar::_toggle() {
  if (_player.playing().value()) {
    _tasks.add(_player.pause());
    return;
  }
  // Only resuming is guarded; pausing goes through at once above.
  if (refusedWhileRecording(*this, _player)) return;
  _tasks.add(_player.resume());
}

void NowPlayingBar::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::Box::on_hierarchy_changed(previous);
  // The motion source depends on where the bar sits in the widget tree, so each move drops the old
  // link and looks again. The switch is worked out afterwards even if no source was found.
  _motionLink.disconnect();
  if (PlaybackMotion* motion = PlaybackMotion::nearest(*this)) {
    _motionLink = motion->signalChanged().connect(sigc::mem_fun(*this, &NowPlayingBar::_motion));
  }
  _motion();
}

void NowPlayingBar::_motion() { _progress.setSwitch(PlaybackMotion::enabledFor(*this, _player)); }

bool NowPlayingBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PlimoPalette& palette = PlimoPalette::current();
  const int w = get_allocated_width(), h = get_allocated_height();
  // Glass stands on the frosted chat header; GTK 3 has no backdrop blur, so it is the translucent fill.
  chat::setSource(cr, _glass && !glassPlain(*this) ? chat::withAlpha(palette.panel, 0.85) : palette.panel);
  cr->paint();
  chat::setSource(cr, palette.line);
  cr->rectangle(0, h - 1, w, 1);
  cr->fill();
  // The children are drawn last; painting the background after them would cover the row and the
  // progress line.
  return Gtk::Box::on_draw(cr);
}

}  // namespace plimo::voice_views
