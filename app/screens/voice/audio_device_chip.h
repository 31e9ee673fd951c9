#pragma once

// A small chip naming the microphone in use; a click opens a menu that chooses the microphone and the
// output device without leaving the screen, its last entry opening the settings at the audio section.
// The call screen and the voice chat panel place it; it does all of its work itself (the device watch
// starts at the first opening and lasts as long as the chip) and changes the choice only through
// AudioDevices, which calls and players follow by themselves.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/appearance/plimo_palette.h"
#include "app/async/task_group.h"
#include "app/controls/menu_guard.h"
#include "app/screens/settings/settings_screen.h"
#include "app/state/app_state.h"
#include "app/voice/audio_devices.h"
#include "toolkit/menu_anchor.h"

namespace plimo::chat {
class RoundedBox;
}

namespace plimo::voice_views {

class AudioDeviceChip : public Gtk::Box {
 public:
  AudioDeviceChip(AppState& state, const PlimoPalette& palette);
  // Over other devices than the state's (tests give scripted ones).
  AudioDeviceChip(AppState& state, voice::AudioDevices& devices, const PlimoPalette& palette);
  ~AudioDeviceChip() override;
  AudioDeviceChip(const AudioDeviceChip&) = delete;
  AudioDeviceChip& operator=(const AudioDeviceChip&) = delete;

  // What a click on the chip does.
  void press();
  bool menuOpen() const { return _menu.isOpen(); }
  // The chip's label and whether its outline has the accent colour (a chosen microphone is in use).
  std::string label() const { return _label.get_text(); }
  bool accented() const { return _accented; }
  bool watching() const { return static_cast<bool>(_stopWatch); }
  Gtk::Widget& menuBody() { return *_entries; }

 private:
  void _refresh();
  void _fill();
  void _openSettings();

  AppState& _state;
  const PlimoPalette& _palette;
  voice::AudioDevices& _devices;
  MenuGuard _guard;
  toolkit::MenuController _menu;
  Gtk::Button _chip;
  chat::RoundedBox* _outline = nullptr;
  Gtk::Label _label;
  Gtk::Box* _entries = nullptr;
  bool _accented = false;
  bool _fillQueued = false;
  std::function<void()> _stopWatch;
  sigc::connection _changes;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  async::TaskGroup _tasks{"device chip"};
};

}  // namespace plimo::voice_views
