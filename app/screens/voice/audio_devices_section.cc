/*
 * Builds the sound settings and drives their level meter and test sound. Changes of focus,
 * mapping, scrolling, devices and voice state lead to _sync, which decides whether the section is
 * active, whether the meter copies a voice chat or a take, and whether it wants a stream of its
 * own. _reconcileMeter then opens or closes that stream one step at a time, and the readings of
 * all three sources reach the cells through level(). _refresh only brings texts and visibility in
 * line with the current state. The coroutines look at that state again after waiting, because the
 * user may have moved on meanwhile.
 */
#include "app/screens/voice/audio_devices_section.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>

#include <glibmm/main.h>
#include <gtkmm/separator.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "app/controls/rounded_rect.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice/voice_text_style.h"
#include "app/voice/recording_session.h"
#include "toolkit/screen_style.h"
#include "app/state/app_environment.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/recorder_process.h"
#include "app/voice_chat/pcm16.h"
#include "app/voice_chat/voice_chat_driver.h"
#include "toolkit/control_key.h"

namespace plimo::voice_views {

namespace {

constexpr size_t kMeterBlock = 1920;  // 960 samples, 60 ms at 16 kHz
// The bundle root is the library's assets folder, where app/ui.cmake copies assets/voice.
constexpr const char* kTestSound = "asset:///voice/sent.ogg";

// The section's frames take their colours from the theme by name, so that they follow a switch.
constexpr const char* kSectionStyle =
    ".audio-picker { background-color: @plimo_panel_high; border: 1px solid @plimo_line; border-radius: 10px; }"
    ".audio-tag { border: 1px solid @plimo_line; border-radius: 6px; }"
    ".audio-test { border: 1px solid @plimo_teal; border-radius: 10px; }"
    ".audio-hint { background-color: @plimo_amber_fill; border: 1px solid @plimo_amber; border-radius: 10px; }";

// The look is one of the class names in kSectionStyle. The box is managed, so the container it is
// packed into owns it, and callers must pack it.
Gtk::Box& frameOf(const char* look, Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL) {
  auto* frame = Gtk::make_managed<Gtk::Box>(orientation, 0);
  frame->get_style_context()->add_class(look);
  return *frame;
}

// Plain text in a role's colour.
Gtk::Label& plain(const std::string& line, PaletteRoleColour colour, double size, bool bold = false) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  // set_text takes the line literally, so a device name holding "&" or "<" shows as it is and is
  // not read as markup.
  label->set_text(line);
  styleText(*label, colour, size, bold);
  label->set_xalign(0);
  return *label;
}

Gtk::Label& small(const std::string& line, PaletteRoleColour colour, double size = 12) {
  Gtk::Label& label = plain(line, colour, size);
  label.set_line_wrap(true);
  label.set_max_width_chars(60);
  return label;
}

// The picker: a framed button as wide as its place, its label and an expand icon.
void picker(Gtk::Button& button, Gtk::Label& label, const std::string& key, const std::string& tooltip) {
  // The label belongs to the caller, which keeps changing its text later; the box, the icon and
  // the frame made here are managed and go with the button.
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  label.set_xalign(0);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  face->pack_start(label, Gtk::PACK_EXPAND_WIDGET);
  auto* more = Gtk::make_managed<Gtk::Label>();
  setIcon(*more, "expand_more", &PlimoPalette::muted, 20);
  face->pack_start(*more, Gtk::PACK_SHRINK);
  // A frame of its own: the theme's plain button is drawn for light surfaces.
  Gtk::Box* frame = &frameOf("audio-picker");
  face->set_margin_start(12);
  face->set_margin_end(8);
  face->set_margin_top(8);
  face->set_margin_bottom(8);
  frame->pack_start(*face, Gtk::PACK_EXPAND_WIDGET);
  button.set_relief(Gtk::RELIEF_NONE);
  button.add(*frame);
  button.set_tooltip_text(tooltip);
  toolkit::setControlKey(button, key);
}

std::string bluetoothNote() { return std::string(tr("Micro Bluetooth: nghe sẽ rè hơn khi micro này mở")); }

// The badge of a microphone's menu entry; empty when its kind says nothing to the user.
std::string micBadge(voice::MicKind kind) {
  // An empty result makes the menu entry leave out the whole badge frame, not draw an empty one.
  if (kind == voice::MicKind::usb) return "USB";
  if (kind == voice::MicKind::builtIn) return std::string(tr("Tích hợp"));
  if (voice::isBluetooth(kind)) return "Bluetooth";
  return "";
}

}  // namespace

// _look starts as lit, so this first call to look() with unlit is a real change. Were the field to
// start as unlit, look() would return early and the cell would have no accessible description.
MeterCell::MeterCell(int index) {
  set_size_request(4, 10);
  set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*this, "set-audio-meter-cell-" + std::to_string(index));
  look(Look::unlit);
}

