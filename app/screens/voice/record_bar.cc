/*
 * Builds the bar once, from the phase the session has for the chat when the constructor runs; the
 * phase is not read again later, so a new phase needs a new bar. A holding or locked take gets
 * live parts that redraw when the session's recording clock signals. A paused take or a held clip
 * gets RecordReview, which redraws from the player's signals and starts playback through
 * PreviewItems. Whether the player is on this row's clip is asked anew each time, because the
 * player can move to another item at any moment. The session, player and previews are held by
 * reference and must outlive the widgets.
 */
#include "app/screens/voice/record_bar.h"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/controls/glass_surface.h"
#include "app/controls/rounded_rect.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice/voice_guards.h"
#include "app/screens/voice/voice_text_style.h"
#include "app/voice/recorder.h"
#include "toolkit/control_key.h"

namespace plimo::voice_views {

namespace {

// 870 s, which clockText() writes as 14:30. RecordClock compares with >=, so the colour turns in
// the same update that first shows 14:30.
constexpr int64_t kLateMs = 870000;

// A flat button with an icon and a word.
Gtk::Button& textAction(const char* icon, const std::string& text, Argb colour, const std::string& key,
                        std::function<void()> action) {
  // Managed, so the container that the caller packs the button into owns it. The returned
  // reference is good only as long as that container keeps the button.
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* glyph = Gtk::make_managed<Gtk::Label>();
  setIcon(*glyph, icon, colour, 18);
  face->pack_start(*glyph, Gtk::PACK_SHRINK);
  face->pack_start(*chat::plainLabel(text, colour, 13.5, true), Gtk::PACK_SHRINK);
  button->add(*face);
  // The face holds an icon label before the word, so the name is set by hand to the word alone.
  button->get_accessible()->set_name(text);
  button->set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*button, key);
  button->signal_clicked().connect([action = std::move(action)] {
    // Calling an empty std::function throws, so an action the caller left unset makes the press do
    // nothing.
    if (action) action();
  });
  return *button;
}

// The round filled button (the send button, the review's play button).
class RoundButton : public Gtk::Button {
 public:
  RoundButton(int size, Argb fill) : _fill(fill) {
    set_relief(Gtk::RELIEF_NONE);
    set_size_request(size, size);
    set_app_paintable(true);
    set_valign(Gtk::ALIGN_CENTER);
    set_halign(Gtk::ALIGN_CENTER);
  }

 protected:
  // Does not call the base on_draw, so the theme paints no background of its own. The child has to
  // be drawn by hand here, or the icon would be missing. Half the shorter side is the radius,
  // which keeps a circle even when the allocation is not square.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    chat::setSource(cr, _fill);
    cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
    cr->fill();
    if (Gtk::Widget* child = get_child()) propagate_draw(*child, cr);
    return true;
  }

 private:
  Argb _fill;
};

// The hold strip's microphone: a 58 px accent disc inside a 72 px halo of the accent at 22 %.
class HaloMic : public Gtk::Box {
 public:
  HaloMic() {
    set_app_paintable(true);
    set_size_request(72, 72);
    set_halign(Gtk::ALIGN_CENTER);
    auto* glyph = Gtk::make_managed<Gtk::Label>();
    setIcon(*glyph, "mic", PlimoPalette::current().onTealFill, 28);
    glyph->set_halign(Gtk::ALIGN_CENTER);
    glyph->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*glyph, Gtk::PACK_EXPAND_WIDGET);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const PlimoPalette& palette = PlimoPalette::current();
    const double w = get_allocated_width(), h = get_allocated_height();
    chat::setSource(cr, chat::withAlpha(palette.teal, 0.22));
    // The radii are fixed at half of 72 and half of 58, so a larger allocation centres the discs
    // but does not grow them. The halo goes first, because the opaque disc has to cover its
    // middle.
    cr->arc(w / 2, h / 2, 36, 0, 2 * M_PI);
    cr->fill();
    chat::setSource(cr, palette.tealFill);
    cr->arc(w / 2, h / 2, 29, 0, 2 * M_PI);
    cr->fill();
    // The base draws the glyph, so it comes last; called earlier, the discs would paint over the
    // icon.
    return Gtk::Box::on_draw(cr);
  }
};

}  // namespace

