#pragma once

// The small rules every playback view shares: playback the user starts waits while the composer
// records; a marker around a part of the screen that shows its own playback (the minimised voice
// chat), under which the now-playing bar's progress stands still for that player; and the message of
// a row that the read-aloud button reads.

#include <gtkmm/bin.h>
#include <sigc++/signal.h>

#include <optional>
#include <vector>

#include "app/records/chat_message.h"
#include "app/voice/voice_player.h"

namespace plimo {
class AppState;
}

namespace plimo::voice_views {

// True, after the notice "Đang ghi âm", while the composer's recording holds the microphone.
bool refusedWhileRecording(Gtk::Widget& context, voice::VoicePlayer& player);

// Marks its child with a player (or none).
class PlaybackMotion : public Gtk::Bin {
 public:
  explicit PlaybackMotion(voice::VoicePlayer* player = nullptr) : _player(player) {}
  voice::VoicePlayer* player() const { return _player; }
  // Dependants hear of a change only when the marked player is another one.
  void setPlayer(voice::VoicePlayer* player);
  sigc::signal<void()>& signalChanged() { return _changed; }

  // False exactly when the nearest marker above `context` holds this very player.
  static bool enabledFor(Gtk::Widget& context, const voice::VoicePlayer& player);
  // The nearest marker above `context`, or null.
  static PlaybackMotion* nearest(Gtk::Widget& context);

 private:
  voice::VoicePlayer* _player;
  sigc::signal<void()> _changed;
};

// Of the messages of one row, the last for which read-aloud is possible; none when none is.
std::optional<ChatMessage> speakTarget(const AppState& state, const std::vector<ChatMessage>& messages);

}  // namespace plimo::voice_views