void MeterCell::look(Look look) {
  if (look == _look) return;
  _look = look;
  get_accessible()->set_description(look == Look::unlit ? "audio-meter-unlit" : "audio-meter-lit");
  queue_draw();
}

// The palette is read on each draw, so a cell takes new theme colours the next time it is drawn.
// Returning true ends the handling of the draw signal.
bool MeterCell::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PlimoPalette& palette = PlimoPalette::current();
  const double w = get_allocated_width(), h = get_allocated_height(), r = 2;
  auto outline = [&](double inset) { addRoundedRect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r); };
  if (_look == Look::unlit) {
    // A 1 px line is centred on its path, so half a pixel of inset keeps it inside the cell and on
    // whole pixels: at a width of 6 the path runs from 0.5 to 5.5 and the line covers 0 to 1 and 5
    // to 6.
    outline(0.5);
    chat::setSource(cr, palette.panelHigh);
    cr->fill_preserve();
    chat::setSource(cr, palette.line);
    cr->set_line_width(1);
    cr->stroke();
    return true;
  }
  outline(0);
  chat::setSource(cr, palette.teal);
  cr->fill_preserve();
  // The peak mark is a lit cell with a translucent layer of the text colour over the teal;
  // fill_preserve kept the outline for this second fill.
  if (_look == Look::peak) {
    chat::setSource(cr, chat::withAlpha(palette.text, 0.35));
    cr->fill_preserve();
  }
  // The fills above preserve the path, so it is dropped here before the context goes back to GTK.
  cr->begin_new_path();
  return true;
}

// The closing set({0, 0}) counts as a change because _value starts at {-1, -1}; that gives the row
// its first description. The cells must exist by then, since set() indexes _cells up to
// kMeterCells.
LevelMeter::LevelMeter() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 3) {
  set_homogeneous(true);
  set_size_request(28 * 8, 30);
  toolkit::setControlKey(*this, "set-audio-meter");
  get_accessible()->set_role(Atk::ROLE_LEVEL_BAR);
  get_accessible()->set_name(std::string(tr("Micro")));
  for (int i = 0; i < voice::kMeterCells; ++i) {
    auto* cell = Gtk::make_managed<MeterCell>(i);
    _cells.push_back(cell);
    pack_start(*cell, Gtk::PACK_EXPAND_WIDGET);
  }
  set({0, 0});
}

// The pair holds the number of lit cells and the one-based place of the peak, with 0 for no peak.
// For {10, 14} cells 0 to 9 are lit, cell 13 is the peak and the rest are unlit. Where the peak
// falls inside the lit run, the peak look wins.
void LevelMeter::set(std::pair<int, int> value) {
  if (value == _value) return;
  _value = value;
  get_accessible()->set_description(std::to_string(value.first) + " / 28");
  // Only the cells whose look changes redraw.
  for (int i = 0; i < voice::kMeterCells; ++i) {
    const bool peak = value.second > 0 && i == value.second - 1;
    _cells[i]->look(peak ? MeterCell::Look::peak : i < value.first ? MeterCell::Look::lit : MeterCell::Look::unlit);
  }
}

AudioDevicesSection::AudioDevicesSection(AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), _state(state), _devices(state.playback().audioDevices()) {
  toolkit::addScreenStyle(kSectionStyle);
  toolkit::setControlKey(*this, "set-audio-section");
  // _build comes before the signals and _refresh, because _refresh uses _hintOff, which is null
  // until _build makes it.
  _build();
  _links.push_back(_devices.signalChanged().connect([this] {
    _sync();
    _refresh();
  }));
  // The barge-in choice, and the voice chat that holds the microphone.
  auto woken = [this] {
    // Counts the wakes from the two watches below; device changes and voice session changes do not
    // add to it.
    ++_wakes;
    _sync();
    _refresh();
  };
  _listening.watch(_state.playback().changes(), woken);
  _listening.watch(_state.voiceChats().changes(), woken);
  _links.push_back(
      _state.voiceOutbox().voice().signalChanged().connect(sigc::mem_fun(*this, &AudioDevicesSection::_sync)));
  // Only the texts are set here. The meter waits for on_map, since _sync treats an unmapped
  // section as inactive.
  _refresh();
}

