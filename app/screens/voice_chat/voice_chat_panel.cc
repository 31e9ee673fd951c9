/*
 * Builds the voice chat panel from a snapshot and hands presses to the callbacks it was given. The
 * setters store the sources and optional parts, show() stores the snapshot and lays everything out
 * through _build(), and tick() and setSegment() change only single labels in between. The level
 * source must be set before the first show(), because the ring is made from it. Header, text
 * lines, card and hint are made anew on each build, while the avatar, ring, mascot and wanted
 * round controls are kept, so that motion and a press in progress survive. Round controls are
 * found by key, and their handlers look the entry up again at each event.
 */
#include "app/screens/voice_chat/voice_chat_panel.h"

#include "app/appearance/app_theme_css.h"
#include "app/appearance/plimo_palette.h"
#include "app/controls/text_scale.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice/voice_text_style.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/pass_through.h"

#include <algorithm>
#include <cmath>

namespace plimo::voice_chat_views {

// Docked, the third control is the interrupt-by-voice toggle, whatever the routes. Covering, that
// toggle sits in the header, so the third place is the route button, and only when there is
// something to switch to: 1 route gives 2 controls, 2 routes give 3.
int controlCountFor(bool docked, int routes) { return docked || routes > 1 ? 3 : 2; }

namespace {

Argb toneOf(LineTone tone, const PlimoPalette& p) {
  switch (tone) {
    case LineTone::muted:
      return p.muted;
    case LineTone::accent:
      return p.tealText;
    case LineTone::warning:
      return p.amberText;
    case LineTone::plain:
      break;
  }
  return p.text;
}

// Packs a centred, wrapping label at the end of the box and returns it for further styling. An
// empty key leaves the label without a control key.
Gtk::Label& line(Gtk::Box& into, const std::string& text, Argb colour, double size, bool bold, const std::string& key) {
  Gtk::Label* label = chat::plainLabel(text, colour, size, bold);
  label->set_xalign(0.5);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  if (!key.empty()) toolkit::setControlKey(*label, key);
  into.pack_start(*label, Gtk::PACK_SHRINK);
  return *label;
}

}  // namespace

// The disc of a round control, drawn by hand: the fill, the active fill or a glass disc.
class RoundDisc : public Gtk::DrawingArea {
 public:
  // The size is requested before the early return, so a new diameter takes effect even when both
  // colours stay the same. A repaint is queued only for a colour change.
  void look(int diameter, Argb fill, Argb edge) {
    set_size_request(diameter, diameter);
    if (fill == _fill && edge == _edge) return;
    _fill = fill;
    _edge = edge;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height(), r = std::min(w, h) / 2;
    chat::setSource(cr, _fill);
    // Half a unit inside the edge, so that the outline of width 1 is not cut off: at 56 across, r
    // is 28, the path runs at 27.5 and the stroke covers 27 to 28.
    cr->arc(w / 2, h / 2, r - 0.5, 0, 2 * M_PI);
    // Keeps the path, which the outline below strokes again.
    cr->fill_preserve();
    chat::setSource(cr, _edge);
    cr->set_line_width(1);
    cr->stroke();
    return false;
  }