// Cuts to whole seconds and does not round: 59999 ms gives 0:59 and 65000 ms gives 1:05. Negative
// input counts as 0. The casts match %lld on platforms where int64_t is a plain long.
std::string clockText(int64_t ms) {
  const int64_t seconds = std::max<int64_t>(0, ms) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// The session is borrowed and may be null; on_map() picks the source of the beat by that.
BlinkDot::BlinkDot(voice::VoiceSession* session) : _session(session) {
  set_size_request(10, 10);
  set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*this, "record-dot");
}

// The timer's lambda captures this, which sigc++ does not track, so a beat left connected would
// call into a destroyed dot.
BlinkDot::~BlinkDot() { _beat.disconnect(); }

// A triangle wave: phase runs from 0 to 2 over 1400 ms and swing folds it back to 0..1. At 350 ms
// phase and swing are 0.5 and the opacity is 0.625; at 1050 ms phase is 1.5, swing 0.5 again and
// the opacity the same. It depends on the time alone, so several dots blink together and a dot
// shown late joins in step.
double BlinkDot::opacityAt(int64_t monotonicUs) {
  const double phase = std::fmod(static_cast<double>(monotonicUs) / 1000.0, 1400.0) / 700.0;
  const double swing = phase <= 1 ? phase : 2 - phase;
  return 1 - 0.75 * swing;
}

void BlinkDot::on_map() {
  Gtk::DrawingArea::on_map();
  // Drops any earlier beat first, so that a repeated map cannot leave two of them running.
  _beat.disconnect();
  // Not the frame clock: a tick callback keeps it running at the display's rate (60 frames a second)
  // for a 10 px dot. Twenty steps a second fade it as smoothly to the eye.
  if (_session != nullptr) {
    _beat = _session->recordingClock().signalChanged().connect(sigc::mem_fun(*this, &BlinkDot::_step));
  } else {
    _beat = Glib::signal_timeout().connect(
        [this] {
          _step();
          return true;
        },
        50);
  }
  // Steps at once, since the opacity kept from before the dot was hidden is out of date.
  _step();
}

void BlinkDot::on_unmap() {
  _beat.disconnect();
  Gtk::DrawingArea::on_unmap();
}

// Skips changes too small to see. A 50 ms step moves the opacity by about 0.054 (0.75 * 50 / 700),
// well over the limit, so what is skipped is mostly steps close together or on both sides of a
// turning point.
void BlinkDot::_step() {
  const double opacity = opacityAt(g_get_monotonic_time());
  if (std::abs(opacity - _opacity) < 0.02) return;
  _opacity = opacity;
  queue_draw();
}

bool BlinkDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  chat::setSource(cr, withOpacity(PlimoPalette::current().danger, _opacity));
  cr->arc(w / 2, h / 2, 5, 0, 2 * M_PI);
  cr->fill();
  return true;
}

RecordClock::RecordClock(voice::VoiceSession& session) : _session(session) {
  toolkit::setControlKey(*this, "record-clock");
  _link = session.recordingClock().signalChanged().connect(sigc::mem_fun(*this, &RecordClock::_show));
  // Fills the label now, so it is not blank until the first tick.
  _show();
}

RecordClock::~RecordClock() { _link.disconnect(); }

// Takes the larger of the session's elapsed time and the clock's last value, so the text falls
// behind neither.
void RecordClock::_show() {
  const int64_t ms = std::max(_session.elapsedMs(), _session.recordingClock().value());
  const std::string text = clockText(ms);
  const bool late = ms >= kLateMs;
  // The clock ticks many times a second but the text changes once a second, so most ticks stop
  // here without setting or styling the label again.
  if (text == _shown && late == _late && !get_text().empty()) return;
  _shown = text;
  _late = late;
  set_text(text);
  const PlimoPalette& palette = PlimoPalette::current();
  styleText(*this, late ? palette.danger : palette.text, 15, true, true);
}

LiveWave::LiveWave(voice::VoiceSession& session) : _session(session) {
  toolkit::setControlKey(*this, "record-wave");
  setColour(PlimoPalette::current().danger);
  // Its own window: the frequent repaints stay inside it.
  set_has_window(true);
  _link = session.recordingClock().signalChanged().connect(sigc::mem_fun(*this, &LiveWave::_levels));
  _levels();
}

