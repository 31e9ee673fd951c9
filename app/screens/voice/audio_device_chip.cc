/*
 * Builds the chip's face once, then lets two events drive it. A change signal from the devices
 * relabels the chip and, while the menu is open, queues a new filling of its entries; a click
 * starts the device watch if needed, asks for fresh inputs and toggles the menu. Each filling
 * deletes the old entries and builds them anew from the devices' current lists and choices.
 * Picking an entry closes the menu and hands the choice to the devices, and the label changes only
 * when their signal comes back through _refresh.
 */
#include "app/screens/voice/audio_device_chip.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>
#include <gtkmm/togglebutton.h>

#include <optional>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/voice/voice_text_style.h"
#include "app/state/app_environment.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/voice/voice_state.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::voice_views {

namespace {

constexpr int kLabelWidth = 78;
// The width of the entries alone: with the margin of 8 on either side the menu's content asks for
// 338.
constexpr int kMenuWidth = 322;
// A ticked entry keeps the menu's surface: the tick says it, not the theme's pressed look.
constexpr const char* kStyle =
    "#voice-chat-device-menu button, #voice-chat-device-menu button:checked { background-image: none;"
    " background-color: transparent; box-shadow: none; border-color: transparent; }"
    "#voice-chat-device-menu button:hover { background-color: alpha(@plimo_teal, 0.10); }";

}  // namespace

// Both constructors keep references to the state, the palette and the devices, so all three must
// outlive the chip.
AudioDeviceChip::AudioDeviceChip(AppState& state, const PlimoPalette& palette)
    : AudioDeviceChip(state, state.playback().audioDevices(), palette) {}

AudioDeviceChip::AudioDeviceChip(AppState& state, voice::AudioDevices& devices, const PlimoPalette& palette)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      _state(state),
      _palette(palette),
      _devices(devices),
      _guard(state.environment().clock()) {
  // The rules select by the name "voice-chat-device-menu", the same string the entries box gets as
  // its key below; change both together.
  toolkit::addScreenStyle(kStyle);
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* mic = Gtk::make_managed<Gtk::Label>();
  setIcon(*mic, "mic", _palette.text, 16);
  face->pack_start(*mic, Gtk::PACK_SHRINK);
  // The label never asks for more than its 78 units; a longer one ends in an ellipsis.
  auto* labelBox = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, 0,
                                                       message_list::Corners{0, 0, 0, 0});
  labelBox->setMaxWidth(kLabelWidth);
  _label.set_ellipsize(Pango::ELLIPSIZE_END);
  _label.set_single_line_mode(true);
  _label.set_xalign(0);
  labelBox->pack_start(_label, Gtk::PACK_EXPAND_WIDGET);
  face->pack_start(*labelBox, Gtk::PACK_SHRINK);
  auto* arrow = Gtk::make_managed<Gtk::Label>();
  setIcon(*arrow, "expand_more", _palette.muted, 16);
  face->pack_start(*arrow, Gtk::PACK_SHRINK);
  face->set_margin_start(12);
  face->set_margin_end(8);
  face->set_margin_top(6);
  face->set_margin_bottom(6);
  // The line colour here is only a start: _refresh at the end of the constructor sets the outline
  // by whether a microphone is chosen.
  _outline = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, 0,
                                                 message_list::Corners{18, 18, 18, 18}, _palette.line);
  _outline->pack_start(*face, Gtk::PACK_SHRINK);
  _chip.set_relief(Gtk::RELIEF_NONE);
  _chip.add(*_outline);
  _chip.set_tooltip_text(std::string(tr("Micro")));
  toolkit::setControlKey(_chip, "voice-chat-device");
  _chip.signal_clicked().connect(sigc::mem_fun(*this, &AudioDeviceChip::press));

  // Owned by the anchor from the _guard.anchor call on; the plain pointer stays behind for _fill
  // and menuBody, so it must not be deleted here.
  _entries = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
  _entries->set_size_request(kMenuWidth, -1);
  _entries->set_margin_start(8);
  _entries->set_margin_end(8);
  _entries->set_margin_top(8);
  _entries->set_margin_bottom(8);
  toolkit::setControlKey(*_entries, "voice-chat-device-menu");
  toolkit::MenuAnchor* anchor = _guard.anchor(_menu, std::unique_ptr<Gtk::Widget>(_entries), _chip);
  // Opened, the entries are filled again on every change of the devices.
  anchor->signalOpened().connect([this] { _fill(); });
  // The button went to the guard as the menu's anchor, so what is packed is the widget
  // escapeCloses hands back, not _chip itself.
  pack_start(*_guard.escapeCloses(*anchor), Gtk::PACK_SHRINK);
  show_all();

  // Connected once the label and outline exist, as _refresh writes to both. The signal tells only
  // later changes, hence the direct call for the first label.
  _changes = _devices.signalChanged().connect(sigc::mem_fun(*this, &AudioDeviceChip::_refresh));
  _refresh();
}

