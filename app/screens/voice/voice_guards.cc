/*
 * Refuses playback while the microphone is busy, finds the marker that encloses a widget, and
 * picks the message of a row to read aloud.
 */
#include "app/screens/voice/voice_guards.h"

#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/state/app_state.h"
#include "app/state/voice/voice_state.h"

namespace plimo::voice_views {

bool refusedWhileRecording(Gtk::Widget& context, voice::VoicePlayer& player) {
  if (!player.micBusy()) return false;
  toast(context, std::string(tr("Đang ghi âm")));
  return true;
}

void PlaybackMotion::setPlayer(voice::VoicePlayer* player) {
  if (player == _player) return;
  // Stored before the signal goes out, so a handler that calls player() already gets the new one.
  _player = player;
  _changed.emit();
}

PlaybackMotion* PlaybackMotion::nearest(Gtk::Widget& context) {
  for (Gtk::Widget* w = context.get_parent(); w != nullptr; w = w->get_parent()) {
    if (auto* motion = dynamic_cast<PlaybackMotion*>(w)) return motion;
  }
  return nullptr;
}

bool PlaybackMotion::enabledFor(Gtk::Widget& context, const voice::VoicePlayer& player) {
  PlaybackMotion* motion = nearest(context);
  // Only the nearest marker counts: an outer one holding this player has no effect when an inner
  // one holds another player or null.
  return motion == nullptr || motion->player() != &player;
}

std::optional<ChatMessage> speakTarget(const AppState& state, const std::vector<ChatMessage>& messages) {
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    if (state.playback().canSpeak(*m)) return *m;
  }
  return std::nullopt;
}

}  // namespace plimo::voice_views