 private:
  Argb _fill = 0, _edge = 0;
};

VoiceChatPanel::VoiceChatPanel(PanelActions actions) : _actions(std::move(actions)) {
  toolkit::setControlKey(*this, "voice-chat-panel");
  get_accessible()->set_name(std::string(tr("Gọi thoại")));
  _column.set_border_width(16);
  _overlay.add(_column);
  add(_overlay);
  set_events(Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_PRESS_MASK);
  signal_button_release_event().connect([this](GdkEventButton* event) {
    // Only the left button counts, and only in the states for which _build() set _bodyTap.
    // Otherwise false lets the event travel on.
    if (event->button != 1 || !_bodyTap || !_actions.tap) return false;
    _actions.tap();
    return true;
  });
}

// Gives the control stored under the key, making its widgets on first use. A null button marks an
// entry that the lookup has just created. Look, words and action are not set here but by _round()
// on each build.
VoiceChatPanel::Round& VoiceChatPanel::_roundOf(const std::string& key) {
  Round& round = _rounds[key];
  if (round.button) return round;
  round.button = Gtk::make_managed<Gtk::Button>();
  Gtk::Button& button = *round.button;
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_can_focus(true);
  toolkit::setControlKey(button, key);
  // The face: the disc with the icon over it, and the words below.
  round.face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* stack = Gtk::make_managed<Gtk::Overlay>();
  round.disc = Gtk::make_managed<RoundDisc>();
  toolkit::setControlKey(*round.disc, key + "-circle");
  stack->add(*round.disc);
  round.glyph = Gtk::make_managed<Gtk::Label>();
  round.glyph->set_halign(Gtk::ALIGN_CENTER);
  round.glyph->set_valign(Gtk::ALIGN_CENTER);
  toolkit::addPassThroughLayer(*stack, *round.glyph);
  stack->set_halign(Gtk::ALIGN_CENTER);
  round.face->pack_start(*stack, Gtk::PACK_SHRINK);
  round.words = Gtk::make_managed<Gtk::Label>();
  round.words->set_xalign(0.5);
  round.words->set_justify(Gtk::JUSTIFY_CENTER);
  round.words->set_lines(2);
  round.words->set_line_wrap(true);
  round.words->set_ellipsize(Pango::ELLIPSIZE_END);
  toolkit::setControlKey(*round.words, key + "-label");
  round.face->pack_start(*round.words, Gtk::PACK_SHRINK);
  button.add(*round.face);
  // Connected once, for the button's life: what a press does is read from the control at the time.
  button.signal_clicked().connect([this, key] {
    // Looked up by key instead of holding a reference, since _build() may have erased the entry. A
    // hold button emits clicked on release as well, so hold controls are left out here or they
    // would also run their tap.
    Round* self = _find(key);
    if (self != nullptr && !self->hold && self->tap) self->tap();
  });
  // A hold button: the press starts talking, the release (or a press cut short) ends it.
  button.signal_pressed().connect([this, key] {
    Round* self = _find(key);
    // The holding flag makes sure that one hold reports holdDown once, even if pressed is emitted
    // again before the release.
    if (self == nullptr || !self->hold || self->holding) return;
    self->holding = true;
    if (_actions.holdDown) _actions.holdDown();
  });
  button.signal_released().connect([this, key] { _letGo(key); });
  button.signal_grab_broken_event().connect([this, key](GdkEventGrabBroken*) {
    _letGo(key);
    return false;
  });
  // A button that is hidden or taken out in mid-press may get no release, so leaving the screen
  // ends the hold too.
  button.signal_unmap().connect([this, key] { _letGo(key); });
  return round;
}

VoiceChatPanel::Round* VoiceChatPanel::_find(const std::string& key) {
  auto found = _rounds.find(key);
  return found == _rounds.end() ? nullptr : &found->second;
}

// Release, a broken grab and unmapping may all arrive for one press. The flag is cleared before
// the callback runs, so only the first of them reports holdUp, even if the callback leads back
// here. It tests holding and not hold, so a hold still ends if a rebuild switched the button to
// plain taps meanwhile.
void VoiceChatPanel::_letGo(const std::string& key) {
  Round* round = _find(key);
  if (round == nullptr || !round->holding) return;
  round->holding = false;
  if (_actions.holdUp) _actions.holdUp();
}

// Brings one control up to date and puts it at its position in the row. A control with a fill
// shows it with a white icon; without one, active gives a text-coloured disc with an ink icon, and
// inactive a glass disc. _build() calls this for each control it wants, from left to right.
void VoiceChatPanel::_round(int position, const char* icon, const std::string& label, int diameter,
                            std::optional<uint32_t> fill, bool active, const std::string& key,
                            std::function<void()> tap, bool hold) {
  const PlimoPalette& p = PlimoPalette::current();
  Round& round = _roundOf(key);
  round.tap = std::move(tap);
  round.hold = hold;
  // The face changes in place: the button, and every window under the pointer, keep the press.
  round.face->set_spacing(diameter < 64 ? 6 : 8);
  const Argb disc = fill ? *fill : active ? p.text : p.glass;
  // Only the glass disc has an edge of its own; on the others the outline takes the disc's colour
  // and disappears.
  round.disc->look(diameter, disc, fill || active ? disc : p.glassEdge);
  // The icon scales with the disc: 56 * 0.42 = 23.52 gives 24, and 76 * 0.42 = 31.92 gives 32.
  voice_views::setIcon(*round.glyph, icon, fill ? 0xFFFFFFFF : active ? p.ink : p.text,
                       static_cast<int>(std::lround(diameter * 0.42)));
  round.words->set_text(label);
  chat::stylePlainLabel(*round.words, p.text, diameter < 64 ? 13 : 15.5);
  round.button->get_accessible()->set_name(label);
  // Packed only when new to the row. Taking a button out and packing it again would unmap it and
  // so end a hold in progress.
  if (round.button->get_parent() != &_row) _row.pack_start(*round.button, Gtk::PACK_SHRINK);
  _row.reorder_child(*round.button, position);
}

namespace {
// Takes a widget out of its container without destroying it, as its unique_ptr still owns it. Null
// and a widget without a parent are both accepted.
void detach(Gtk::Widget* widget) {
  if (widget != nullptr && widget->get_parent() != nullptr) static_cast<Gtk::Container*>(widget->get_parent())->remove(*widget);
}
}  // namespace

VoiceChatPanel::~VoiceChatPanel() {
  // Its buttons go with it: a hold still on ended where the panel was taken away, not here.
  _rounds.clear();
  // The mascot goes before the ring, because it was built with a reference to it.
  _dropMascot();
  detach(_ring.get());
  detach(_avatar.get());
  detach(_deviceChip.get());
  detach(_noticeLine.get());
}

// Takes ownership of both parts; either may be null. They appear at the next build, and only while
// the snapshot says docked.
void VoiceChatPanel::setDockedParts(std::unique_ptr<Gtk::Widget> deviceChip, std::unique_ptr<Gtk::Widget> noticeLine) {
  detach(_deviceChip.get());
  detach(_noticeLine.get());
  _deviceChip = std::move(deviceChip);
  _noticeLine = std::move(noticeLine);
}

// Drops only the view. The loops and the source stay, so the next _build() makes a new mascot from
// them.
void VoiceChatPanel::_dropMascot() {
  detach(_mascot.get());
  _mascot.reset();
}

// The loops, driver and signal are kept by address and must outlive their use here. Calling this
// again with the same three keeps the running mascot, but the style function is replaced each time
// and reaches the mascot at the next build.
void VoiceChatPanel::setMascot(MascotLoops& loops, voice_chat::VoiceChatDriver& driver,
                               sigc::signal<void()>& appChanged, MascotController::StyleOf styleOf) {
  _styleOf = std::move(styleOf);
  if (&loops == _mascotLoops && &driver == _mascotDriver && &appChanged == _appChanged) return;
  // Another voice chat: a mascot of its own.
  _dropMascot();
  _mascotLoops = &loops;
  _appChanged = &appChanged;
  _mascotDriver = &driver;
  // Replaced only after the old mascot is gone, since that one refers to the old source.
  _mascotSource = std::make_unique<DriverMascotSource>(driver);
}

// Both arguments are kept by address. A change drops the ring, which is bound to the old source,
// and before it the mascot that uses the ring; the next _build() makes both again.
void VoiceChatPanel::setLevelSource(async::ObservableValue<double>& level, async::Clock& clock) {
  if (&level == _levelSource && &clock == _levelClock) return;
  _levelSource = &level;
  _levelClock = &clock;
  _dropMascot();
  detach(_ring.get());
  _ring.reset();
}

void VoiceChatPanel::show(const PanelInputs& inputs, const PanelControls& controls) {
  _in = inputs;
  _controls = controls;
  _build();
}

// Changes words in place, without a rebuild. The labels are null until the first build, and the
// title is refreshed here only while waiting for the bot.
void VoiceChatPanel::tick(int64_t nowMs) {
  _in.nowMs = nowMs;
  if (_clock != nullptr) _clock->set_text(clockLine(_in));
  if (_title != nullptr && _in.state == VoiceChatState::waitingBot) _title->set_text(panelTitle(_in));
}

// Called as the voice player moves on, so it restyles the one label instead of rebuilding the
// panel. An unchanged segment costs nothing.
void VoiceChatPanel::setSegment(std::optional<int> segment) {
  if (segment == _controls.segment) return;
  _controls.segment = segment;
  _readingText();
}

// Sets the text and all its attributes afresh, which also clears the previous mark. Does nothing
// unless the current card is a reading one.
void VoiceChatPanel::_readingText() {
  if (_reading == nullptr) return;
  const PlimoPalette& p = PlimoPalette::current();
  const std::string& text = _in.readingText;
  _reading->set_text(text);
  PangoAttrList* list = pango_attr_list_new();
  chat::addColour(list, p.text);
  chat::addAttribute(list, textSizeAttribute(15));
  const auto spans = readingSpans(text);
  // The host counts the segment from where this reading began, so it can be below 0 or past the
  // last span. With 3 spans only 0 to 2 mark a sentence; other values leave the text unmarked.
  if (_controls.segment && *_controls.segment >= 0 && *_controls.segment < static_cast<int>(spans.size())) {
    const auto [from, to] = spans[static_cast<size_t>(*_controls.segment)];
    const double alpha = p.brightness == Brightness::dark ? 0.32 : 0.16;
    // Puts the opacity into the top byte over the violet's own red, green and blue: 0.32 * 255
    // rounds to 82 in the dark theme, 0.16 * 255 to 41 in the light one.
    const Argb back = (static_cast<Argb>(std::lround(alpha * 255)) << 24) | (p.violet & 0x00FFFFFF);
    // Pango counts attribute ranges in UTF-8 bytes, so the span ends are converted first;
    // Vietnamese letters often take more than one byte.
    chat::addBackground(list, back, static_cast<guint>(byteOfUnit(text, from)),
                        static_cast<guint>(byteOfUnit(text, to)));
  }
  gtk_label_set_attributes(_reading->gobj(), list);
  // The label holds its own reference to the list, so the one from pango_attr_list_new() is given
  // back here.
  pango_attr_list_unref(list);
}

// Lays the panel out from _in and _controls. Owned views are detached before the old children are
// dropped, otherwise they would go down with their containers. The figure and the controls row
// stay in the column and are moved to their places once the new children are packed.
void VoiceChatPanel::_build() {
  const PlimoPalette& p = PlimoPalette::current();
  // The views kept across rebuilds leave the header and the lines before these go.
  detach(_avatar.get());
  detach(_deviceChip.get());
  detach(_noticeLine.get());
  // The mascot and the ring stay where they are: taking them out would unrealise them on every rebuild.
  toolkit::dropChildren(_column, [this](const Gtk::Widget& child) {
    return &child == _mascot.get() || &child == _ring.get() || &child == &_row;
  });
  // Only the column stays, so a reminder from the last build goes here and returns below only if
  // it is still wanted.
  toolkit::dropChildren(_overlay, [this](const Gtk::Widget& child) { return &child == &_column; });
  // The label it pointed to went with the old card. Null keeps setSegment() from touching it until
  // a new reading card is made.
  _reading = nullptr;
  const bool docked = _in.docked;
  const bool bargeIn = _in.bargeIn;

  // Header: minimise, the name and clock, and (covering) the interrupt-by-voice toggle.
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* minimize = Gtk::make_managed<Gtk::Button>();
  minimize->set_relief(Gtk::RELIEF_NONE);
  auto* chevron = Gtk::make_managed<Gtk::Label>();
  voice_views::setIcon(*chevron, "expand_more", p.text, 24);
  minimize->add(*chevron);
  minimize->get_accessible()->set_name(std::string(tr("Thu nhỏ")));
  minimize->set_tooltip_text(std::string(tr("Thu nhỏ")));
  toolkit::setControlKey(*minimize, "voice-chat-minimize");
  minimize->signal_clicked().connect([this] {
    if (_actions.minimize) _actions.minimize();
  });
  // The bot's avatar: 32 docked, 34 covering.
  const Avatar::Inputs face{.id = _in.chatId, .name = _in.botName, .avatar = _in.avatar, .size = docked ? 32.0 : 34.0};
  if (!_avatar) _avatar = std::make_unique<Avatar>(_avatarSources, face);
  else _avatar->setInputs(face);
  _avatar->set_valign(Gtk::ALIGN_CENTER);
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  Gtk::Label* name = chat::plainLabel(_in.botName, p.text, 16, true);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  names->pack_start(*name, Gtk::PACK_SHRINK);
  _clock = chat::plainLabel(clockLine(_in), p.muted, 13);
  toolkit::setControlKey(*_clock, "voice-chat-clock");
  names->pack_start(*_clock, Gtk::PACK_SHRINK);
  if (docked) {
    header->pack_start(*_avatar, Gtk::PACK_SHRINK);
    header->pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
    header->pack_end(*minimize, Gtk::PACK_SHRINK);
    if (_deviceChip) {
      _deviceChip->set_valign(Gtk::ALIGN_CENTER);
      header->pack_end(*_deviceChip, Gtk::PACK_SHRINK);
    }
  } else {
    header->pack_start(*minimize, Gtk::PACK_SHRINK);
    // The avatar and the names, centred between the two buttons.
    auto* middle = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    middle->set_halign(Gtk::ALIGN_CENTER);
    middle->pack_start(*_avatar, Gtk::PACK_SHRINK);
    middle->pack_start(*names, Gtk::PACK_SHRINK);
    header->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    auto* toggle = Gtk::make_managed<Gtk::Button>();
    toggle->set_relief(Gtk::RELIEF_NONE);
    auto* headset = Gtk::make_managed<Gtk::Label>();
    voice_views::setIcon(*headset, bargeIn ? "headset_mic" : "headset_off", bargeIn ? p.tealText : p.muted, 22);
    toggle->add(*headset);
    toggle->get_accessible()->set_name(std::string(tr("Ngắt lời bằng giọng")));
    toolkit::setControlKey(*toggle, "voice-chat-headset");
    toggle->signal_clicked().connect([this] {
      if (_actions.toggleBargeIn) _actions.toggleBargeIn();
    });
    header->pack_end(*toggle, Gtk::PACK_SHRINK);
  }
  _column.pack_start(*header, Gtk::PACK_SHRINK);
  // First, above the views kept from the last build.
  _column.reorder_child(*header, 0);

  // The mascot, with the level ring as its fallback (or in its place without one): the same views
  // while their size holds, so that they keep their motion and level across rebuilds.
  const int diameter = docked ? 160 : 176;
  // The size is fixed when the ring is made, so going from 160 to 176 needs a new one. The mascot
  // shares the ring and the size, so it goes first.
  if (!_ring || _ring->diameter() != diameter) {
    _dropMascot();
    detach(_ring.get());
    _ring = std::make_unique<VoiceChatRing>(diameter, *_levelSource, *_levelClock);
  }
  _ring->update(_in.state, _controls.muted);
  if (_mascotLoops != nullptr && _mascotSource) {
    if (!_mascot) {
      // The ring is handed over as the mascot's fallback, which is why it has to exist by now even
      // when the mascot is what shows.
      _mascot = std::make_unique<VoiceMascot>(*_mascotLoops, *_mascotSource, _styleOf, *_appChanged, diameter, *_ring,
                                              std::string(tr("Linh vật PLIMO Chat")));
    } else {
      _mascot->attach(*_mascotSource, _styleOf);
    }
    _mascot->setAnimationAllowed(_in.state != VoiceChatState::paused && _in.state != VoiceChatState::offline);
  }
  Gtk::Widget& figure = _mascot ? static_cast<Gtk::Widget&>(*_mascot) : *_ring;
  // A build without a mascot packed the ring into the column itself. Once a mascot takes over, the
  // ring must leave, or both would be shown.
  if (&figure != _ring.get() && _ring->get_parent() == &_column) _column.remove(*_ring);
  if (figure.get_parent() != &_column) _column.pack_start(figure, Gtk::PACK_SHRINK);
  _column.reorder_child(figure, 1);  // below the header

  _title = &line(_column, panelTitle(_in), p.text, 20, true, "voice-chat-title");
  for (const PanelLine& l : panelLines(_in)) {
    Gtk::Label& label = line(_column, l.text, toneOf(l.tone, p), 14, false, "");
    label.set_lines(2);
    label.set_ellipsize(Pango::ELLIPSIZE_END);
    // The first match decides the key: a warning is a notice even if its text equals the bot's
    // status, and while paused the resume words are told apart from other muted lines before the
    // tone is looked at.
    if (l.tone == LineTone::warning) toolkit::setControlKey(label, "voice-chat-notice");
    else if (_in.state == VoiceChatState::paused && l.text == tr("Chạm để tiếp tục")) toolkit::setControlKey(label, "voice-chat-resume");
    else if (_in.state == VoiceChatState::paused && l.tone == LineTone::muted) toolkit::setControlKey(label, "voice-chat-held");
    else if (l.text == _in.botStatus) toolkit::setControlKey(label, "voice-chat-status");
  }
  // Docked, the audio device notice line comes last (it takes no space while it has nothing to tell).
  if (docked && _noticeLine) _column.pack_start(*_noticeLine, Gtk::PACK_SHRINK);

  // The card: what the user said, or what the bot reads (with the sentence being read marked).
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No horizontal scrolling, so long text has to wrap within the panel's width; only the height
  // may overflow and scroll.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  const Card card = panelCard(_in);
  if (card.kind != CardKind::none) {
    auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    toolkit::setControlKey(*frame, "voice-chat-card");
    // The stripe at the left marks the bot's words, violet while being read and line-coloured once
    // stopped. What the user said has none.
    if (card.kind != CardKind::transcript) {
      auto* bar = Gtk::make_managed<Gtk::EventBox>();
      bar->override_background_color(Gdk::RGBA(cssColour(card.kind == CardKind::reading ? p.violet : p.line)));
      bar->set_size_request(3, -1);
      frame->pack_start(*bar, Gtk::PACK_SHRINK);
    }
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    body->pack_start(*chat::plainLabel(card.label, p.muted, 11.5, true), Gtk::PACK_SHRINK);
    Gtk::Label* text = chat::plainLabel(card.text, card.kind == CardKind::stopped ? p.muted : p.text, 15);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text->set_selectable(false);
    // A transcript is cut at 12 lines and a stopped reading at 6. The text being read is not cut,
    // so each sentence stays there to be marked, and it scrolls instead.
    if (card.kind == CardKind::transcript) {
      text->set_lines(12);
      text->set_ellipsize(Pango::ELLIPSIZE_END);
      toolkit::setControlKey(*text, "voice-chat-transcript");
    } else {
      toolkit::setControlKey(*text, "voice-chat-reading");
      if (card.kind == CardKind::stopped) {
        text->set_lines(6);
        text->set_ellipsize(Pango::ELLIPSIZE_END);
      } else {
        _reading = text;
      }
    }
    body->pack_start(*text, Gtk::PACK_SHRINK);
    frame->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
    frame->set_margin_top(6);
    frame->set_valign(Gtk::ALIGN_START);
    scroll->add(*frame);
    // The new label has no mark yet, so it is applied at once instead of at the next segment
    // change. For the other kinds of card _reading is null and this does nothing.
    _readingText();
  }
  // Packed even without a card: it takes up the spare height and so keeps the controls at the
  // bottom.
  _column.pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);