AudioDevicesSection::~AudioDevicesSection() {
  // Set before anything is torn down, so that _sync, _meterError and the checks in the coroutines
  // turn back from here on.
  _disposed = true;
  _active = false;
  for (auto& link : _links) link.disconnect();
  _listening.stop();
  _focusLink.disconnect();
  _mirror.disconnect();
  _scrollLink.disconnect();
  _sizeLink.disconnect();
  if (_stopWatch) _stopWatch();
  // A _playTest still waiting holds an older number and so gives up when it resumes.
  ++_testGeneration;
  // The meter's recorder and the test player close on their own after the section has gone.
  if (std::shared_ptr<voice::RecordPackageBackend> recorder = std::move(_recorder)) {
    // Empty handlers replace the ones that captured this, so that closing the recorder does not
    // call back into a section that is gone.
    recorder->listen({});
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame
    // and keep the recorder alive across the waits, while the lambda object itself dies at the end
    // of this statement. The player below is handled the same way. Errors are swallowed, as no
    // section is left to show them.
    async::spawn([](std::shared_ptr<voice::RecordPackageBackend> r) -> async::Task<void> {
      try {
        co_await r->stop();
        co_await r->dispose();
      } catch (...) {
      }
    }(recorder), "audio settings");
  }
  if (std::shared_ptr<voice::MpvAudio> player = std::move(_testPlayer)) {
    async::spawn([](std::shared_ptr<voice::MpvAudio> p) -> async::Task<void> {
      try {
        co_await p->dispose();
      } catch (...) {
      }
    }(player), "audio settings");
  }
}

