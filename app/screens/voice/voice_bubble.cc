/*
 * Shows one voice or audio message: play and seek, time and rate, the retry row of an unsent
 * message, and the transcript with its editor. The player, the outbox and the playback state own
 * the facts; the bubble listens to their signals and redraws the part concerned, while new message
 * data comes in through update(). Which message is being edited, and the typed draft, live in the
 * playback state under editKey(), so they can outlast the widget. A non-null _field means the
 * editor is open, and the transcript code must then leave its widgets alone. Player and server
 * calls run as coroutines in the bubble's task group.
 */
#include "app/screens/voice/voice_bubble.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>
#include <pangomm/layout.h>

#include <cmath>
#include <exception>

#include "app/api/api_exception.h"
#include "app/controls/toast.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/records/voice_info.h"
#include "app/screens/chat/rows/run_attributes.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice/voice_guards.h"
#include "app/screens/voice/voice_text_style.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/playback_texts.h"
#include "app/voice/voice_upload_queue.h"
#include "toolkit/control_key.h"
#include "toolkit/overlay_host.h"

namespace plimo::voice_views {

namespace {

constexpr double kTranscriptSize = 14.5;
constexpr int kTranscriptLines = 4;

std::string idOf(const ChatMessage& m) { return std::to_string(m.id); }

// The result points into the message, so it must not be used after update() has replaced _message.
// A message without a file or voice facts gets one shared default transcript.
const Transcript& wordsOf(const ChatMessage& m) {
  static const Transcript off;
  return m.file && m.file->voice ? m.file->voice->transcript : off;
}

// The boxes keep themselves out of the row's show_all, so their own show_all would do nothing.
void showChildren(Gtk::Box& box) {
  for (Gtk::Widget* child : box.get_children()) child->show_all();
}

}  // namespace

// The one key for both the editing mark and the draft map, so the two always speak of the same
// message.
std::string VoiceBubble::editKey(const ChatMessage& message) { return voice::Playable::keyOf(message.botId, message.id); }

// The message must carry a file, since the body reads _message.file without testing it. The
// parameter is moved into _message, so everything after that reads the member.
VoiceBubble::VoiceBubble(AppState& state, ChatMessage message, bool mine, double width, Gtk::Widget* trailing,
                         Extras extras)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      _state(state),
      _player(state.playback().voicePlayer()),
      _message(std::move(message)),
      _item(voice::Playable::message(_message)),
      _mine(mine),
      _width(width),
      _extras(std::move(extras)) {
  const PlimoPalette& palette = PlimoPalette::current();
  _text = mine ? palette.mineText : palette.text;
  _accent = mine ? palette.mineText : palette.teal;
  const std::string id = idOf(_message);
  set_size_request(static_cast<int>(width), -1);
  toolkit::setControlKey(*this, "voice-" + id);

  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  pack_start(*top, Gtk::PACK_SHRINK);
  _play.set_relief(Gtk::RELIEF_NONE);
  _play.set_size_request(40, 40);
  _play.set_valign(Gtk::ALIGN_START);
  _play.get_style_context()->add_class("voice-play");
  _play.add(_playIcon);
  toolkit::setControlKey(_play, "voice-play-" + id);
  _play.signal_clicked().connect(sigc::mem_fun(*this, &VoiceBubble::_pressPlay));
  top->pack_start(_play, Gtk::PACK_SHRINK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  top->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  const std::optional<VoiceInfo>& facts = _message.file->voice;
  // Exactly one of _progress and _wave is created here and the other stays null, so later code
  // tests the pointers instead of asking the kind again.
  if (_audio()) {
    // Without a title in the voice facts the file name stands in.
    const std::string title = facts && !facts->title.empty() ? facts->title : _message.file->name;
    Gtk::Label& name = _label(title, _text, 14, true);
    name.set_ellipsize(Pango::ELLIPSIZE_END);
    toolkit::setControlKey(name, "voice-title-" + id);
    if (_extras.highlight) markWords(name, *_extras.highlight, palette);
    column->pack_start(name, Gtk::PACK_SHRINK);
    if (facts && !facts->performer.empty()) {
      Gtk::Label& who = _label(facts->performer, chat::withAlpha(_text, 0.8), 12);
      who.set_ellipsize(Pango::ELLIPSIZE_END);
      if (_extras.highlight) markWords(who, *_extras.highlight, palette);
      column->pack_start(who, Gtk::PACK_SHRINK);
    }
    _progress = Gtk::make_managed<ProgressPainter>();
    _progress->set_size_request(-1, 12);
    _progress->set(_accent, _text);
    _progress->setPlayed([this] { return _played(); });
    _seekArea.add(*_progress);
    toolkit::setControlKey(_seekArea, "voice-bar-" + id);
  } else {
    _wave = Gtk::make_managed<WaveformPainter>();
    _wave->set_size_request(-1, 26);
    _wave->set(voice::waveColumnLevels(facts ? facts->waveform : std::vector<int>{}), _accent, _text);
    // The painter is given a way to ask for the fraction, not a number. _follow() only tells it to
    // look again.
    _wave->setPlayed([this] { return _played(); });
    _seekArea.add(*_wave);
    toolkit::setControlKey(_seekArea, "voice-wave-" + id);
  }
  // A press and every move of a drag seek; the strip is a seek area, so it shows the hand.
  _seekArea.set_visible_window(false);
  // Motion is requested only for button 1 held down, so plain hovering does not seek. A click
  // without a drag seeks when the button is released.
  _seekArea.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  _seekArea.get_accessible()->set_role(Atk::ROLE_SLIDER);
  _seekArea.get_accessible()->set_name(std::string(tr(_audio() ? "Âm thanh" : "Tin thoại")));
  _seekArea.signal_button_release_event().connect([this](GdkEventButton* e) {
    if (e->button == 1) _seekAt(e->x, _seekArea.get_allocated_width());
    // Releases of other buttons are passed on, so the row can still handle them.
    return e->button == 1;
  });
  _seekArea.signal_motion_notify_event().connect([this](GdkEventMotion* e) {
    _seekAt(e->x, _seekArea.get_allocated_width());
    return true;
  });
  column->pack_start(_seekArea, Gtk::PACK_SHRINK);

  auto* info = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  column->pack_start(*info, Gtk::PACK_SHRINK);
  _time.get_style_context()->add_class("voice-time");
  toolkit::setControlKey(_time, "voice-time-" + id);
  info->pack_start(_time, Gtk::PACK_SHRINK);
  setIcon(_dot, "circle", _accent, 8);
  toolkit::setControlKey(_dot, "voice-dot-" + id);
  // This flag, also on the rate chip and the transcript button, keeps the row's show_all from
  // revealing them; _showControls() decides.
  _dot.set_no_show_all(true);
  info->pack_start(_dot, Gtk::PACK_SHRINK);
  _rate.set_relief(Gtk::RELIEF_NONE);
  _rate.get_style_context()->add_class("voice-chip");
  _rate.add(_rateText);
  _rate.set_tooltip_text(std::string(tr("Tốc độ phát")));
  toolkit::setControlKey(_rate, "voice-rate-" + id);
  _rate.set_no_show_all(true);
  _rate.signal_clicked().connect([this] { _player.cycleRate(); });
  info->pack_start(_rate, Gtk::PACK_SHRINK);
  // A show_all stops at the chip because of its flag and never reaches the label inside, so the
  // label is shown by hand.
  _rateText.show();
  _toText.set_relief(Gtk::RELIEF_NONE);
  _toText.get_style_context()->add_class("voice-chip");
  _toText.add(_label("→ " + std::string(tr("Chữ|nút chuyển chữ")), _text, 11, true));
  _toText.set_tooltip_text(std::string(tr("Chuyển thành chữ")));
  _toText.get_accessible()->set_name(std::string(tr("Chuyển thành chữ")));
  toolkit::setControlKey(_toText, "voice-totext-" + id);
  _toText.set_no_show_all(true);
  _toText.signal_clicked().connect([this] { _tasks.add(_requestTranscript()); });
  info->pack_start(_toText, Gtk::PACK_SHRINK);
  // The widget passed in becomes managed and belongs to this row from here on; null simply adds
  // nothing.
  if (trailing != nullptr) info->pack_end(*Gtk::manage(trailing), Gtk::PACK_SHRINK);

  toolkit::setControlKey(_unsent, "voice-unsent-" + id);
  _unsent.set_no_show_all(true);
  pack_start(_unsent, Gtk::PACK_SHRINK);
  toolkit::setControlKey(_words, "voice-words-" + id);
  _words.set_no_show_all(true);
  pack_start(_words, Gtk::PACK_SHRINK);

  _links.push_back(_player.signalChanged().connect(sigc::mem_fun(*this, &VoiceBubble::_playerChanged)));
  _links.push_back(_state.signalChanged().connect(sigc::mem_fun(*this, &VoiceBubble::_stateChanged)));
  _links.push_back(_state.playback().transcriptEditing().signalChanged().connect(
      sigc::mem_fun(*this, &VoiceBubble::_editingChanged)));
  _playerChanged();
  _showUnsent();
  // The message may already be marked as being edited when its bubble is built. This call then
  // opens the editor with the kept draft, and the _showWords() after it leaves the editor
  // standing.
  _editingChanged();
  _showWords();
}

VoiceBubble::~VoiceBubble() {
  // Both sets are cut here: _playerLinks exists only while this item is current, _links for the
  // bubble's whole life.
  for (auto& link : _links) link.disconnect();
  for (auto& link : _playerLinks) link.disconnect();
}

// Takes new data for the same bubble without rebuilding its controls. The item is made again along
// with the message, since playback and the current-item test go by it.
void VoiceBubble::update(ChatMessage message) {
  const std::string before = wordsOf(_message).text;
  _message = std::move(message);
  _item = voice::Playable::message(_message);
  const std::optional<VoiceInfo>& facts = _message.file->voice;
  if (_wave != nullptr) _wave->set(voice::waveColumnLevels(facts ? facts->waveform : std::vector<int>{}), _accent, _text);
  // A transcript changed elsewhere while this bubble edits it: the typed text stays, and the person
  // hears of it, unless it is this bubble's own save coming back.
  const std::string now = wordsOf(_message).text;
  // _lastWords is set only while the editor is open. Moving it on to the new text means one
  // outside change is announced once, not on every later update. An own save is recognised by
  // comparing trimmed texts, because _save() trims before it sends.
  if (_field != nullptr && _lastWords && now != *_lastWords) {
    _lastWords = now;
    if (!(_saving && std::string(kit::trim(now)) == *_saving)) {
      // The notice waits for the loop to be idle, and track_obj drops it if the bubble is
      // destroyed before that.
      Glib::signal_idle().connect_once(sigc::track_obj(
          [this] { toast(*this, std::string(tr("Chữ đã đổi ở thiết bị khác"))); }, *this));
    }
  }
  (void)before;
  _playerChanged();
  _showUnsent();
  _showWords();
}

bool VoiceBubble::_audio() const { return _message.file && _message.file->kind == "audio"; }

// Needs speech-to-text to be on and a chat that is neither a group nor a person. Both the first
// request and the retry depend on it.
bool VoiceBubble::_transcribable() const {
  return _state.playback().sttOn() && !isGroupChat(_message.botId) && !_state.api().isPerson(_message.botId);
}

bool VoiceBubble::_current() const { return _item.same(_player.current()); }

double VoiceBubble::_played() const {
  return voice::playedState(_item, _player.current(), _player.position().value(), _player.duration().value(),
                            _player.placeOf(_item))
      .fraction;
}

// Links to position, duration, playing and rate exist only while this item is the current one, so
// the frequent reports of one playing message do not wake every other bubble. _following remembers
// which way the links stand, so they change only on a real switch; the two calls at the end run
// each time.
void VoiceBubble::_playerChanged() {
  const bool current = _current();
  if (current != _following) {
    for (auto& link : _playerLinks) link.disconnect();
    _playerLinks.clear();
    _following = current;
    if (current) {
      _playerLinks.push_back(_player.position().signalChanged().connect(sigc::mem_fun(*this, &VoiceBubble::_follow)));
      _playerLinks.push_back(_player.duration().signalChanged().connect(sigc::mem_fun(*this, &VoiceBubble::_follow)));
      _playerLinks.push_back(
          _player.playing().signalChanged().connect(sigc::mem_fun(*this, &VoiceBubble::_showControls)));
      _playerLinks.push_back(
          _player.shownRate().signalChanged().connect(sigc::mem_fun(*this, &VoiceBubble::_showControls)));
    }
  }
  _showControls();
  _follow();
}

void VoiceBubble::_follow() {
  if (_wave != nullptr) _wave->follow();
  if (_progress != nullptr) _progress->follow();
  _showTime();
}

// The current item counts down: 65 000 ms in total with 5 000 ms played shows the 60 000 ms left,
// and a position past the end shows zero. Any other item shows its whole duration, or a dash when
// the message has no voice facts.
void VoiceBubble::_showTime() {
  std::string text;
  if (_current()) {
    const voice::PlayedState played = voice::playedState(_item, _player.current(), _player.position().value(),
                                                         _player.duration().value(), 0);
    text = formatVoiceDuration(std::max<int64_t>(0, played.totalMs - played.positionMs));
  } else {
    const std::optional<VoiceInfo>& facts = _message.file->voice;
    text = facts ? formatVoiceDuration(facts->durationMs) : "—";
  }
  // Position reports come more often than the text changes, so an equal text ends here and spares
  // the label a new layout.
  if (_time.get_text() == text) return;
  _time.set_text(text);
  styleText(_time, chat::withAlpha(_text, 0.75), 12, false, true);
}

void VoiceBubble::_showControls() {
  const bool current = _current();
  const bool pause = current && _player.playing().value();
  const std::string name(tr(pause ? "Tạm dừng" : "Phát"));
  // The icon label's text is the icon's name, so comparing it tells whether the glyph has to
  // change.
  if (_playIcon.get_text() != (pause ? "pause" : "play_arrow")) {
    setIcon(_playIcon, pause ? "pause" : "play_arrow", _accent, 28);
  }
  _play.set_tooltip_text(name);
  _play.get_accessible()->set_name(name);
  _dot.set_visible(_item.unheard());
  _rate.set_visible(current);
  if (current) {
    _rateText.set_text(voice::rateLabel(_player.shownRate().value()));
    styleText(_rateText, _text, 11, true);
    _rate.get_accessible()->set_name(std::string(tr("Tốc độ phát")) + " " + _rateText.get_text());
  }
  const std::optional<std::string>& editing = _state.playback().transcriptEditing().value();
  // Offered only for a voice message that is not pending, has no transcript yet, can be
  // transcribed and is not being edited here. Once a request is running the button stays visible
  // but cannot be pressed.
  _toText.set_visible(!_audio() && _transcribable() && wordsOf(_message).status == "off" &&
                      !(editing && *editing == editKey(_message)) && !_message.pending);
  _toText.set_sensitive(!_retrying);
}

// The words are left alone: they come from _message, which only update() replaces.
void VoiceBubble::_stateChanged() {
  _showUnsent();
  _showControls();
}

void VoiceBubble::_showUnsent() {
  const VoiceOutbox::VoiceEntry entry = _state.voiceOutbox().outboxFor(_message);
  // A failed message offers its retry and discard; one waiting between the tries of its retry only
  // the discard, while the state lets it go.
  std::optional<UnsentLook> shown;
  if (entry && entry->state == voice::OutboxState::failed) {
    shown = UnsentLook{voice::OutboxState::failed, true};
  } else if (entry && entry->state == voice::OutboxState::sending && _state.voiceOutbox().voiceRetryActive(_message)) {
    shown = UnsentLook{voice::OutboxState::sending, _state.voiceOutbox().canDiscardVoice(_message)};
  }
  // An unchanged look keeps its widgets, so a state signal about something else does not replace a
  // button that is being pressed. The test for children makes sure a look that should show
  // something really has its widgets.
  if (shown == _unsentShown && (!shown || !_unsent.get_children().empty())) return;
  _unsentShown = shown;
  // get_children() returns a list of its own, so deleting while walking it is fine; deleting a
  // child also takes it out of the box.
  for (Gtk::Widget* child : _unsent.get_children()) delete child;
  _unsent.set_visible(shown.has_value());
  if (!shown) return;
  if (shown->state == voice::OutboxState::sending) {
    Gtk::Button& discard = _link("voice-discard-" + idOf(_message), std::string(tr("Xoá")));
    discard.set_sensitive(shown->discardable);
    discard.signal_clicked().connect(sigc::mem_fun(*this, &VoiceBubble::_discard));
    _unsent.pack_start(discard, Gtk::PACK_SHRINK);
    showChildren(_unsent);
    return;
  }
  const PlimoPalette& palette = PlimoPalette::current();
  auto* mark = Gtk::make_managed<Gtk::Label>();
  setIcon(*mark, "error", palette.danger, 14);
  _unsent.pack_start(*mark, Gtk::PACK_SHRINK);
  // Only the failed look gets this far, and that look is made only from an existing entry, so
  // reading the entry here needs no further test.
  _unsent.pack_start(_label(voice::voiceOutboxProblem(*entry), palette.danger, 12), Gtk::PACK_SHRINK);
  _unsent.pack_start(_label("·", _text, 12), Gtk::PACK_SHRINK);
  Gtk::Button& resend = _link("voice-resend-" + idOf(_message), std::string(tr("Gửi lại")));
  resend.signal_clicked().connect([this] { _state.voiceOutbox().retryVoice(_message); });
  _unsent.pack_start(resend, Gtk::PACK_SHRINK);
  _unsent.pack_start(_label("·", _text, 12), Gtk::PACK_SHRINK);
  Gtk::Button& discard = _link("voice-discard-" + idOf(_message), std::string(tr("Xoá")));
  discard.signal_clicked().connect(sigc::mem_fun(*this, &VoiceBubble::_discard));
  _unsent.pack_start(discard, Gtk::PACK_SHRINK);
  showChildren(_unsent);
}

void VoiceBubble::_discard() {
  // The undo handler captures this reference and its own copy of the entry instead of the bubble,
  // because it may run long after the bubble has gone.
  AppState& state = _state;
  // The bubble leaves with its message: the notice stands on the host of the page, found first.
  Gtk::Widget* context = toolkit::OverlayHost::of(*this);
  VoiceOutbox::VoiceEntry entry = state.voiceOutbox().discardVoice(_message);
  // Without an entry nothing was discarded, so no undo is offered.
  if (entry && context != nullptr) {
    undoToast(*context, std::string(tr("Đã xoá tin thoại chưa gửi")),
              [&state, entry] { state.voiceOutbox().undoDiscardVoice(entry); });
  }
}

// Builds the transcript area afresh from the message's status. The editor's field and button row
// are spared by the clearing loop, and while the field exists nothing is added beside them, so
// typed text and focus survive an update.
void VoiceBubble::_showWords() {
  for (Gtk::Widget* child : _words.get_children()) {
    if (child == _field) continue;
    if (std::find(_editorControls.begin(), _editorControls.end(), child) != _editorControls.end()) continue;
    delete child;
  }
  const Transcript& words = wordsOf(_message);
  const std::string& status = words.status;
  const bool shown = !_audio() && (_field != nullptr || status == "pending" || status == "failed" ||
                                   status == "empty" || status == "ok");
  _words.set_visible(shown);
  if (!shown || _field != nullptr) {
    if (shown) showChildren(_words);
    return;
  }
  const std::string id = idOf(_message);
  _words.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  // The trimmed text also picks the branch: status "ok" with only blanks in the text falls through
  // to the last one and is shown like "empty".
  const std::string text(kit::trim(words.text));
  if (status == "pending") {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    row->pack_start(_label("•••", chat::withAlpha(_text, 0.6), 12), Gtk::PACK_SHRINK);
    row->pack_start(_label(std::string(tr("Đang chuyển chữ…")), chat::withAlpha(_text, 0.8), 13), Gtk::PACK_SHRINK);
    toolkit::setControlKey(*row, "voice-pending-" + id);
    _words.pack_start(*row, Gtk::PACK_SHRINK);
  } else if (status == "ok" && !text.empty()) {
    Gtk::Label& shownText = _label(text, _text, kTranscriptSize);
    shownText.set_line_wrap(true);
    shownText.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // A tiny natural width keeps long text from widening the bubble; the label still fills the
    // width that its box gives it.
    shownText.set_max_width_chars(1);
    toolkit::setControlKey(shownText, "voice-text-" + id);
    // Laid out at the bubble's width: past four lines it is cut until "Xem thêm" opens it.
    Glib::RefPtr<Pango::Layout> layout = shownText.create_pango_layout(text);
    // Pango measures in 1/1024 px, so a width of 200 px becomes 204 800.
    layout->set_width(static_cast<int>(_width * PANGO_SCALE));
    layout->set_wrap(Pango::WRAP_WORD_CHAR);
    const bool cut = layout->get_line_count() > kTranscriptLines && !_expanded;
    if (cut) {
      shownText.set_lines(kTranscriptLines);
      shownText.set_ellipsize(Pango::ELLIPSIZE_END);
    } else {
      shownText.set_selectable(true);
    }
    if (_extras.highlight) markWords(shownText, *_extras.highlight, PlimoPalette::current());
    if (_extras.onMenu) {
      // The row's menu in place of the text's own selection menu.
      shownText.add_events(Gdk::BUTTON_PRESS_MASK);
      // Connected with false so that it runs before the label's own handler, and returning true
      // keeps that handler from opening its menu. Other buttons return false, so selecting text
      // with the primary button still works.
      shownText.signal_button_press_event().connect(
          [this, &shownText](GdkEventButton* event) {
            if (event->button != GDK_BUTTON_SECONDARY || event->type != GDK_BUTTON_PRESS) return false;
            if (_extras.onMenu) _extras.onMenu(shownText, static_cast<int>(event->x), static_cast<int>(event->y));
            return true;
          },
          false);
      // The keyboard's request for the text's own menu is swallowed as well.
      shownText.signal_popup_menu().connect([] { return true; }, false);
    }
    _words.pack_start(shownText, Gtk::PACK_SHRINK);
    if (cut) {
      Gtk::Button& more = _link("voice-more-" + id, std::string(tr("Xem thêm")));
      more.set_halign(Gtk::ALIGN_START);
      more.signal_clicked().connect([this] {
        _expanded = true;
        // _showWords() deletes the very button whose click is being handled, so it has to wait
        // until the handler has returned.
        Glib::signal_idle().connect_once(sigc::track_obj([this] { _showWords(); }, *this));
      });
      _words.pack_start(more, Gtk::PACK_SHRINK);
    }
    if (words.edited) {
      Gtk::Label& edited = _label(std::string(tr("đã sửa")), chat::withAlpha(_text, 0.6), 11);
      toolkit::setControlKey(edited, "voice-edited-" + id);
      _words.pack_start(edited, Gtk::PACK_SHRINK);
    }
  } else {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    toolkit::setControlKey(*line, "voice-fail-" + id);
    line->pack_start(_label(std::string(tr(status == "failed" ? "Chưa chuyển được" : "Không nghe ra tiếng nói")),
                            chat::withAlpha(_text, 0.8), 13),
                     Gtk::PACK_SHRINK);
    if (_transcribable()) {
      line->pack_start(_label("·", _text, 13), Gtk::PACK_SHRINK);
      Gtk::Button& retry = _link("voice-retry-" + id, std::string(tr("Thử lại")));
      // The rebuilt line takes its state from _retrying, so a redraw in the middle of a request
      // does not make the button pressable again.
      retry.set_sensitive(!_retrying);
      retry.signal_clicked().connect([this] { _tasks.add(_requestTranscript()); });
      line->pack_start(retry, Gtk::PACK_SHRINK);
    }
    _words.pack_start(*line, Gtk::PACK_SHRINK);
  }
  showChildren(_words);
}

// The state holds a single key, so at most one message is edited at a time: marking another one
// closes this editor, and clearing the mark does too. Comparing with _field makes a repeated
// signal harmless.
void VoiceBubble::_editingChanged() {
  const std::optional<std::string>& editing = _state.playback().transcriptEditing().value();
  const bool mine = editing && *editing == editKey(_message);
  if (mine && _field == nullptr) {
    _startEditing();
  } else if (!mine && _field != nullptr) {
    _dropField();
  }
  _showControls();
}

void VoiceBubble::_startEditing() {
  const std::string key = editKey(_message);
  const Transcript& words = wordsOf(_message);
  _lastWords = words.text;
  auto& drafts = _state.playback().transcriptDrafts();
  const auto kept = drafts.find(key);
  // A kept draft comes first, so a rebuilt bubble goes on with what was typed. Otherwise a
  // finished transcript is the starting text, and with any other status the field starts empty.
  const std::string initial = kept != drafts.end() ? kept->second : words.status == "ok" ? words.text : "";
  for (Gtk::Widget* child : _words.get_children()) delete child;
  _field = Gtk::make_managed<Gtk::TextView>();
  _field->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  // Filled before the changed handler is connected, so opening the editor does not itself store a
  // draft.
  _field->get_buffer()->set_text(initial);
  _field->set_size_request(-1, 24);
  _field->set_name("voice-edit-field");
  _field->get_style_context()->add_class("plimo-input");
  toolkit::setControlKey(*_field, "voice-edit-field");
  _field->get_accessible()->set_name(std::string(tr("Chữ của tin thoại")));
  _field->get_buffer()->signal_changed().connect(sigc::track_obj(
      [this, key] {
        const std::optional<std::string>& now = _state.playback().transcriptEditing().value();
        // Stores each change only while the mark still names this message, so a late change cannot
        // bring back the draft of a closed editor.
        if (now && *now == key && _field != nullptr) _state.playback().transcriptDrafts()[key] = _field->get_buffer()->get_text();
      },
      *this));
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  buttons->set_halign(Gtk::ALIGN_END);
  Gtk::Button& cancel = _link("voice-edit-cancel", std::string(tr("Huỷ")));
  cancel.signal_clicked().connect([this, key] {
    const std::optional<std::string>& now = _state.playback().transcriptEditing().value();
    if (now && *now == key) _state.playback().transcriptEditing().set(std::nullopt);
    // Clearing the mark may already have closed the editor through _editingChanged(), hence the
    // test. The direct call covers the case where the mark named another message.
    if (_field != nullptr) _dropField();
  });
  Gtk::Button& save = _link("voice-edit-save", std::string(tr("Lưu")));
  save.signal_clicked().connect([this] { _tasks.add(_save()); });
  buttons->pack_start(cancel, Gtk::PACK_SHRINK);
  buttons->pack_start(save, Gtk::PACK_SHRINK);
  // _save() takes the first entry as the row to disable, and _showWords() spares what is listed
  // here.
  _editorControls = {buttons};
  _words.pack_start(*_field, Gtk::PACK_SHRINK);
  _words.pack_start(*buttons, Gtk::PACK_SHRINK);
  showChildren(_words);
  _words.set_visible(true);
  _field->grab_focus();
}

// Closes the editor for good, draft included, after a save, a cancel or a switch to another
// message. The pointers must be cleared before _showWords(), which would otherwise take the editor
// as still open and build nothing. The destructor does not come this way, so a draft survives the
// loss of its bubble.
void VoiceBubble::_dropField() {
  _state.playback().transcriptDrafts().erase(editKey(_message));
  _field = nullptr;
  _editorControls.clear();
  _saving.reset();
  _lastWords.reset();
  for (Gtk::Widget* child : _words.get_children()) delete child;
  _showWords();
}

void VoiceBubble::_pressPlay() {
  // The recording check applies only to starting; a press that pauses goes straight through.
  const bool showsPlay = !(_current() && _player.playing().value());
  if (showsPlay && refusedWhileRecording(*this, _player)) return;
  _tasks.add(_player.toggle(_item));
}

// A strip without a width has no place to seek to, and the test also prevents a division by zero.
// A drag can leave the strip and give less than 0 or more than 1; _seek() clamps that.
void VoiceBubble::_seekAt(double x, double width) {
  if (width <= 0) return;
  _tasks.add(_seek(x / width));
}

async::Task<void> VoiceBubble::_seek(double fraction) {
  if (!_current()) {
    if (refusedWhileRecording(*this, _player)) co_return;
    // One start serves every drag move made while it is pending: each waits for it, then seeks to
    // its own place, so the last move (or the release) has the last word.
    if (_starting) {
      // Copied out of the member, because the move that began the start resets _starting before it
      // wakes the others.
      const async::Deferred<void> pending = *_starting;
      co_await pending.wait();
    } else {
      async::Deferred<void> started;
      _starting = started;
      std::exception_ptr failure;
      try {
        co_await _player.play(_item);
      } catch (...) {
        // The error is held back until _starting is cleared and the waiting moves are released;
        // thrown at once, it would leave them waiting forever. They then find that the item is not
        // current and give up.
        failure = std::current_exception();
      }
      _starting.reset();
      started.resolve();
      if (failure) std::rethrow_exception(failure);
    }
    if (!_current()) co_return;
  }
  // Only the total is wanted here, so the position is passed as 0.
  const voice::PlayedState played =
      voice::playedState(_item, _player.current(), 0, _player.duration().value(), 0);
  if (played.totalMs <= 0) co_return;
  // The player's duration in microseconds is preferred. Until it is known, the item's own total in
  // milliseconds stands in: 8 000 ms becomes 8 000 000, and a fraction of 0.25 seeks to 2 000 000.
  const double total = _player.duration().value() > 0 ? static_cast<double>(_player.duration().value())
                                                      : static_cast<double>(played.totalMs) * 1000;
  co_await _player.seek(static_cast<int64_t>(std::llround(total * std::clamp(fraction, 0.0, 1.0))));
}

// Serves both the first request and the retry. _retrying is set before the wait, so a second press
// ends at once, and both redraws make the buttons match it. A server error is told in a toast,
// after which the buttons work again.
async::Task<void> VoiceBubble::_requestTranscript() {
  if (_retrying) co_return;
  _retrying = true;
  _showControls();
  _showWords();
  try {
    co_await _state.owned(_state.playback().retryTranscript(_message));
  } catch (const ApiException& e) {
    toast(*this, e.error);
  }
  // The task group ends with the bubble: reaching here means it is still shown.
  _retrying = false;
  _showControls();
  _showWords();
}

// Saves the edited transcript and closes the editor on success. Blank text is refused with the
// editor left open, and a second press during a save does nothing.
async::Task<void> VoiceBubble::_save() {
  if (_field == nullptr || _saving) co_return;
  const std::string text(kit::trim(std::string(_field->get_buffer()->get_text())));
  if (text.empty()) {
    toast(*this, std::string(tr("Chữ trống, chưa lưu.")));
    co_return;
  }
  const Transcript& words = wordsOf(_message);
  const std::string key = editKey(_message);
  // Clearing the mark usually closes the editor by signal. The second step closes it when the mark
  // had already moved to another message.
  auto stop = [this, key] {
    const std::optional<std::string>& now = _state.playback().transcriptEditing().value();
    if (now && *now == key) _state.playback().transcriptEditing().set(std::nullopt);
    if (_field != nullptr) _dropField();
  };
  // Text that equals the finished transcript closes the editor without a request. With any other
  // status it is sent, since there is no finished transcript to match.
  if (words.status == "ok" && text == kit::trim(words.text)) {
    stop();
    co_return;
  }
  // Set before the request, because update() may bring the saved text back while this is still
  // waiting and needs it to tell an own save from someone else's.
  _saving = text;
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(_field), _editorControls.front()}) w->set_sensitive(false);
  bool saved = false;
  try {
    co_await _state.owned(_state.playback().editTranscript(_message, text));
    saved = true;
  } catch (const ApiException& e) {
    toast(*this, e.error);
  }
  if (saved) {
    stop();
  } else if (_field != nullptr) {
    _saving.reset();
    for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(_field), _editorControls.front()}) w->set_sensitive(true);
  }
}

Gtk::Label& VoiceBubble::_label(const std::string& text, Argb colour, double size, bool bold) {
  return *chat::plainLabel(text, colour, size, bold);
}

// On an own message the link takes the message's text colour, on others the teal accent. The
// caller packs the button right after.
Gtk::Button& VoiceBubble::_link(const std::string& key, const std::string& text) {
  Gtk::Button* button = chat::textButton(text, _mine ? _text : PlimoPalette::current().teal);
  toolkit::setControlKey(*button, key);
  return *button;
}

}  // namespace plimo::voice_views