LiveWave::~LiveWave() { _link.disconnect(); }

// Without a recorder the painter is given an empty list, so the levels of a finished take are not
// kept.
void LiveWave::_levels() {
  voice::VoiceRecorder* recorder = _session.recorder();
  setLevels(recorder != nullptr ? recorder->levels() : std::vector<double>{});
}

// Makes the item on the first request and returns the same one afterwards. The reference points
// into a std::map, so adding further clips does not move it. The key is the path's text, so a path
// must be spelt the same way each time to find its item.
const voice::Playable& PreviewItems::of(const std::string& path) {
  auto found = _items.find(path);
  if (found == _items.end()) found = _items.emplace(path, voice::Playable::preview(voice::PlaySource{.url = path})).first;
  return found->second;
}

// Looks up without adding, so asking about a clip that was never opened answers false and leaves
// the map as it was.
bool PreviewItems::ours(const voice::Playable* item, const std::string& path) const {
  auto found = _items.find(path);
  return found != _items.end() && found->second.same(item);
}

RecordReview::RecordReview(voice::VoiceSession& session, int64_t chat, voice::VoicePlayer& player,
                           PreviewItems& previews, bool boxed)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10),
      _session(session),
      _chat(chat),
      _player(player),
      _previews(previews),
      _boxed(boxed) {
  const PlimoPalette& palette = PlimoPalette::current();
  set_app_paintable(true);
  toolkit::setControlKey(*this, "record-review");
  auto* play = Gtk::make_managed<RoundButton>(34, palette.tealFill);
  // The icon is a member because _show() swaps it between play and pause, and reaches this button
  // as the icon's parent.
  play->add(_playIcon);
  toolkit::setControlKey(*play, "record-play");
  play->signal_clicked().connect(sigc::mem_fun(*this, &RecordReview::_toggle));
  pack_start(*play, Gtk::PACK_SHRINK);
  _wave.set_size_request(-1, 28);
  // The event box only takes input; with no visible window of its own, the row's background shows
  // behind the wave.
  _seekArea.set_visible_window(false);
  _seekArea.add(_wave);
  _seekArea.set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_seekArea, "record-review-wave");
  _seekArea.add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  // Turns a pointer x into a share of the width: x 150 in a 200 px area is 0.75. A width of 0
  // gives 0. A drag can leave the area and give less than 0 or more than 1, which _seek() clamps.
  auto seekTo = [this](double x) {
    const int w = _seekArea.get_allocated_width();
    _tasks.add(_seek(w > 0 ? x / w : 0));
  };
  _seekArea.signal_button_release_event().connect([seekTo](GdkEventButton* e) {
    if (e->button == 1) seekTo(e->x);
    // Only the first button is consumed; releases of the others go on to the widgets around.
    return e->button == 1;
  });
  _seekArea.signal_motion_notify_event().connect([seekTo](GdkEventMotion* e) {
    seekTo(e->x);
    return true;
  });
  pack_start(_seekArea, Gtk::PACK_EXPAND_WIDGET);
  _time.set_xalign(1);
  toolkit::setControlKey(_time, "record-time");
  pack_start(_time, Gtk::PACK_SHRINK);
  if (boxed) {
    set_margin_start(4);
    set_margin_end(4);
  }
  // All four signals lead to the same _show(), which works everything out afresh, so their order
  // does not matter.
  _links.push_back(player.signalChanged().connect(sigc::mem_fun(*this, &RecordReview::_show)));
  _links.push_back(player.playing().signalChanged().connect(sigc::mem_fun(*this, &RecordReview::_show)));
  _links.push_back(player.position().signalChanged().connect(sigc::mem_fun(*this, &RecordReview::_show)));
  _links.push_back(player.duration().signalChanged().connect(sigc::mem_fun(*this, &RecordReview::_show)));
  _show();
}

