#pragma once

// The body of a message whose file is a voice message or an audio file: the play button, the
// waveform (voice) or title and progress line (audio), the time, unheard dot, rate and transcribe
// chips, the unsent line of a voice message that failed to send, and the transcript with its states
// and its editor. Every bubble follows the one voice player; only the bubble of the current item
// listens to the player's position, so the others never repaint while it plays.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/task_group.h"
#include "app/records/chat_message.h"
#include "app/screens/voice/voice_painters.h"
#include "app/state/app_state.h"
#include "app/state/highlighted_text.h"
#include "app/voice/outbox_entry.h"
#include "app/voice/playable.h"
#include "app/voice/voice_player.h"

namespace plimo::voice_views {

class VoiceBubble : public Gtk::Box {
 public:
  // What the bubble takes from the row around it.
  struct Extras {
    // The found words marked in the transcript and in an audio file's title and performer.
    std::optional<FindHighlight> highlight;
    // A secondary click on the transcript at (x, y) of `from` opens the row's menu (in place of the
    // text's own selection menu); none: the text keeps its own menu.
    std::function<void(Gtk::Widget& from, int x, int y)> onMenu;
  };

  // `trailing` (may be null) goes at the right end of the info row; the bubble manages it.
  VoiceBubble(AppState& state, ChatMessage message, bool mine, double width, Gtk::Widget* trailing = nullptr,
              Extras extras = {});
  ~VoiceBubble() override;

  // The key of the transcript being edited: "<chat>:<message>".
  static std::string editKey(const ChatMessage& message);

  // A newer copy of the same message (transcript, listened mark, file) without building anew.
  void update(ChatMessage message);

  WaveformPainter* wave() { return _wave; }
  ProgressPainter* progress() { return _progress; }
  bool following() const { return _following; }

 private:
  bool _audio() const;
  bool _transcribable() const;
  bool _current() const;
  double _played() const;
  void _playerChanged();
  void _follow();
  void _showTime();
  void _showControls();
  void _stateChanged();
  void _showUnsent();
  void _showWords();
  void _editingChanged();
  void _startEditing();
  void _dropField();
  void _pressPlay();
  void _seekAt(double x, double width);
  async::Task<void> _seek(double fraction);
  async::Task<void> _requestTranscript();
  async::Task<void> _save();
  void _discard();
  Gtk::Label& _label(const std::string& text, Argb colour, double size, bool bold = false);
  Gtk::Button& _link(const std::string& key, const std::string& text);

  AppState& _state;
  voice::VoicePlayer& _player;
  ChatMessage _message;
  voice::Playable _item;
  bool _mine;
  double _width;
  Extras _extras;
  Argb _text = 0, _accent = 0;

  bool _expanded = false;
  bool _retrying = false;
  std::optional<std::string> _lastWords;
  std::optional<std::string> _saving;
  // The start of playback that seeks made meanwhile wait for; none while none is pending.
  std::optional<async::Deferred<void>> _starting;
  bool _following = false;
  // What the unsent line shows: the entry's state and whether its discard is offered.
  struct UnsentLook {
    voice::OutboxState state;
    bool discardable = true;
    friend bool operator==(const UnsentLook&, const UnsentLook&) = default;
  };
  std::optional<UnsentLook> _unsentShown;

  Gtk::Button _play;
  Gtk::Label _playIcon;
  Gtk::EventBox _seekArea;
  WaveformPainter* _wave = nullptr;
  ProgressPainter* _progress = nullptr;
  Gtk::Label _time;
  Gtk::Label _dot;
  Gtk::Button _rate;
  Gtk::Label _rateText;
  Gtk::Button _toText;
  Gtk::Box _unsent{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Box _words{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::TextView* _field = nullptr;
  std::vector<Gtk::Widget*> _editorControls;

  std::vector<sigc::connection> _links;        // for the bubble's whole life
  std::vector<sigc::connection> _playerLinks;  // only while its item is current
  async::TaskGroup _tasks{"voice bubble"};
};

}  // namespace plimo::voice_views