void AudioDevicesSection::_build() {
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  Gtk::Label& title = plain(kit::toUpper(std::string(tr("Micro và loa"))), &PlimoPalette::muted, 11.5, true);
  // The label owns this list, so the spacing is added in place and the list is not freed here.
  PangoAttrList* spaced = gtk_label_get_attributes(title.gobj());
  chat::addAttribute(spaced, pango_attr_letter_spacing_new(PANGO_SCALE));
  heading->pack_start(title, Gtk::PACK_SHRINK);
  Gtk::Box& tag = frameOf("audio-tag");
  Gtk::Label& tagText = plain(std::string(tr("chỉ máy tính này")), &PlimoPalette::muted, 10.5);
  tagText.set_margin_start(5);
  tagText.set_margin_end(5);
  tag.pack_start(tagText, Gtk::PACK_SHRINK);
  heading->pack_start(tag, Gtk::PACK_SHRINK);
  pack_start(*heading, Gtk::PACK_SHRINK);

  auto block = [&](const char* icon, const std::string& name, const std::string& line) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* glyph = Gtk::make_managed<Gtk::Label>();
    setIcon(*glyph, icon, &PlimoPalette::teal, 20);
    row->pack_start(*glyph, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->pack_start(plain(name, &PlimoPalette::text, 14, true), Gtk::PACK_SHRINK);
    texts->pack_start(small(line, &PlimoPalette::muted), Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*row, Gtk::PACK_SHRINK);
  };
  block("mic", std::string(tr("Micro")), std::string(tr("Dùng cho tin thoại và gọi thoại")));
  picker(_input, _inputLabel, "set-audio-in", std::string(tr("Micro")));
  _input.signal_clicked().connect([this] { _openMenu(true); });
  // The unique_ptr below hands the box to the anchor. _inEntries stays as a plain pointer through
  // which _openMenu refills it, and must not be deleted here; _outEntries works the same way.
  _inEntries = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
  pack_start(*Gtk::make_managed<toolkit::MenuAnchor>(_inMenu, std::unique_ptr<Gtk::Widget>(_inEntries), _input),
             Gtk::PACK_SHRINK);
  _bluetoothText.set_text(bluetoothNote());
  styleText(_bluetoothText, &PlimoPalette::amberText, 12);
  _bluetoothText.set_xalign(0);
  _bluetoothText.set_line_wrap(true);
  // Keeps a show_all on a parent from revealing the note; _refresh alone decides when it shows.
  // The two failure texts and the hint's button follow the same rule.
  _bluetoothText.set_no_show_all(true);
  toolkit::setControlKey(_bluetoothText, "set-audio-in-bluetooth");
  pack_start(_bluetoothText, Gtk::PACK_SHRINK);
  auto* meterRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  meterRow->pack_start(_meter, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Label& caption = small(std::string(tr("Nói thử — vạch nhảy theo giọng")), &PlimoPalette::muted, 11.5);
  caption.set_size_request(135, -1);
  meterRow->pack_start(caption, Gtk::PACK_SHRINK);
  pack_start(*meterRow, Gtk::PACK_SHRINK);
  _meterFailedText.set_text(std::string(tr("Không mở được micro")));
  styleText(_meterFailedText, &PlimoPalette::danger, 12);
  _meterFailedText.set_xalign(0);
  _meterFailedText.set_no_show_all(true);
  pack_start(_meterFailedText, Gtk::PACK_SHRINK);

  block("volume_up", std::string(tr("Loa / tai nghe")),
        std::string(tr("Giọng bot, tin thoại, nghe mẫu giọng và câu chờ phát ra đây")));
  auto* outputRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  picker(_output, _outputLabel, "set-audio-out", std::string(tr("Loa / tai nghe")));
  _output.signal_clicked().connect([this] { _openMenu(false); });
  _outEntries = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
  outputRow->pack_start(
      *Gtk::make_managed<toolkit::MenuAnchor>(_outMenu, std::unique_ptr<Gtk::Widget>(_outEntries), _output),
      Gtk::PACK_EXPAND_WIDGET);
  auto* testFace = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  testFace->pack_start(_testIcon, Gtk::PACK_SHRINK);
  testFace->pack_start(_testText, Gtk::PACK_SHRINK);
  Gtk::Box& testFrame = frameOf("audio-test");
  testFace->set_margin_start(9);
  testFace->set_margin_end(11);
  testFace->set_margin_top(7);
  testFace->set_margin_bottom(7);
  testFrame.pack_start(*testFace, Gtk::PACK_SHRINK);
  _test.set_relief(Gtk::RELIEF_NONE);
  _test.add(testFrame);
  toolkit::setControlKey(_test, "set-audio-test");
  _test.signal_clicked().connect(sigc::mem_fun(*this, &AudioDevicesSection::toggleTest));
  outputRow->pack_start(_test, Gtk::PACK_SHRINK);
  pack_start(*outputRow, Gtk::PACK_SHRINK);
  _testFailedText.set_text(std::string(tr("Không phát được âm thanh")));
  styleText(_testFailedText, &PlimoPalette::danger, 12);
  _testFailedText.set_xalign(0);
  _testFailedText.set_no_show_all(true);
  pack_start(_testFailedText, Gtk::PACK_SHRINK);

  // The hint: the setting's name in bold where the text names it.
  toolkit::setControlKey(_hintBox, "set-audio-hint");
  auto* mark = Gtk::make_managed<Gtk::Label>();
  setIcon(*mark, "warning", &PlimoPalette::amber, 18);
  mark->set_valign(Gtk::ALIGN_START);
  _hintBox.pack_start(*mark, Gtk::PACK_SHRINK);
  const std::string hint(
      tr("Tai nghe hở (kẹp tai, như FreeClip) hoặc loa: tiếng bot lọt lại vào micro. Nên tắt Ngắt lời bằng giọng."));
  const std::string setting(tr("Ngắt lời bằng giọng"));
  Gtk::Label& hintText = small(hint, &PlimoPalette::amberText, 12.5);
  // Pango attributes count in bytes, as std::string::find does, so the offsets need no conversion.
  // The Vietnamese name is 19 characters but 27 bytes with precomposed letters, and the bold range
  // runs from at to at + 27. If a translation words the name differently in the hint, find returns
  // npos and the hint stays unaccented by bold.
  if (const size_t at = hint.find(setting); at != std::string::npos) {
    chat::addAttribute(gtk_label_get_attributes(hintText.gobj()), pango_attr_weight_new(PANGO_WEIGHT_BOLD),
                       static_cast<guint>(at), static_cast<guint>(at + setting.size()));
  }
  _hintBox.pack_start(hintText, Gtk::PACK_EXPAND_WIDGET);
  _hintOff = Gtk::make_managed<Gtk::Button>();
  _hintOff->set_relief(Gtk::RELIEF_NONE);
  _hintOff->add(plain(std::string(tr("Tắt")), &PlimoPalette::amberText, 13, true));
  _hintOff->get_accessible()->set_name(std::string(tr("Tắt")));
  toolkit::setControlKey(*_hintOff, "set-audio-hint-off");
  _hintOff->set_no_show_all(true);
  // The click changes only the setting. The button goes away when _refresh next reads
  // voiceBargeIn(); the hint itself stays.
  _hintOff->signal_clicked().connect([this] { _state.playback().setVoiceBargeIn(false); });
  _hintBox.pack_start(*_hintOff, Gtk::PACK_SHRINK);
  Gtk::Box& hintFrame = frameOf("audio-hint", Gtk::ORIENTATION_VERTICAL);
  _hintBox.set_margin_start(9);
  _hintBox.set_margin_end(9);
  _hintBox.set_margin_top(7);
  _hintBox.set_margin_bottom(7);
  hintFrame.pack_start(_hintBox, Gtk::PACK_SHRINK);
  pack_start(hintFrame, Gtk::PACK_SHRINK);
  pack_start(small(std::string(tr("Âm báo tin mới vẫn theo hệ thống. Chọn ở đây chỉ lưu trên máy này.")),
                   &PlimoPalette::muted, 11.5),
             Gtk::PACK_SHRINK);
}

// Three cases: nothing chosen gives the system default's text, a chosen device that is present
// gives its label, and a missing one gives the label with a note, such as "USB Mic — không thấy,
// đang dùng mặc định". The choice is kept while the device is away.
std::string AudioDevicesSection::_label(bool input) const {
  const std::optional<voice::SavedDevice>& chosen = input ? _devices.chosenInput() : _devices.chosenOutput();
  if (!chosen) return std::string(tr("Mặc định của hệ thống"));
  if (input ? _devices.inputMissing() : _devices.outputMissing()) {
    return trf("{name} — không thấy, đang dùng mặc định", {{"name", chosen->label}});
  }
  return chosen->label;
}

void AudioDevicesSection::_refresh() {
  // Device names come from the sound server: plain text.
  _inputLabel.set_text(_label(true));
  styleText(_inputLabel, _devices.inputMissing() ? &PlimoPalette::muted : &PlimoPalette::text, 14);
  _outputLabel.set_text(_label(false));
  styleText(_outputLabel, _devices.outputMissing() ? &PlimoPalette::muted : &PlimoPalette::text, 14);
  // Asks for the microphone that would be opened, which need not be the chosen one, so the
  // Bluetooth note follows the device in use. With no device given the note is hidden.
  const std::optional<voice::MicDevice> inUse = _devices.inputForOpen();
  _bluetoothText.set_visible(inUse && voice::isBluetooth(inUse->kind));
  // A refused permission and a stream that failed share this one text.
  _meterFailedText.set_visible(_meterFailed || _noPermission);
  setIcon(_testIcon, _testing ? "stop" : "play_arrow", &PlimoPalette::teal, 18);
  _testText.set_text(std::string(tr(_testing ? "Dừng" : "Phát thử")));
  styleText(_testText, &PlimoPalette::teal, 13.5, true);
  _test.get_accessible()->set_name(_testText.get_text());
  _testFailedText.set_visible(_testFailed);
  _hintOff->set_visible(_state.playback().voiceBargeIn());
}

// The entries are rebuilt on each opening, so the list and the check mark match the devices known
// at that moment; a device that appears while the menu is open is not added to it.
void AudioDevicesSection::_openMenu(bool input) {
  Gtk::Box& entries = input ? *_inEntries : *_outEntries;
  toolkit::MenuController& menu = input ? _inMenu : _outMenu;
  // get_children returns a vector of its own, so deleting the widgets, which also takes them out
  // of the box, does not disturb the loop.
  for (Gtk::Widget* child : entries.get_children()) delete child;
  const std::string base = input ? "set-audio-in" : "set-audio-out";
  const std::optional<voice::SavedDevice>& chosen = input ? _devices.chosenInput() : _devices.chosenOutput();
  auto entry = [&](const std::string& key, const std::string& text, const std::string& line, bool checked,
                   bool muted, std::function<void()> choose, const std::string& badge = "") {
    // Checkable entries: assistive tools read which one is checked. Set before the action is
    // connected, since setting it clicks.
    auto* button = Gtk::make_managed<Gtk::ToggleButton>();
    button->set_active(checked);
    button->set_relief(Gtk::RELIEF_NONE);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* mark = Gtk::make_managed<Gtk::Label>();
    // An unchecked entry keeps an empty mark of the same width, so the texts of all entries line
    // up.
    setIcon(*mark, checked ? "check" : "", &PlimoPalette::teal, 18);
    mark->set_size_request(18, -1);
    row->pack_start(*mark, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    texts->pack_start(plain(text, muted ? &PlimoPalette::muted : &PlimoPalette::text, 14),
                      Gtk::PACK_SHRINK);
    if (!line.empty()) texts->pack_start(plain(line, &PlimoPalette::muted, 11.5), Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    if (!badge.empty()) {
      Gtk::Box& tag = frameOf("audio-tag");
      Gtk::Label& tagText = plain(badge, &PlimoPalette::muted, 10.5, true);
      tagText.set_margin_start(5);
      tagText.set_margin_end(5);
      tag.pack_start(tagText, Gtk::PACK_SHRINK);
      tag.set_valign(Gtk::ALIGN_CENTER);
      toolkit::setControlKey(tag, key + "-badge");
      row->pack_start(tag, Gtk::PACK_SHRINK);
    }
    button->add(*row);
    button->set_size_request(-1, 48);
    button->get_accessible()->set_name(text);
    toolkit::setControlKey(*button, key);
    // menu refers to a member, not to a local object, so the reference still holds when the click
    // comes after _openMenu has returned.
    button->signal_clicked().connect([&menu, choose = std::move(choose)] {
      menu.close();
      choose();
    });
    entries.pack_start(*button, Gtk::PACK_SHRINK);
  };
  auto pick = [this, input](std::optional<voice::MicDevice> mic, std::optional<voice::OutputDevice> out) {
    if (input) {
      // _reconcileMeter skips a meter marked as failed, so a pick clears the marks first; this
      // also lets the user retry by picking the same microphone again.
      _noPermission = _meterFailed = false;
      _tasks.add(_devices.chooseInput(std::move(mic)));
    } else {
      _tasks.add(_devices.chooseOutput(std::move(out)));
    }
  };
  entry(base + "-default", std::string(tr("Mặc định của hệ thống")),
        std::string(tr("Theo cài đặt âm thanh của hệ thống")), !chosen, false,
        [pick] { pick(std::nullopt, std::nullopt); });
  entries.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  bool listed = false;
  if (input) {
    for (const voice::MicDevice& mic : _devices.inputs()) {
      const bool checked = chosen && chosen->id == mic.id;
      listed = listed || checked;
      entry(base + "-" + mic.id, mic.label, voice::isBluetooth(mic.kind) ? bluetoothNote() : "", checked, false,
            [pick, mic] { pick(mic, std::nullopt); }, micBadge(mic.kind));
    }
  } else {
    for (const voice::OutputDevice& out : _devices.outputs()) {
      // An output is saved under its name, which plays the part that the id plays for a
      // microphone.
      const bool checked = chosen && chosen->id == out.name;
      listed = listed || checked;
      entry(base + "-" + out.name, out.description, "", checked, false, [pick, out] { pick(std::nullopt, out); });
    }
  }
  // A saved device that is unplugged is in neither list. Without this entry the menu would show no
  // checked line at all, since the default is checked only when nothing is chosen.
  if (chosen && !listed && (input ? _devices.inputMissing() : _devices.outputMissing())) {
    // A copy, because the entry's click comes after this call has ended and the saved choice may
    // have changed by then.
    const voice::SavedDevice saved = *chosen;
    entry(base + "-" + saved.id, _label(input), "", true, true, [pick, saved, input] {
      if (input) {
        pick(voice::MicDevice{saved.id, saved.label}, std::nullopt);
      } else {
        voice::OutputDevice out;
        out.name = saved.id;
        out.description = saved.label;
        pick(std::nullopt, out);
      }
    });
  }
  // Makes the menu at least as wide as its picker.
  entries.set_size_request((input ? _input : _output).get_allocated_width(), -1);
  entries.show_all();
  menu.open();
}

void AudioDevicesSection::on_map() {
  Gtk::Box::on_map();
  // One link to the window's focus however often the section is shown again.
  _focusLink.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    _focusLink = window->property_is_active().signal_changed().connect(sigc::mem_fun(*this, &AudioDevicesSection::_sync));
  }
  // Scrolled out of view the section lets the microphone go, as when it is hidden.
  _scrollLink.disconnect();
  _sizeLink.disconnect();
  // The nearest scrolled window above the section is the one that counts. Its scroll position and
  // its size are both followed, since a resize can also bring the section into view or push it
  // out.
  for (Gtk::Widget* up = get_parent(); up != nullptr; up = up->get_parent()) {
    if (auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(up)) {
      _scrolled = scrolled;
      _scrollLink = scrolled->get_vadjustment()->signal_value_changed().connect(
          sigc::mem_fun(*this, &AudioDevicesSection::_sync));
      _sizeLink = scrolled->signal_size_allocate().connect([this](Gtk::Allocation&) { _sync(); });
      break;
    }
  }
  _sync();
}

void AudioDevicesSection::on_unmap() {
  // The base call comes first, because it clears the mapped flag that _sync reads below. _sync
  // then finds the section inactive, lets the microphone go and stops the test sound.
  Gtk::Box::on_unmap();
  _focusLink.disconnect();
  _scrollLink.disconnect();
  _sizeLink.disconnect();
  _scrolled = nullptr;
  _sync();
}

// y is the section's top measured from the top of the scrolled window, negative once it has
// scrolled past. With a section 600 high in a view 400 high, y = -500 still leaves 100 px showing,
// while y = -600 or y = 400 leaves none. Outside a scrolled window the section counts as on
// screen.
bool AudioDevicesSection::_onScreen() {
  if (_scrolled == nullptr) return true;
  int x = 0;
  int y = 0;
  if (!translate_coordinates(*_scrolled, 0, 0, x, y)) return false;
  return y + get_allocated_height() > 0 && y < _scrolled->get_allocated_height();
}

// The shared way into the meter. Readings that arrive while the section is inactive are dropped,
// so a late one cannot light cells that _sync has just cleared; infinite and NaN readings are
// dropped too. The clock's milliseconds are turned into microseconds for the hold.
void AudioDevicesSection::level(double dbfs) {
  if (!_active || !std::isfinite(dbfs)) return;
  _meter.set(_hold.take(dbfs, _state.environment().clock().monotonicMs() * 1000));
}

// May be called at any time and as often as wanted: it compares the present state with the
// remembered one and acts on the differences. Callers need not know what changed.
void AudioDevicesSection::_sync() {
  if (_disposed) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  const bool active = get_mapped() && window != nullptr && window->is_active() && window->get_visible() && _onScreen();
  if (active != _active) {
    _active = active;
    if (active) {
      _stopWatch = _devices.watch();
      _tasks.add(_devices.refreshInputs());
    } else {
      // The member is emptied before the function runs, so neither a nested _sync nor the
      // destructor calls it a second time.
      if (_stopWatch) std::exchange(_stopWatch, nullptr)();
      _hold.reset();
      _meter.set({0, 0});
      _stopTest();
    }
  }
  // While something else holds the microphone the meter shows its level instead of opening a stream
  // of its own: a voice chat with a bot first, else a live take.
  voice::VoiceSession& session = _state.voiceOutbox().voice();
  voice_chat::VoiceChatDriver* chat = _state.voiceChats().voiceChat();
  // A finished chat counts as none, which ends the mirroring even though the driver is still
  // there.
  if (chat != nullptr && chat->finished()) chat = nullptr;
  const bool takeLive = session.phase() == voice::RecPhase::holding || session.phase() == voice::RecPhase::locked;
  Mirror mirror = Mirror::none;
  if (active && chat != nullptr) {
    mirror = Mirror::voiceChat;
  } else if (active && takeLive) {
    mirror = Mirror::take;
  }
  // The driver is compared as well as the kind, so going straight from one voice chat to another
  // moves the link to the new one. The hold is reset so that the old source's peak does not
  // linger.
  if (mirror != _mirroring || (mirror == Mirror::voiceChat && chat != _mirroredChat)) {
    _mirroring = mirror;
    _mirroredChat = mirror == Mirror::voiceChat ? chat : nullptr;
    _mirror.disconnect();
    _hold.reset();
    _meter.set({0, 0});
    if (mirror == Mirror::take) {
      auto take = [this] {
        voice::VoiceRecorder* recorder = _state.voiceOutbox().voice().recorder();
        // Before the take has a recorder or a first level, the meter is given -60 dBFS.
        level(recorder != nullptr && !recorder->levels().empty() ? recorder->levels().back() : -60);
      };
      _mirror = session.recordingClock().signalChanged().connect(take);
      // Shows the present level at once, without waiting for the next tick of the recording clock.
      take();
    } else if (mirror == Mirror::voiceChat) {
      _mirror = chat->levelSource().signalChanged().connect([this, chat] { level(chat->level()); });
      level(chat->level());
    }
  }
  // Any phase of the voice session rules out a stream of its own, not just the two that are
  // mirrored. In the other phases, the meter has neither a source to copy nor a stream.
  const bool wanted = active && !session.phase().has_value() && !_state.voiceChats().voiceChatBusy();
  const std::optional<voice::MicDevice> in = _devices.inputForOpen();
  const std::optional<std::string> inId = in ? std::optional(in->id) : std::nullopt;
  // A failure or refusal belongs to one attempt with one microphone. When the wish or the input
  // changes it is forgotten, so leaving the section and coming back tries again.
  if (wanted != _meterWanted || inId != _wantedInput) {
    _meterWanted = wanted;
    _wantedInput = inId;
    _noPermission = _meterFailed = false;
  }
  // One meter step at a time: a step asked for while one runs runs after it.
  if (_meterBusy) {
    // One flag is enough: if _sync asks three times during one step, a single further pass
    // follows, and it reads the state as it is then.
    _meterAgain = true;
    return;
  }
  _tasks.add(_reconcileMeter());
}

// Brings the recorder in line with _meterWanted and the input to open. Each pass reads both
// afresh, and a continue jumps to the loop's condition, so a request noted in _meterAgain still
// gets its pass.
async::Task<void> AudioDevicesSection::_reconcileMeter() {
  _meterBusy = true;
  do {
    _meterAgain = false;
    try {
      if (_disposed || !_meterWanted) {
        co_await _closeMeter();
        continue;
      }
      // A failed meter is not retried by itself; otherwise a microphone that cannot be opened
      // would be tried again on each _sync.
      if (_meterFailed) continue;
      const std::optional<voice::MicDevice> want = _devices.inputForOpen();
      const std::optional<std::string> wantId = want ? std::optional(want->id) : std::nullopt;
      // Nothing to do when this input is already streaming or has been refused. A recorder for
      // another input falls through and is closed before a new one is made.
      if (_recorder && _meterInput == wantId && (_streaming || _noPermission)) continue;
      co_await _closeMeter();
      if (_disposed || !_meterWanted) continue;
      _recorder = _state.voiceOutbox().makeRecorderBackend ? _state.voiceOutbox().makeRecorderBackend()
                                             : std::make_unique<voice::RecorderProcess>(_state.environment().clock());
      _meterInput = wantId;
      const bool allowed = co_await _recorder->hasPermission(false);
      // Tells after a wait whether the step is out of date. If microphone A is starting when the
      // user picks B, the id now is B while wantId is A, so the recorder for A is closed and the
      // pass asked for by _sync opens B.
      auto moved = [&] {
        const std::optional<voice::MicDevice> now = _devices.inputForOpen();
        return _disposed || !_meterWanted || (now ? std::optional(now->id) : std::nullopt) != wantId;
      };
      if (moved()) {
        co_await _closeMeter();
        continue;
      }
      _noPermission = !allowed;
      _meterFailed = false;
      _refresh();
      if (!allowed) continue;
      // Drops the part block left from the last stream, which would otherwise be joined to the
      // first samples of this one.
      _buffer.clear();
      _recorder->listen(voice::RecorderEvents{
          .state = [this](voice::RecorderState state) {
            // _streaming is true only between a completed start and _closeMeter, so a stop asked
            // for here is not taken for a failure.
            if (state == voice::RecorderState::stopped && _streaming) _meterError();
          },
          .error = [this](std::exception_ptr) { _meterError(); },
          .samples = [this](std::string_view chunk) {
            if (_disposed || !_meterWanted) return;
            _buffer.append(chunk);
            size_t at = 0;
            // Chunks come in any size and are cut into whole blocks. With 5000 bytes waiting, two
            // blocks are measured, at ends at 3840, and 1160 bytes stay until a later chunk fills
            // them up. The used bytes are erased once, after the loop.
            for (; _buffer.size() - at >= kMeterBlock; at += kMeterBlock) {
              level(voice_chat::dbfsOfPcm16(std::span(reinterpret_cast<const uint8_t*>(_buffer.data() + at), kMeterBlock)));
            }
            _buffer.erase(0, at);
          }});
      // The format has to agree with kMeterBlock: one channel of 16-bit samples at 16000 Hz is
      // 32000 bytes a second, so 1920 bytes are 60 ms. The processing options are off, so the
      // meter does not ask for a level altered by them.
      voice::RecordConfig config{.encoder = voice::AudioEncoder::pcm16, .bitRate = 128000, .sampleRate = 16000,
                                 .channels = 1, .device = wantId, .autoGain = false, .echoCancel = false,
                                 .noiseSuppress = false};
      co_await _recorder->startStream(config);
      if (moved()) {
        co_await _closeMeter();
        continue;
      }
      _streaming = true;
    } catch (...) {
      _meterError();
    }
  } while (_meterAgain && !_disposed);
  _meterBusy = false;
}

// Reached from the recorder's handlers and from the catch in _reconcileMeter. It marks the failure
// and clears the meter but does not close the recorder, which may be the very caller.
void AudioDevicesSection::_meterError() {
  if (_disposed) return;
  _meterFailed = true;
  _hold.reset();
  _meter.set({0, 0});
  _refresh();
  // _sync runs from the main loop, once the present call has unwound. The section may be destroyed
  // before that, so the callback holds a weak pointer to _alive and does nothing once it has
  // expired.
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<char>(_alive)] {
    if (!alive.expired()) _sync();
  });
}