RecordReview::~RecordReview() {
  // Comes first, so nothing the player reports from here on reaches a row that is being destroyed.
  for (auto& link : _links) link.disconnect();
  // The row's preview ends with the row, unless something else plays by then.
  if (_path && _ours()) {
    // The idle call runs after the row is gone, so it takes the player's pointer and a copy of the
    // item instead of this. The player has to outlive that turn of the main loop.
    voice::VoicePlayer* player = &_player;
    const voice::Playable item = _previews.of(*_path);
    Glib::signal_idle().connect_once([player, item] {
      if (item.same(player->current())) async::spawn(player->stop(), "record review");
    });
  }
}

// Empty while the session has any phase for this chat, even paused, because a take still in
// progress is not yet a held clip. Returns a copy, so callers do not depend on how long the
// session keeps its own.
std::optional<voice::RecordedClip> RecordReview::_clip() const {
  if (_session.chat() == _chat && _session.phase()) return std::nullopt;
  const voice::RecordedClip* held = _session.held(_chat);
  if (held == nullptr) return std::nullopt;
  return *held;
}

// Tells whether the player's current item is this row's clip. The held clip's path is preferred;
// with none held, the path the row last opened stands in, so a preview that is playing is still
// recognised.
bool RecordReview::_ours() const {
  const std::optional<voice::RecordedClip> clip = _clip();
  const std::string path = clip ? clip->path.string() : _path.value_or("");
  return !path.empty() && _previews.ours(_player.current(), path);
}

// Redraws the whole row from the session and the player, and keeps no state of its own. It runs on
// each position report, so the costly part, measuring the time label, is skipped when the text is
// unchanged.
void RecordReview::_show() {
  const PlimoPalette& palette = PlimoPalette::current();
  const std::optional<voice::RecordedClip> clip = _clip();
  const bool ours = _ours();
  const bool playing = ours && _player.playing().value();
  setIcon(_playIcon, playing ? "pause" : "play_arrow", palette.onTealFill, 20);
  const std::string name(tr(playing ? "Tạm dừng nghe" : "Nghe lại"));
  if (Gtk::Widget* button = _playIcon.get_parent()) {
    button->set_tooltip_text(name);
    button->get_accessible()->set_name(name);
  }
  const bool pausedTake = _session.chat() == _chat && _session.phase() == voice::RecPhase::paused;
  std::vector<int> levels = clip ? clip->waveform : std::vector<int>{};
  // A paused take has no clip yet, so its waveform comes from the recorder's levels and, below,
  // its length from the recording clock.
  if (pausedTake && _session.recorder() != nullptr) levels = voice::waveformOf(_session.recorder()->levels());
  const int64_t own = clip ? clip->durationMs : pausedTake ? _session.recordingClock().value() : 0;
  // The player counts in microseconds and the clips in milliseconds. Until the player knows a
  // duration, the row's own length is used. With position 30000000 and duration 60000000 the
  // fraction is 0.5 and the text 0:30 / 1:00.
  const int64_t length = ours && _player.duration().value() >= 1 ? _player.duration().value() / 1000 : own;
  const int64_t position = ours ? _player.position().value() / 1000 : 0;
  const double fraction = ours && length > 0 ? std::clamp(static_cast<double>(position) / length, 0.0, 1.0) : 0;
  _wave.set(levels, palette.teal, palette.muted);
  _wave.setProgress(fraction);
  const std::string text = ours ? clockText(position) + " / " + clockText(length) : clockText(length);
  if (_time.get_text() != text) {
    _time.set_text(text);
    styleText(_time, palette.muted, 13, false, true);
    // As wide as the widest form, so the row does not jump while the position moves.
    const std::string widest = clockText(length) + " / " + clockText(length);
    Glib::RefPtr<Pango::Layout> layout = _time.create_pango_layout(widest);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    _time.set_size_request(w + 2, -1);
  }
}

// Pauses or resumes only when the player is on this row's clip. Anything else, including another
// item playing, goes through _open(), which starts this clip.
void RecordReview::_toggle() {
  if (_ours()) {
    _tasks.add(_player.playing().value() ? _player.pause() : _player.resume());
    return;
  }
  // The lambda captures nothing and takes the row as a parameter. Parameters are copied into the
  // coroutine's frame, while captures would die with the temporary lambda at the first suspension.
  // It also turns the Task<bool> into the Task<void> added here.
  _tasks.add([](RecordReview* self) -> async::Task<void> { co_await self->_open(); }(this));
}