AudioDeviceChip::~AudioDeviceChip() {
  // Dropped first, so a fill still queued in the main loop finds its weak pointer expired and
  // leaves the members alone. The change signal goes next, before the menu is closed and
  // forgotten, so no _refresh can run in between.
  _alive.reset();
  _changes.disconnect();
  _menu.close();
  _guard.forget(_menu);
  // The member is emptied before the stop function runs, so the watch is stopped once and
  // watching() is already false during the call. A chip that was never opened has nothing to stop.
  if (_stopWatch) std::exchange(_stopWatch, nullptr)();
}

void AudioDeviceChip::press() {
  // Only a click that opens the menu asks for devices; the click that closes it goes straight to
  // the toggle.
  if (!_menu.isOpen()) {
    // The lists keep refreshing from the first opening on, so they are fresh whenever the menu shows.
    if (!_stopWatch) _stopWatch = _devices.watch();
    // Runs as a task beside the opening: the menu shows at once with the inputs known so far.
    _tasks.add(_devices.refreshInputs());
  }
  _guard.toggle(_menu);
}

// Brings the chip in line with the microphone in use. No value means the system default: the label
// reads "Mặc định" and the outline keeps the plain line colour; a chosen one gives its short label
// and the teal outline.
void AudioDeviceChip::_refresh() {
  const std::optional<voice::MicDevice> inUse = _devices.inputForOpen();
  // Device names come from the sound server: plain text.
  _label.set_text(inUse ? voice::shortDeviceLabel(inUse->label) : std::string(tr("Mặc định")));
  styleText(_label, _palette.text, 13, true);
  _accented = inUse.has_value();
  _outline->setColours(0, _accented ? _palette.teal : _palette.line);
  // The button holds a box of labels rather than a text of its own, so assistive tools are given
  // the name here, again at each change.
  _chip.get_accessible()->set_name(_label.get_text());
  if (_menu.isOpen() && !_fillQueued) {
    // Not at once: the change may come from an entry's own click, whose button the fill replaces.
    _fillQueued = true;
    // The idle step is not disconnected by the destructor, so it carries this weak pointer to
    // learn whether the chip still exists. _fillQueued folds several changes before that step into
    // one fill.
    std::weak_ptr<char> alive = _alive;
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      _fillQueued = false;
      // The menu may have closed since the fill was queued; it can then be skipped, since the next
      // opening fills the entries anyway.
      if (_menu.isOpen()) _fill();
    });
  }
}

