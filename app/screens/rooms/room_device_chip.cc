/*
 * Shows the audio device in use on a pill button and offers the others in a menu anchored to it. A
 * press on the closed menu starts a device watch and an input refresh, then the entries are filled
 * and the menu toggled. Choosing an entry closes the menu and hands the choice to the devices as a
 * task. The devices' change signal redraws the label and, while the menu is open, its entries too.
 */
#include "app/screens/rooms/room_device_chip.h"

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/rooms/room_buttons.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::rooms_view {
namespace {

const PlimoPalette& dark() { return PlimoPalette::dark(); }

}  // namespace

std::string roomChipLabel(const voice::AudioDevices& devices, bool microphone) {
  std::optional<std::string> label;
  if (microphone) {
    if (std::optional<voice::MicDevice> in = devices.inputForOpen()) label = in->label;
  } else if (std::optional<std::string> out = devices.outputForPlay()) {
    // The output in use is known by name only, so its description is looked up here. A name that
    // is not in the list leaves the label empty, and the default text is returned below.
    for (const voice::OutputDevice& device : devices.outputs()) {
      if (device.name == *out) label = device.description;
    }
  }
  if (!label) return std::string(tr("Mặc định"));
  return voice::shortDeviceLabel(*label);
}

RoomDeviceChip::RoomDeviceChip(async::Clock& clock, voice::AudioDevices& devices, bool microphone)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _devices(&devices), _microphone(microphone), _guard(clock) {
  _guard.watch(_menu);
  auto* pill = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 6, dark().panelHigh,
                                                   message_list::Corners{16, 16, 16, 16});
  pill->set_margin_start(0);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  inner->set_margin_start(10);
  inner->set_margin_end(12);
  inner->set_margin_top(6);
  inner->set_margin_bottom(6);
  inner->pack_start(*chat::iconGlyph(microphone ? "mic" : "volume_up", dark().text, 16), Gtk::PACK_SHRINK);
  styleRoomLabel(_label, dark().text, 13);
  _label.set_ellipsize(Pango::ELLIPSIZE_END);
  _label.set_max_width_chars(14);
  inner->pack_start(_label, Gtk::PACK_SHRINK);
  pill->pack_start(*inner, Gtk::PACK_SHRINK);
  _face.set_relief(Gtk::RELIEF_NONE);
  _face.add(*pill);
  toolkit::setControlKey(_face, _key());
  _face.signal_clicked().connect(sigc::mem_fun(*this, &RoomDeviceChip::_pressed));
  auto card = std::make_unique<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, dark().panel,
                                                 message_list::Corners{12, 12, 12, 12}, dark().line);
  _entries = card.get();
  toolkit::MenuAnchor* anchor = _guard.anchor(_menu, std::move(card), _face);
  pack_start(*_guard.escapeCloses(*anchor), Gtk::PACK_SHRINK);
  _guard.signalCanPop().connect(sigc::mem_fun(*this, &RoomDeviceChip::_guardChanged));
  _listening = _devices->signalChanged().connect(sigc::mem_fun(*this, &RoomDeviceChip::_draw));
  _draw();
}

RoomDeviceChip::~RoomDeviceChip() {
  // The signal goes first, so nothing redraws during teardown. The menu is declared after the
  // guard and therefore destroyed before it, which is why the guard has to forget it here.
  _listening.disconnect();
  _menu.close();
  _guard.forget(_menu);
  _endWatch();
}

void RoomDeviceChip::setDevices(voice::AudioDevices& devices) {
  if (&devices == _devices) return;
  // The open entries and the stop function both belong to the old devices, so both are dealt with
  // before the pointer moves on.
  _menu.close();
  _endWatch();
  _listening.disconnect();
  _devices = &devices;
  _listening = _devices->signalChanged().connect(sigc::mem_fun(*this, &RoomDeviceChip::_draw));
  _draw();
}

void RoomDeviceChip::_pressed() {
  if (!_menu.isOpen()) {
    // A watch that is still running is kept: overwriting its stop function would leave no way to
    // end it.
    if (!_stopWatch) _stopWatch = _devices->watch();
    _tasks.add(_devices->refreshInputs());
  }
  // Filled before the toggle so that the menu opens with the devices known now; a later change
  // signal fills it again through the draw.
  _fillMenu();
  _guard.toggle(_menu);
}

void RoomDeviceChip::_guardChanged() {
  if (!_menu.isOpen()) _endWatch();
}

void RoomDeviceChip::_endWatch() {
  // The member is emptied before the call, so a repeated or nested call finds nothing to stop.
  if (auto stop = std::exchange(_stopWatch, nullptr)) stop();
}

void RoomDeviceChip::_draw() {
  const std::string text = roomChipLabel(*_devices, _microphone);
  _label.set_text(text);
  _face.get_accessible()->set_name(std::string(tr(_microphone ? "Micro" : "Loa")) + ": " + text);
  if (_menu.isOpen()) _fillMenu();
}

void RoomDeviceChip::_fillMenu() {
  toolkit::dropChildren(*_entries);
  auto add = [this](const std::string& id, const std::string& label, std::function<void()> choose) {
    Gtk::Button* button = chat::textButton(label, dark().text);
    // The microphone chip's default entry, for example, gets the key "room-device-in-default".
    toolkit::setControlKey(*button, _key() + "-" + id);
    // The menu closes before the choice is made.
    button->signal_clicked().connect([this, choose = std::move(choose)] {
      _menu.close();
      // With the menu closed, a change signal raised by the choice does not refill it, so this
      // button is not dropped while its own handler runs.
      choose();
    });
    _entries->pack_start(*button, Gtk::PACK_SHRINK);
  };
  voice::AudioDevices& devices = *_devices;
  if (_microphone) {
    add("default", std::string(tr("Mặc định")), [this, &devices] { _tasks.add(devices.chooseInput(std::nullopt)); });
    for (const voice::MicDevice& device : devices.inputs()) {
      // The device is copied into the handler, because the click comes long after this pass of the
      // loop has ended.
      add(device.id, device.label, [this, &devices, device] { _tasks.add(devices.chooseInput(device)); });
    }
  } else {
    add("default", std::string(tr("Mặc định")), [this, &devices] { _tasks.add(devices.chooseOutput(std::nullopt)); });
    for (const voice::OutputDevice& device : devices.outputs()) {
      add(device.name, device.description, [this, &devices, device] { _tasks.add(devices.chooseOutput(device)); });
    }
  }
  // New GTK widgets start hidden, so each refill has to show its buttons.
  _entries->show_all();
}

}  // namespace plimo::rooms_view