// Settles the take into a held clip and plays it. Answers false when there is no clip or when
// another opening is under way, and true once the clip is the player's item.
async::Task<bool> RecordReview::_open() {
  // Presses while the clip opens share that one opening.
  if (_opening) co_return false;
  _opening = true;
  std::optional<voice::RecordedClip> clip;
  try {
    // Listening back ends a paused take: it becomes the chat's held clip.
    clip = co_await _session.settle(_chat);
  } catch (...) {
    // Cleared on each way out, failures included; left set, it would make every later press return
    // at once.
    _opening = false;
    throw;
  }
  if (!clip) {
    _opening = false;
    co_return false;
  }
  // Kept so that the destructor knows which preview to stop and _ours() has a path when no clip is
  // held.
  _path = clip->path.string();
  const voice::Playable item = _previews.of(*_path);
  try {
    // An item that is already current is left alone, so opening it again does not restart it.
    if (!item.same(_player.current())) co_await _player.play(item);
  } catch (...) {
    _opening = false;
    throw;
  }
  _opening = false;
  _show();
  co_return true;
}

// Opens the clip first when the player is on something else. Positions that arrive during the
// opening, before the clip is current, are dropped, because _open() then answers false.
async::Task<void> RecordReview::_seek(double fraction) {
  if (!_ours() && !co_await _open()) co_return;
  // Asked again because the player may have moved to another item while _open() was suspended;
  // seeking then would move that item instead.
  if (!_ours()) co_return;
  const std::optional<voice::RecordedClip> clip = _clip();
  // Works in microseconds, so the clip's milliseconds are multiplied by 1000. A quarter of a 60000
  // ms clip seeks to 15000000. With no known length the target is 0.
  const int64_t lengthUs = _player.duration().value() >= 1 ? _player.duration().value()
                                                          : (clip ? clip->durationMs * 1000 : 0);
  co_await _player.seek(static_cast<int64_t>(std::llround(lengthUs * std::clamp(fraction, 0.0, 1.0))));
}

bool RecordReview::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (_boxed) {
    // The radius is half the height up to 21, so the 42 px row of a narrow bar gets fully round
    // ends.
    const double w = get_allocated_width(), h = get_allocated_height(), r = std::min(h / 2, 21.0);
    addRoundedRect(cr, 0, 0, w, h, r);
    chat::setSource(cr, PlimoPalette::current().panelHigh);
    cr->fill();
  }
  return Gtk::Box::on_draw(cr);
}