void AudioDeviceChip::_fill() {
  // get_children returns a list of its own, so deleting a child, which also takes it out of the
  // box, does not disturb the loop.
  for (Gtk::Widget* child : _entries->get_children()) delete child;
  auto heading = [&](const char* icon, const std::string& text) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* glyph = Gtk::make_managed<Gtk::Label>();
    setIcon(*glyph, icon, _palette.teal, 14);
    row->pack_start(*glyph, Gtk::PACK_SHRINK);
    row->pack_start(*chat::plainLabel(text, _palette.teal, 11.5, true), Gtk::PACK_SHRINK);
    row->set_margin_start(8);
    row->set_margin_top(6);
    row->set_margin_bottom(4);
    _entries->pack_start(*row, Gtk::PACK_SHRINK);
  };
  auto entry = [&](const std::string& key, const std::string& text, bool ticked, std::function<void()> choose) {
    // Checkable: assistive tools read which entry is ticked. Set before the action is connected,
    // since setting it clicks.
    auto* button = Gtk::make_managed<Gtk::ToggleButton>();
    // A later click flips this state by itself, even on the entry already ticked; the tick is put
    // right by the next fill, which reads the devices again.
    button->set_active(ticked);
    button->set_relief(Gtk::RELIEF_NONE);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* mark = Gtk::make_managed<Gtk::Label>();
    // An unticked entry keeps an empty mark of the same width, 20, so the names line up under each
    // other.
    setIcon(*mark, ticked ? "check" : "", _palette.teal, 18);
    mark->set_size_request(20, -1);
    row->pack_start(*mark, Gtk::PACK_SHRINK);
    Gtk::Label* name = chat::plainLabel(text, _palette.text, 13.5);
    name->set_line_wrap(true);
    name->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    name->set_lines(2);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_xalign(0);
    name->set_max_width_chars(1);  // takes the menu's width, not the text's
    row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    button->add(*row);
    button->get_accessible()->set_name(text);
    toolkit::setControlKey(*button, key);
    button->signal_clicked().connect([this, choose = std::move(choose)] {
      _menu.close();
      choose();
    });
    _entries->pack_start(*button, Gtk::PACK_SHRINK);
  };

  // Read once for the whole fill, so all ticks in a section rest on the same answer. An empty
  // value ticks the default entry; otherwise the device whose id (inputs) or name (outputs)
  // matches is ticked.
  const std::optional<voice::MicDevice> input = _devices.inputForOpen();
  const std::optional<std::string> output = _devices.outputForPlay();
  heading("mic", std::string(tr("MICRO")));
  entry("voice-chat-device-in-default", std::string(tr("Mặc định của hệ thống")), !input,
        [this] { _tasks.add(_devices.chooseInput(std::nullopt)); });
  for (const voice::MicDevice& mic : _devices.inputs()) {
    // The closure copies the device, because the click comes long after the loop and a refresh may
    // have replaced the list by then.
    entry("voice-chat-device-in-" + mic.id, mic.label, input && input->id == mic.id,
          [this, mic] { _tasks.add(_devices.chooseInput(mic)); });
  }
  _entries->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  heading("volume_up", std::string(tr("LOA – TAI NGHE")));
  entry("voice-chat-device-out-default", std::string(tr("Mặc định của hệ thống")), !output,
        [this] { _tasks.add(_devices.chooseOutput(std::nullopt)); });
  for (const voice::OutputDevice& device : _devices.outputs()) {
    // Outputs are told apart by name, in the key and for the tick, while the user reads the
    // description.
    entry("voice-chat-device-out-" + device.name, device.description, output && *output == device.name,
          [this, device] { _tasks.add(_devices.chooseOutput(device)); });
  }
  _entries->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);

  auto* settings = Gtk::make_managed<Gtk::Button>();
  settings->set_relief(Gtk::RELIEF_NONE);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* gear = Gtk::make_managed<Gtk::Label>();
  setIcon(*gear, "settings", _palette.teal, 18);
  gear->set_size_request(20, -1);
  row->pack_start(*gear, Gtk::PACK_SHRINK);
  const std::string settingsText(tr("Cài đặt micro và loa…"));
  row->pack_start(*chat::plainLabel(settingsText, _palette.teal, 13.5, true), Gtk::PACK_SHRINK);
  settings->add(*row);
  settings->get_accessible()->set_name(settingsText);
  toolkit::setControlKey(*settings, "voice-chat-device-settings");
  settings->signal_clicked().connect([this] {
    _menu.close();
    _openSettings();
  });
  _entries->pack_start(*settings, Gtk::PACK_SHRINK);
  // New GTK widgets start hidden, and each fill makes new ones, so they must be shown every time.
  _entries->show_all();
}

void AudioDeviceChip::_openSettings() {
  // Signed out there are no settings to open (and the seek would wait for a later, unrelated opening).
  if (!get_mapped() || _state.user() == nullptr) return;
  // The settings open over the application's navigator wherever the chip stands (also in the voice
  // chat panel, which lies above it), scrolled to the audio section.
  SettingsScreen::seekWhenShown("set-audio-section");
  // Asked for after the seek is set, so that the section to scroll to is already known when the
  // settings show.
  _state.prefsState().requestSettings();
}

}  // namespace plimo::voice_views
