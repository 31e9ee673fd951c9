#pragma once

// The settings section "Micro và loa": the microphone and output pickers of this computer, a live
// level meter of the microphone, a test sound on the chosen output and the warnings about Bluetooth
// microphones and speaking over the bot with open speakers. The meter opens a microphone stream of
// its own only while the section shows in a focused window and no take is recording; during a take
// it follows the take's levels instead.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/connection.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/task_group.h"
#include "app/state/app_state.h"
#include "app/voice/audio_devices.h"
#include "app/voice/audio_meter.h"
#include "app/voice/mpv_audio.h"
#include "app/voice/recorder_backend.h"
#include "toolkit/menu_anchor.h"

namespace plimo::voice_chat {
class VoiceChatDriver;
}  // namespace plimo::voice_chat

namespace plimo::voice_views {

// One cell of the level meter: unlit, lit, or the peak mark.
class MeterCell : public Gtk::DrawingArea {
 public:
  enum class Look { unlit, lit, peak };
  explicit MeterCell(int index);
  void look(Look look);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Look _look = Look::lit;
};

// The 28 cells of the level meter, each named for tests and assistive tools ("set-audio-meter-cell-"
// and its index) and marked lit or unlit; the row tells the number of lit cells.
class LevelMeter : public Gtk::Box {
 public:
  LevelMeter();
  void set(std::pair<int, int> value);
  std::pair<int, int> value() const { return _value; }

 private:
  std::pair<int, int> _value{-1, -1};
  std::vector<MeterCell*> _cells;
};

class AudioDevicesSection : public Gtk::Box {
 public:
  explicit AudioDevicesSection(AppState& state);
  ~AudioDevicesSection() override;

  LevelMeter& meter() { return _meter; }
  bool active() const { return _active; }
  // A level in dBFS for the meter (the sources call it; tests too).
  void level(double dbfs);
  // Runs the test sound, or stops it while it plays.
  void toggleTest();
  // How often a change of the state woke the section.
  int64_t wakes() const { return _wakes; }  // test seam

 protected:
  void on_map() override;
  void on_unmap() override;

 private:
  void _build();
  void _refresh();
  void _sync();
  // Whether some of the section shows in the view it scrolls in.
  bool _onScreen();
  void _openMenu(bool input);
  std::string _label(bool input) const;
  async::Task<void> _reconcileMeter();
  async::Task<void> _closeMeter();
  void _meterError();
  async::Task<void> _playTest(int generation);
  void _stopTest();

  AppState& _state;
  voice::AudioDevices& _devices;
  voice::MeterHold _hold;
  LevelMeter _meter;
  Gtk::Button _input;
  Gtk::Label _inputLabel;
  Gtk::Button _output;
  Gtk::Label _outputLabel;
  Gtk::Button _test;
  Gtk::Label _testIcon, _testText;
  Gtk::Label _bluetoothText;
  Gtk::Label _meterFailedText;
  Gtk::Label _testFailedText;
  Gtk::Box _hintBox{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button* _hintOff = nullptr;
  toolkit::MenuController _inMenu, _outMenu;
  Gtk::Box* _inEntries = nullptr;
  Gtk::Box* _outEntries = nullptr;

  bool _active = false;
  std::function<void()> _stopWatch;
  enum class Mirror { none, take, voiceChat };
  Mirror _mirroring = Mirror::none;
  voice_chat::VoiceChatDriver* _mirroredChat = nullptr;
  sigc::connection _mirror;
  Gtk::ScrolledWindow* _scrolled = nullptr;
  sigc::connection _focusLink;
  sigc::connection _scrollLink;
  sigc::connection _sizeLink;
  bool _meterWanted = false;
  std::optional<std::string> _wantedInput;
  std::unique_ptr<voice::RecordPackageBackend> _recorder;
  std::optional<std::string> _meterInput;
  bool _streaming = false;
  bool _noPermission = false;
  bool _meterFailed = false;
  std::string _buffer;
  bool _meterBusy = false;
  bool _meterAgain = false;
  std::unique_ptr<voice::MpvAudio> _testPlayer;
  bool _testing = false;
  bool _testFailed = false;
  int _testGeneration = 0;
  bool _disposed = false;
  std::vector<sigc::connection> _links;
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  async::TaskGroup _tasks{"audio settings"};
};

}  // namespace plimo::voice_views
