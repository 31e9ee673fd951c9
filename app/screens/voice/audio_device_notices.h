#pragma once

// Telling the user that a chosen microphone or speaker went away (and the system default took its
// place) or came back: a short top notice over the home screen's content, and a one-line notice
// that stays for a few seconds after the latest change.

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/controls/second_clock.h"
#include "app/voice/audio_devices.h"

namespace plimo {
class AppState;
class PacedBeat;
}  // namespace plimo

namespace plimo::voice_views {

struct DeviceNoticeTexts {
  std::string title;
  std::string detail;  // empty when the notice has none
};
DeviceNoticeTexts deviceNoticeTexts(const voice::DeviceNotice& notice);
// The title, and the detail on a second line when there is one.
std::string deviceNoticeToast(const voice::DeviceNotice& notice);
// The notice line shows the latest notice for 6 s after it was made.
bool deviceNoticeShown(const std::optional<voice::DeviceNotice>& latest, int64_t nowMs);

// Wraps the home screen's content and shows each later device notice as a top notice, unless the
// voice chat panel stands open beside the chat on a wide window (its own line tells it there).
class AudioDeviceToasts : public Gtk::Bin {
 public:
  static constexpr int kPanelBesideWidth = 1000;

  AudioDeviceToasts(AppState& state, Gtk::Widget& child);
  ~AudioDeviceToasts() override;

 private:
  void _notice(const voice::DeviceNotice& notice);

  AppState& _state;
  sigc::connection _link;
};

// The latest device notice on one line behind an information mark (and its detail under it), for
// 6 s; no space otherwise.
class AudioDeviceNoticeLine : public Gtk::Box {
 public:
  static constexpr int64_t kShownMs = 6000;

  AudioDeviceNoticeLine(AppState& state, PacedBeat& beat);
  ~AudioDeviceNoticeLine() override;

 private:
  void _sync();

  AppState& _state;
  SecondClock& _clock;
  std::optional<SecondClock::ListenerId> _ticking;
  sigc::connection _link;
  sigc::connection _resync;
  Gtk::Box _headline{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label _mark;
  Gtk::Label _title;
  Gtk::Label _detail;
};

}  // namespace plimo::voice_views
