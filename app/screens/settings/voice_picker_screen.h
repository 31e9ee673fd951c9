#pragma once

// The reading voice picker: the server's speech voices, female ones first, each with a short sample to
// hear; a row press saves the voice to the account ("tts_voice"), which read-aloud and voice calls use
// on every device. At most one sample plays at a time and the app's sound output is held exactly while
// it loads or plays; a newer sample request overtakes an older one, which then changes nothing.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/task_group.h"
#include "app/controls/palette_follower.h"
#include "app/records/voice_list.h"
#include "app/screens/settings/settings_rows.h"
#include "app/state/app_state.h"
#include "app/voice/sample_player.h"

namespace plimo {

// The voice id's avatar slot: value × 31 + each UTF-16 unit, modulo 2^30.
int64_t voiceHue(std::string_view id);

class VoicePickerScreen : public Gtk::Box {
 public:
  // `close` is given in the dialog form only: it closes the picker and the panel it came from.
  VoicePickerScreen(AppState& state, std::function<void()> close = {});
  ~VoicePickerScreen() override;
  VoicePickerScreen(const VoicePickerScreen&) = delete;
  VoicePickerScreen& operator=(const VoicePickerScreen&) = delete;

  // The voice whose sample loads or plays.
  const std::optional<std::string>& sampling() const { return _sampling; }
  // What the sample button of `id` does.
  void sample(const std::string& id);

 private:
  struct Row;
  void _changed();
  void _build();
  void _refresh();
  void _pick(const std::string& id);
  async::Task<void> _sample(std::string id);
  async::Task<void> _stopSample();
  voice::SamplePlayer& _samples();

  AppState& _state;
  std::function<void()> _close;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  std::unique_ptr<Gtk::Box> _bar;
  Gtk::Button* _back = nullptr;
  Gtk::Button _closeButton;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
  std::optional<std::pair<std::optional<VoiceList>, bool>> _shape;
  std::vector<std::unique_ptr<Row>> _rows;

  int _generation = 0;
  std::optional<std::string> _sampling;
  std::shared_ptr<std::function<void()>> _outputEnd;
  std::unique_ptr<voice::SamplePlayer> _player;
  sigc::connection _progress;
  std::vector<sigc::connection> _links;
  async::TaskGroup _tasks{"voice picker"};
  // The list's colours are built in from the palette: built again for a new one.
  PaletteFollower _palette{*this, [this] {
    _build();
    _refresh();
  }};
};

// Opens the picker over `context`: from 640 wide as a dialog whose cross also closes the panel below,
// else as a page. Settles when the picker is closed.
async::Deferred<void> openVoicePicker(Gtk::Widget& context, AppState& state);

}  // namespace plimo
