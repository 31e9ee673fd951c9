#pragma once

// The read-aloud button beside a bot's message: it reads the message with the voice player and
// shows how that reading stands (ready, getting ready, reading with its progress over the segments,
// paused, failed); a press starts, pauses, resumes or retries it. SpeakerSlot places it in the
// footer line, SpeakHover beside the message while the pointer is over it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>
#include <sigc++/connection.h>

#include <string>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/clock.h"
#include "app/async/task_group.h"
#include "app/controls/shown_loop.h"
#include "app/records/chat_message.h"
#include "app/screens/settings/settings_screen.h"
#include "app/state/app_state.h"
#include "app/voice/voice_player.h"

namespace plimo::voice_views {

enum class SpeakerLook { idle, waiting, reading, paused, failed };

SpeakerLook speakerLook(AppState& state, const ChatMessage& message);
bool speechActive(AppState& state, const ChatMessage& message);
// The ring's fraction: segments read plus the played share of the current one, over all segments.
double speechProgress(const voice::Playable* current, int segment, int64_t positionUs, int64_t durationUs);

class SpeakerButton : public Gtk::Button {
 public:
  // `height`: 28 in the footer line, 32 in the hover slot; `key`: none gives keyOf(message).
  SpeakerButton(AppState& state, ChatMessage message, int height, bool centred, std::string key = "");
  ~SpeakerButton() override;

  static std::string keyOf(const ChatMessage& message);
  SpeakerLook look() const { return _look; }
  // What a press does for the look it has now.
  void tap();

 private:
  void _rebuild();
  void _position();
  void _refreshRing();
  bool _drawBase(const Cairo::RefPtr<Cairo::Context>& cr);
  bool _drawRing(const Cairo::RefPtr<Cairo::Context>& cr);
  bool _drawBars(const Cairo::RefPtr<Cairo::Context>& cr);

  AppState& _state;
  voice::VoicePlayer& _player;
  ChatMessage _message;
  SpeakerLook _look = SpeakerLook::idle;
  double _done = 0;
  async::Timer _ringTimer;
  Gtk::Overlay _face;
  Gtk::DrawingArea _base, _ring, _bars;
  Gtk::Label _icon;
  Gtk::Spinner _spinner;
  ShownLoop _barsWave;  // the bars' 900 ms wave on the shared beat, while they show
  std::vector<sigc::connection> _links;
  // The state's core and playback: a failed reading's mark lives there.
  async::ChangeWatch _stateChanged;
  async::TaskGroup _tasks{"speaker"};
};

// The button in the footer line: always with the voice-reply mark, else only while the reading is
// not idle (taking no space otherwise).
class SpeakerSlot : public Gtk::Box {
 public:
  SpeakerSlot(AppState& state, ChatMessage message, bool always);
  ~SpeakerSlot() override;

 private:
  void _rebuild();
  AppState& _state;
  ChatMessage _message;
  bool _always;
  SpeakerButton* _button = nullptr;
  std::vector<sigc::connection> _links;
  async::ChangeWatch _stateChanged;
};

// The message's view with a 44 by 40 slot beside it that shows the button while the pointer is over
// the row; the slot keeps its size, so the message never moves.
class SpeakHover : public Gtk::EventBox {
 public:
  SpeakHover(AppState& state, ChatMessage message, Gtk::Widget& child);
  bool hovered() const { return _hovered; }

 private:
  void _show(bool hovered);
  AppState& _state;
  ChatMessage _message;
  bool _hovered = false;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box _slot{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Widget* _card = nullptr;
  sigc::connection _hideCheck;
};

}  // namespace plimo::voice_views