  const std::string hint = panelHint(_in);
  if (!hint.empty()) line(_column, hint, p.muted, 13, false, "voice-chat-hint");

  // The controls: the third control, end, microphone.
  _controlCount = controlCountFor(docked, _controls.routes);
  // The disc leaves 40 of the 116 wide covering control free: 116 - 40 = 76, which is also the
  // upper limit of the clamp.
  const int diameter2 = docked ? 56 : std::clamp(116 - 40, 64, 76);
  _row.set_homogeneous(true);
  _row.set_halign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_row, "voice-chat-controls-boundary");
  // Keys of the controls this build uses. Its size is the next free position, so end is at 1 after
  // a third control and at 0 without one.
  std::vector<std::string> wanted;
  if (docked) {
    _round(0, bargeIn ? "headset_mic" : "headset_off", std::string(tr("Ngắt lời bằng giọng")), diameter2, std::nullopt,
           bargeIn, "voice-chat-headset", _actions.toggleBargeIn);
    wanted.emplace_back("voice-chat-headset");
  } else if (_controls.routes > 1) {
    _round(0, _controls.routeHeadset ? "headphones" : "volume_up", _controls.routeName, diameter2, std::nullopt,
           _controls.routeSpeaker, "voice-chat-route", _actions.nextRoute);
    wanted.emplace_back("voice-chat-route");
  }
  _round(static_cast<int>(wanted.size()), "call_end", std::string(tr("Kết thúc")), diameter2, p.danger, false,
         "voice-chat-end", _actions.end);
  wanted.emplace_back("voice-chat-end");
  // With hold to talk the button reports holdDown and holdUp, and toggleMute is stored but not run
  // by a click.
  _round(static_cast<int>(wanted.size()), "mic_off", std::string(_controls.muted ? tr("Bật tiếng") : tr("Tắt tiếng")),
         diameter2, std::nullopt, _controls.muted, "voice-chat-mic", _actions.toggleMute, _in.holdToTalk);
  wanted.emplace_back("voice-chat-mic");
  // Sizes the controls in use and removes the rest, for example the route button after a change
  // from covering to docked.
  for (auto at = _rounds.begin(); at != _rounds.end();) {
    if (std::find(wanted.begin(), wanted.end(), at->first) != wanted.end()) {
      at->second.button->set_size_request(docked ? 104 : 116, -1);
      ++at;
      continue;
    }
    // A control this placement has no use for goes (after the turn: it may be its own press).
    toolkit::dropChild(*at->second.button);
    // erase() gives the next entry, so the loop goes on from there. If the control is wanted again
    // later, _roundOf() makes a new one.
    at = _rounds.erase(at);
  }
  if (_row.get_parent() != &_column) _column.pack_start(_row, Gtk::PACK_SHRINK);
  // The row was kept while title, lines, card and hint were packed after it, so it is moved back
  // to the end.
  _column.reorder_child(_row, -1);

  if (_controls.reminder) {
    auto* card2 = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    card2->get_style_context()->add_class("plimo-card");
    card2->set_valign(Gtk::ALIGN_END);
    card2->set_margin_start(12);
    card2->set_margin_end(12);
    card2->set_margin_bottom(docked ? 120 : 166);
    card2->set_border_width(12);
    Gtk::Label* words = chat::plainLabel(
        std::string(tr("Chỉ bật khi đeo tai nghe kín. Loa hoặc tai nghe hở sẽ làm bot tự nghe chính mình.")), p.text,
        13.5);
    words->set_line_wrap(true);
    card2->pack_start(*words, Gtk::PACK_EXPAND_WIDGET);
    Gtk::Button* close = chat::textButton(std::string(tr("Đóng")), p.tealText);
    toolkit::setControlKey(*close, "voice-chat-barge-in-warning-close");
    close->signal_clicked().connect([this] {
      // The panel clears its own copy and rebuilds, because the host's closeReminder only resets a
      // flag and does not call show().
      _controls.reminder = false;
      if (_actions.closeReminder) _actions.closeReminder();
      _build();
    });
    card2->pack_end(*close, Gtk::PACK_SHRINK);
    toolkit::setControlKey(*card2, "voice-chat-barge-in-warning");
    atk_object_set_role(card2->get_accessible()->gobj(), ATK_ROLE_NOTIFICATION);
    auto* paper = Gtk::make_managed<Gtk::EventBox>();
    paper->override_background_color(Gdk::RGBA(cssColour(p.panelHigh)));
    paper->add(*card2);
    paper->set_valign(Gtk::ALIGN_END);
    paper->set_margin_start(12);
    paper->set_margin_end(12);
    paper->set_margin_bottom(docked ? 120 : 166);
    // The distance from the bottom now belongs to the paper. Left on the card as well, it would
    // stretch the coloured paper below the words.
    card2->set_margin_bottom(0);
    _overlay.add_overlay(*paper);
  }

  // A press on the body acts as a tap while the bot speaks, or while a pause waits for one. In
  // other states, such as a pause that waits for something else, the release handler ignores it.
  _bodyTap = _in.state == VoiceChatState::speaking || (_in.state == VoiceChatState::paused && _in.waitsForTap);
  override_background_color(Gdk::RGBA(cssColour(p.panel)));
  // GTK creates widgets hidden, so the ones made in this build need showing.
  show_all();
}

}  // namespace plimo::voice_chat_views