async::Task<void> AudioDevicesSection::_closeMeter() {
  // Taken out of the member before the first wait, so that _recorder is already empty for whatever
  // runs meanwhile, including the destructor.
  std::unique_ptr<voice::RecordPackageBackend> recorder = std::move(_recorder);
  _streaming = false;
  _meterInput.reset();
  if (!recorder) co_return;
  recorder->listen({});
  try {
    co_await recorder->stop();
  } catch (...) {
  }
  // A try block of its own, so that a failing stop does not keep the recorder from being disposed.
  try {
    co_await recorder->dispose();
  } catch (...) {
  }
}

void AudioDevicesSection::toggleTest() {
  if (_testing) {
    _stopTest();
    return;
  }
  // Each start and each stop raises the number. If start 1 is still opening when the user stops
  // (2) and starts again (3), the first task finds 1 against 3 and leaves the new test alone.
  const int generation = ++_testGeneration;
  _testing = true;
  _testFailed = false;
  _refresh();
  _tasks.add(_playTest(generation));
}

async::Task<void> AudioDevicesSection::_playTest(int generation) {
  if (_disposed || generation != _testGeneration) co_return;
  try {
    if (!_testPlayer) {
      // The player is made at the first test and used again for later ones, so its two signals are
      // connected once.
      _testPlayer = _state.playback().newVoiceEngine();
      _links.push_back(_testPlayer->completed().connect([this] { _stopTest(); }));
      _links.push_back(_testPlayer->errors().connect([this](const std::string&) {
        _testFailed = true;
        _stopTest();
        // _stopTest returns early when no test is running and then refreshes nothing, so the
        // failure text needs this call.
        _refresh();
      }));
    }
    co_await _testPlayer->open(voice::PlaySource{.url = kTestSound});
    if (_disposed || generation != _testGeneration) co_return;
    co_await _testPlayer->play();
    // The test may have been stopped while play() was pending, and that stop may have reached the
    // player too early to matter, so it is sent again.
    if (_disposed || generation != _testGeneration) co_await _testPlayer->stop();
  } catch (...) {
    // An outdated attempt that fails must not mark the newer one as failed or end it.
    if (_disposed || generation != _testGeneration) co_return;
    _testing = false;
    _testFailed = true;
    _refresh();
  }
}

void AudioDevicesSection::_stopTest() {
  // Raised before the check on _testing, so a task still waiting is outdated in either case.
  ++_testGeneration;
  if (!_testing) return;
  _testing = false;
  if (!_disposed) _refresh();
  if (_testPlayer) {
    // The player goes in as a parameter, which the coroutine's frame keeps; a capture would vanish
    // with the lambda. A failing stop is ignored, since the button has already gone back to its
    // resting state.
    _tasks.add([](voice::MpvAudio* player) -> async::Task<void> {
      try {
        co_await player->stop();
      } catch (...) {
      }
    }(_testPlayer.get()));
  }
}

}  // namespace plimo::voice_views
