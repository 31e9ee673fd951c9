/*
 * Draws and drives the read-aloud button, and decides when it exists at all. The look is never set
 * by a press: speakerLook() works it out from the playback state and the shared voice player, and
 * the button keeps the last result only to skip needless updates. A press asks the player or the
 * playback state to act, and their change signals lead back to _rebuild(), which sets the label,
 * icon, spinner, ring and bars. Position reports take a slower path through a timer to the ring.
 * The slot and the hover row create and delete whole buttons, so a reading must not depend on a
 * button staying alive.
 */
#include "app/screens/voice/speaker_button.h"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice/voice_guards.h"
#include "app/screens/voice/voice_text_style.h"
#include "toolkit/drop_children.h"
#include "app/state/app_environment.h"
#include "app/state/voice/voice_state.h"
#include "toolkit/control_key.h"
#include "toolkit/pass_through.h"

namespace plimo::voice_views {

namespace {

// Ends up in the icon's control key, such as "speaker-paused". The return after the switch answers
// for a value outside the enum.
const char* lookName(SpeakerLook look) {
  switch (look) {
    case SpeakerLook::idle:
      return "idle";
    case SpeakerLook::waiting:
      return "waiting";
    case SpeakerLook::reading:
      return "reading";
    case SpeakerLook::paused:
      return "paused";
    case SpeakerLook::failed:
      return "failed";
  }
  return "idle";
}

// The source text that _rebuild() passes through tr() for the tooltip and the accessible name. It
// tells what a press will do, except for waiting, where tap() does nothing and the text tells the
// state instead.
const char* lookLabel(SpeakerLook look) {
  switch (look) {
    case SpeakerLook::idle:
      return "Đọc to";
    case SpeakerLook::waiting:
      return "Đang chuẩn bị đọc…";
    case SpeakerLook::reading:
      return "Tạm dừng";
    case SpeakerLook::paused:
      return "Nghe tiếp";
    case SpeakerLook::failed:
      return "Thử lại";
  }
  return "Đọc to";
}

// Bot 7 and message 42 with the prefix "speaker-" give "speaker-7-42". Both ids go in, so messages
// of different bots with the same id keep different keys.
std::string keyOf(const std::string& prefix, const ChatMessage& m) {
  return prefix + std::to_string(m.botId) + "-" + std::to_string(m.id);
}

}  // namespace

// The order of the tests decides. A failure mark wins over anything the player says. Next comes a
// start in progress for this message, which reads as waiting even if the same message is also the
// current item. Only then does the current item count, as reading or paused. While message B is
// starting and A is still current, B is waiting and A keeps its reading or paused look.
SpeakerLook speakerLook(AppState& state, const ChatMessage& message) {
  if (state.playback().speechFailed(message)) return SpeakerLook::failed;
  voice::VoicePlayer& player = state.playback().voicePlayer();
  const std::string key = voice::Playable::keyOf(message.botId, message.id);
  const voice::Playable* requested = player.requested();
  if (requested != nullptr && requested->kind == voice::PlayableKind::speech && requested->key() == key &&
      player.starting()) {
    return SpeakerLook::waiting;
  }
  const voice::Playable* current = player.current();
  if (current == nullptr || current->kind != voice::PlayableKind::speech) return SpeakerLook::idle;
  if (current->key() == key) return player.playing().value() ? SpeakerLook::reading : SpeakerLook::paused;
  return SpeakerLook::idle;
}

// A failed reading counts as active too, so SpeakerSlot keeps the button in place for the retry.
bool speechActive(AppState& state, const ChatMessage& message) {
  return speakerLook(state, message) != SpeakerLook::idle;
}

// With 4 segments, segment index 1 and 3 s played of 6 s, this is (1 + 0.5) / 4 = 0.375. Times
// arrive in microseconds and are cut to milliseconds first. An unknown or sub-millisecond duration
// counts the current segment as not begun, and no item or no segments gives 0, which also keeps
// the division away from zero.
double speechProgress(const voice::Playable* current, int segment, int64_t positionUs, int64_t durationUs) {
  const int n = current != nullptr ? current->segments : 0;
  if (n < 1) return 0;
  const int64_t d = durationUs / 1000;
  const double within = d > 0 ? std::clamp(static_cast<double>(positionUs / 1000) / static_cast<double>(d), 0.0, 1.0) : 0;
  return std::clamp((segment + within) / n, 0.0, 1.0);
}

// The namespace must be spelled out: inside the class the plain name finds this one-argument
// member and hides the helper with the prefix.
std::string SpeakerButton::keyOf(const ChatMessage& message) { return voice_views::keyOf("speaker-", message); }

SpeakerButton::SpeakerButton(AppState& state, ChatMessage message, int height, bool centred, std::string key)
    : _state(state),
      _player(state.playback().voicePlayer()),
      _message(std::move(message)),
      _ringTimer(state.environment().clock()),
      _barsWave(_bars, state.environment().clock(), std::chrono::milliseconds(900), {},
                [this] { _bars.queue_draw(); }) {
  set_relief(Gtk::RELIEF_NONE);
  set_size_request(40, height);
  toolkit::setControlKey(*this, key.empty() ? keyOf(_message) : key);
  signal_clicked().connect(sigc::mem_fun(*this, &SpeakerButton::tap));
  _base.set_size_request(24, 24);
  _base.signal_draw().connect(sigc::mem_fun(*this, &SpeakerButton::_drawBase));
  _face.add(_base);
  _ring.set_size_request(24, 24);
  _ring.signal_draw().connect(sigc::mem_fun(*this, &SpeakerButton::_drawRing));
  toolkit::setControlKey(_ring, "speaker-ring");
  _ring.get_accessible()->set_role(Atk::ROLE_PROGRESS_BAR);
  _ring.get_accessible()->set_description("0%");
  toolkit::addPassThroughLayer(_face, _ring);
  _spinner.set_size_request(24, 24);
  toolkit::setControlKey(_spinner, "speaker-spinner");
  toolkit::addPassThroughLayer(_face, _spinner);
  _icon.set_halign(Gtk::ALIGN_CENTER);
  _icon.set_valign(Gtk::ALIGN_CENTER);
  toolkit::addPassThroughLayer(_face, _icon);
  _bars.set_size_request(12, 12);
  _bars.set_halign(Gtk::ALIGN_CENTER);
  _bars.set_valign(Gtk::ALIGN_CENTER);
  _bars.signal_draw().connect(sigc::mem_fun(*this, &SpeakerButton::_drawBars));
  toolkit::setControlKey(_bars, "speaker-reading");
  toolkit::addPassThroughLayer(_face, _bars);
  _face.set_halign(centred ? Gtk::ALIGN_CENTER : Gtk::ALIGN_START);
  _face.set_valign(Gtk::ALIGN_CENTER);
  add(_face);
  _face.show_all();
  // Set after the show_all above, which would otherwise skip these parts. From here on a parent's
  // show_all, such as the hover card's, cannot reveal them, and _rebuild() alone decides which
  // ones show.
  for (Gtk::Widget* w : std::vector<Gtk::Widget*>{&_ring, &_spinner, &_icon, &_bars}) w->set_no_show_all(true);

  _links.push_back(_player.signalChanged().connect(sigc::mem_fun(*this, &SpeakerButton::_rebuild)));
  _links.push_back(_player.playing().signalChanged().connect(sigc::mem_fun(*this, &SpeakerButton::_rebuild)));
  // A new segment or duration updates the ring at once; only position reports go through the
  // one-second timer.
  _links.push_back(_player.segment().signalChanged().connect(sigc::mem_fun(*this, &SpeakerButton::_refreshRing)));
  _links.push_back(_player.duration().signalChanged().connect(sigc::mem_fun(*this, &SpeakerButton::_refreshRing)));
  _links.push_back(_player.position().signalChanged().connect(sigc::mem_fun(*this, &SpeakerButton::_position)));
  _stateChanged.watch(_state.coreChanges(), [this] { _rebuild(); });
  _stateChanged.watch(_state.playback().changes(), [this] { _rebuild(); });
  _rebuild();
}

SpeakerButton::~SpeakerButton() {
  // Watches and links are cut before the members their handlers use are destroyed.
  _stateChanged.stop();
  for (auto& link : _links) link.disconnect();
}

// The look is worked out again here instead of read from _look, so the press acts on what the
// player is doing at this moment. A refusal ends the press whatever the look is.
void SpeakerButton::tap() {
  if (refusedWhileRecording(*this, _player)) return;
  switch (speakerLook(_state, _message)) {
    case SpeakerLook::reading:
      _tasks.add(_player.pause());
      break;
    case SpeakerLook::paused:
      _tasks.add(_player.resume());
      break;
    case SpeakerLook::waiting:
      break;
    case SpeakerLook::idle:
    case SpeakerLook::failed:
      // Not the button's own step: the hover slot takes the button away when the pointer leaves, and
      // the row may be built again once the reading starts; the reading goes on regardless.
      async::spawn(_state.owned(_state.playback().speak(_message)), "speaker");
      break;
  }
}

void SpeakerButton::_rebuild() {
  const SpeakerLook look = speakerLook(_state, _message);
  // The empty name marks the first run: _look starts as idle, so an idle button would otherwise
  // count as unchanged and never get its label, icon and visibility.
  const bool changed = look != _look || get_accessible()->get_name().empty();
  _look = look;
  if (changed) {
    const std::string label(tr(lookLabel(look)));
    set_tooltip_text(label);
    get_accessible()->set_name(label);
    const PlimoPalette& palette = PlimoPalette::current();
    _spinner.set_visible(look == SpeakerLook::waiting);
    if (look == SpeakerLook::waiting) {
      _spinner.start();
    } else {
      _spinner.stop();
    }
    _ring.set_visible(look == SpeakerLook::reading || look == SpeakerLook::paused);
    // A button's parts are not in the accessibility tree: the button itself tells the ring's progress
    // while the ring shows.
    get_accessible()->set_description(_ring.get_visible() ? _ring.get_accessible()->get_description() : "");
    _icon.set_visible(look != SpeakerLook::reading);
    if (look != SpeakerLook::reading) {
      setIcon(_icon, look == SpeakerLook::failed ? "volume_off" : "volume_up",
              look == SpeakerLook::failed ? palette.danger : palette.teal, 14);
      toolkit::setControlKey(_icon, std::string("speaker-") + lookName(look));
    }
    _bars.set_visible(look == SpeakerLook::reading);
    _base.queue_draw();
  }
  // Runs even when the look is unchanged, because the player may have moved to another item or
  // place.
  _refreshRing();
}

// A report that finds the timer running is dropped without loss: when the timer fires,
// _refreshRing() reads the player again and shows the position of that moment, not of the report
// that started it.
void SpeakerButton::_position() {
  const double now = speechProgress(_player.current(), _player.segment().value(), _player.position().value(),
                                    _player.duration().value());
  // Position reports move the ring at most about once a second.
  if (now == _done || _ringTimer.running()) return;
  _ringTimer.start(async::Millis(1000), [this] { _refreshRing(); });
}

// Stopping the timer first means a direct refresh also uses up the pending one. When another item
// is current the fraction falls back to 0, so the ring never shows someone else's progress.
void SpeakerButton::_refreshRing() {
  _ringTimer.stop();
  const voice::Playable* current = _player.current();
  const bool mine = current != nullptr && current->kind == voice::PlayableKind::speech &&
                    current->key() == voice::Playable::keyOf(_message.botId, _message.id);
  const double now = mine ? speechProgress(current, _player.segment().value(), _player.position().value(),
                                           _player.duration().value())
                          : 0;
  if (now == _done) return;
  _done = now;
  // A fraction of 0.375 is told as "38%". The ring's description is kept up to date even while it
  // is hidden, since _rebuild() copies it to the button when the ring appears.
  _ring.get_accessible()->set_description(std::to_string(static_cast<int>(std::lround(now * 100))) + "%");
  if (_ring.get_visible()) get_accessible()->set_description(_ring.get_accessible()->get_description());
  _ring.queue_draw();
}

bool SpeakerButton::_drawBase(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PlimoPalette& palette = PlimoPalette::current();
  chat::setSource(cr, chat::withAlpha(_look == SpeakerLook::failed ? palette.danger : palette.teal, 38.0 / 255));
  cr->arc(12, 12, 12, 0, 2 * M_PI);
  cr->fill();
  return true;
}

// A radius of 11 with a 2 px line covers 10 to 12 px from the centre, just reaching the edge of
// the 24 px face. The arc starts at twelve o'clock and runs clockwise, so 0.25 ends at three
// o'clock.
bool SpeakerButton::_drawRing(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PlimoPalette& palette = PlimoPalette::current();
  cr->set_line_width(2);
  chat::setSource(cr, chat::withAlpha(palette.teal, 51.0 / 255));
  cr->arc(12, 12, 11, 0, 2 * M_PI);
  cr->stroke();
  if (_done > 0) {
    chat::setSource(cr, palette.teal);
    cr->arc(12, 12, 11, -M_PI / 2, -M_PI / 2 + 2 * M_PI * _done);
    cr->stroke();
  }
  return true;
}

// Each bar runs a third of a cycle ahead of the one before. The height is a triangle wave from 4
// px at f = 0 to 10 px at f = 0.5; at phase 0 the three bars are 4, 8 and 8 px high. They stand at
// x = 1, 5 and 9 and stay centred vertically.
bool SpeakerButton::_drawBars(const Cairo::RefPtr<Cairo::Context>& cr) {
  chat::setSource(cr, PlimoPalette::current().teal);
  for (int i = 0; i < 3; ++i) {
    double whole = 0;
    const double f = std::modf(i / 3.0 + _barsWave.phase(), &whole);
    const double h = 4 + 6 * (1 - std::abs(2 * f - 1));
    const double x = 1 + i * 4, y = (12 - h) / 2;
    cr->rectangle(x, y, 2, h);
    cr->fill();
  }
  return true;
}

SpeakerSlot::SpeakerSlot(AppState& state, ChatMessage message, bool always)
    : _state(state), _message(std::move(message)), _always(always) {
  voice::VoicePlayer& player = state.playback().voicePlayer();
  // The playing flag needs no link here: reading and paused both keep the button, so a pause never
  // changes whether it is shown.
  _links.push_back(player.signalChanged().connect(sigc::mem_fun(*this, &SpeakerSlot::_rebuild)));
  _stateChanged.watch(state.coreChanges(), [this] { _rebuild(); });
  _stateChanged.watch(state.playback().changes(), [this] { _rebuild(); });
  _rebuild();
}

SpeakerSlot::~SpeakerSlot() {
  _stateChanged.stop();
  for (auto& link : _links) link.disconnect();
}

void SpeakerSlot::_rebuild() {
  const bool shown = _always || speechActive(_state, _message);
  // An existing button stays as it is and follows the player by itself; only a change between
  // shown and not shown goes further.
  if (shown == (_button != nullptr)) return;
  if (shown) {
    _button = Gtk::make_managed<SpeakerButton>(_state, _message, 28, false);
    pack_start(*_button, Gtk::PACK_SHRINK);
    _button->show();
  } else {
    // After the turn: the change may come from the button's own press.
    toolkit::dropChild(*_button);
    _button = nullptr;
  }
}

SpeakHover::SpeakHover(AppState& state, ChatMessage message, Gtk::Widget& child)
    : _state(state), _message(std::move(message)) {
  // A window of its own, so the input windows inside still count as over the row.
  set_visible_window(true);
  set_app_paintable(true);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  _row.set_valign(Gtk::ALIGN_END);
  _row.pack_start(child, Gtk::PACK_SHRINK);
  _slot.set_size_request(44, 40);
  _slot.set_valign(Gtk::ALIGN_END);
  _row.pack_start(_slot, Gtk::PACK_SHRINK);
  add(_row);
  show_all();
  signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    // Coming back over the row before the idle check has run cancels the hiding, so the button
    // under the pointer is not rebuilt.
    _hideCheck.disconnect();
    _show(true);
    return false;
  });
  signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
    // An inferior crossing means the pointer went into a window inside the row, and a mode other
    // than normal comes from a grab. Neither means that the pointer left.
    if (event->detail == GDK_NOTIFY_INFERIOR || event->mode != GDK_CROSSING_NORMAL) return false;
    _hideCheck.disconnect();
    _hideCheck = Glib::signal_idle().connect([this] {
      _show(false);
      return false;
    });
    return false;
  });
}

void SpeakHover::_show(bool hovered) {
  // Repeated enter events must stop here, or each would replace the button while it is in use.
  if (hovered == _hovered) return;
  _hovered = hovered;
  // Deleting the card also takes it out of the slot, and on the first hover it is null, which
  // delete accepts.
  delete _card;
  _card = nullptr;
  if (!hovered) return;
  const PlimoPalette& palette = PlimoPalette::current();
  auto* card = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, palette.panel,
                                                   message_list::Corners{10, 10, 10, 10}, palette.line);
  toolkit::setControlKey(*card, "hover-speak-" + std::to_string(_message.botId) + "-" + std::to_string(_message.id));
  card->set_halign(Gtk::ALIGN_CENTER);
  card->set_valign(Gtk::ALIGN_CENTER);
  card->pack_start(*Gtk::make_managed<SpeakerButton>(
                       _state, _message, 32, true,
                       "hover-speaker-" + std::to_string(_message.botId) + "-" + std::to_string(_message.id)),
                   Gtk::PACK_SHRINK);
  _slot.set_center_widget(*card);
  card->show_all();
  _card = card;
}

}  // namespace plimo::voice_views