RecordBar::RecordBar(voice::VoiceSession& session, int64_t chat, bool wide, RecordActions actions,
                     voice::VoicePlayer& player, PreviewItems& previews)
    : Gtk::Box(wide ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, 8), _wide(wide) {
  const PlimoPalette& palette = PlimoPalette::current();
  toolkit::setControlKey(*this, "record-bar");
  set_margin_start(12);
  set_margin_end(12);
  set_margin_top(8);
  set_margin_bottom(8);
  // The session may be busy with another chat. The phase then stays empty and this bar shows the
  // chat's held clip.
  if (session.chat() == chat) _phase = session.phase();

  Gtk::Widget* content = nullptr;
  if (_phase == voice::RecPhase::holding || _phase == voice::RecPhase::locked) {
    auto* live = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    toolkit::setControlKey(*live, "record-live");
    live->set_size_request(-1, 32);
    live->pack_start(*Gtk::make_managed<BlinkDot>(&session), Gtk::PACK_SHRINK);
    live->pack_start(*Gtk::make_managed<RecordClock>(session), Gtk::PACK_SHRINK);
    auto* wave = Gtk::make_managed<LiveWave>(session);
    wave->set_size_request(-1, 24);
    wave->set_valign(Gtk::ALIGN_CENTER);
    live->pack_start(*wave, Gtk::PACK_EXPAND_WIDGET);
    if (_phase == voice::RecPhase::holding) {
      live->pack_start(*chat::plainLabel("‹ " + std::string(tr("Vuốt để huỷ")), palette.muted, 13.5), Gtk::PACK_SHRINK);
    }
    content = live;
  } else {
    // Serves both a paused take and a held clip. Only the narrow bar asks for a box, since the
    // wide one puts the row inside its own panel.
    auto* review = Gtk::make_managed<RecordReview>(session, chat, player, previews, !wide);
    review->set_size_request(-1, wide ? 32 : 42);
    content = review;
  }
  // Holding shows the strip alone: the hand decides what happens. The large microphone stands where
  // the send button goes, under the lock the hand slides up to.
  if (_phase == voice::RecPhase::holding) {
    // A narrow bar was constructed vertical, but the strip and the microphone stand side by side.
    set_orientation(Gtk::ORIENTATION_HORIZONTAL);
    toolkit::setControlKey(*content, "record-hold");
    content->set_size_request(-1, 46);
    content->set_valign(Gtk::ALIGN_END);
    // The strip is 46 px high and sits at the bottom beside the 72 px microphone; 13 is half the
    // difference, which puts both on the same centre line.
    content->set_margin_bottom(13);
    pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    auto* lock = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 4, palette.panelHigh,
                                                     message_list::Corners{20, 20, 20, 20});
    toolkit::setControlKey(*lock, "record-hold-lock");
    lock->set_size_request(40, 76);
    lock->set_halign(Gtk::ALIGN_CENTER);
    for (const char* icon : {"lock", "keyboard_arrow_up"}) {
      auto* glyph = Gtk::make_managed<Gtk::Label>();
      setIcon(*glyph, icon, palette.muted, 20);
      // Compares the text, not the pointers. Only the first glyph needs the gap from the top of
      // the pill.
      glyph->set_margin_top(std::string(icon) == "lock" ? 12 : 0);
      lock->pack_start(*glyph, Gtk::PACK_SHRINK);
    }
    column->pack_start(*lock, Gtk::PACK_SHRINK);
    auto* mic = Gtk::make_managed<HaloMic>();
    toolkit::setControlKey(*mic, "record-hold-mic");
    column->pack_start(*mic, Gtk::PACK_SHRINK);
    pack_start(*column, Gtk::PACK_SHRINK);
    show_all();
    return;
  }
  Gtk::Button& cancel = textAction("delete", std::string(tr("Huỷ")), palette.danger, "record-cancel", actions.onCancel);
  // Stays null for a held clip, which can be cancelled or sent but not paused or resumed.
  Gtk::Button* second = nullptr;
  if (_phase == voice::RecPhase::locked) {
    second = &textAction("pause", std::string(tr("Tạm dừng")), palette.muted, "record-pause", actions.onPause);
  } else if (_phase == voice::RecPhase::paused) {
    second = &textAction("mic", std::string(tr("Ghi tiếp")), palette.teal, "record-resume", actions.onResume);
  }
  auto* send = Gtk::make_managed<RoundButton>(46, palette.tealFill);
  auto* arrow = Gtk::make_managed<Gtk::Label>();
  setIcon(*arrow, "send", palette.onTealFill, 22);
  send->add(*arrow);
  send->set_tooltip_text(std::string(tr("Gửi")));
  send->get_accessible()->set_name(std::string(tr("Gửi")));
  toolkit::setControlKey(*send, "record-send");
  // Copies the one action it needs, because the constructor's parameter is gone by the time the
  // button is pressed.
  send->signal_clicked().connect([onSend = actions.onSend] {
    if (onSend) onSend();
  });
  if (wide) {
    auto* panel = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 8, palette.panelHigh,
                                                      message_list::Corners{22, 22, 22, 22});
    content->set_margin_start(14);
    panel->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
    panel->pack_start(cancel, Gtk::PACK_SHRINK);
    if (second != nullptr) panel->pack_start(*second, Gtk::PACK_SHRINK);
    pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*send, Gtk::PACK_SHRINK);
  } else {
    pack_start(*content, Gtk::PACK_SHRINK);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->pack_start(cancel, Gtk::PACK_SHRINK);
    // A centre widget stays in the middle of the row even though cancel and send differ in width.
    if (second != nullptr) row->set_center_widget(*second);
    row->pack_end(*send, Gtk::PACK_SHRINK);
    pack_start(*row, Gtk::PACK_SHRINK);
  }
  show_all();
}

}  // namespace plimo::voice_views
