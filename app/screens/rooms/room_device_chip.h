#pragma once

// One side of a room's audio device choice: the microphone chip or the speaker chip, with the short
// label of the device in use ("Mặc định" when it is not among the devices there are now) and a menu
// of "Mặc định" and every device. The device lists are watched from the first opening of the menu
// until it closes; always drawn with the dark palette.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/async/clock.h"
#include "app/async/task_group.h"
#include "app/controls/menu_guard.h"
#include "app/voice/audio_devices.h"
#include "toolkit/menu_anchor.h"

namespace plimo::rooms_view {

// The chip's label for `devices`: the microphone in use or the speaker in use, shortened.
std::string roomChipLabel(const voice::AudioDevices& devices, bool microphone);

class RoomDeviceChip : public Gtk::Box {
 public:
  RoomDeviceChip(async::Clock& clock, voice::AudioDevices& devices, bool microphone);
  ~RoomDeviceChip() override;

  // Follows other devices: the menu closes and the watch ends.
  void setDevices(voice::AudioDevices& devices);
  std::string label() const { return _label.get_text(); }
  bool watching() const { return static_cast<bool>(_stopWatch); }
  bool menuOpen() const { return _menu.isOpen(); }

 private:
  std::string _key() const { return _microphone ? "room-device-in" : "room-device-out"; }
  void _pressed();
  void _draw();
  void _fillMenu();
  void _endWatch();
  void _guardChanged();

  voice::AudioDevices* _devices;
  bool _microphone;
  MenuGuard _guard;
  toolkit::MenuController _menu;
  std::function<void()> _stopWatch;
  sigc::connection _listening;
  Gtk::Button _face;
  Gtk::Label _label;
  Gtk::Box* _entries = nullptr;
  async::TaskGroup _tasks{"rooms"};
};

}  // namespace plimo::rooms_view
