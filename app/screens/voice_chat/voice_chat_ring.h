#pragma once

// VoiceChatRing: the listening ring that stands in the mascot's place: an outer circle, a level disc
// that swells with the microphone's level while the bot listens, and the inner disc with an
// equaliser (or, while sending, three dots). Its RingLevel follows the level only while the voice
// chat hears, is not muted and animations are on; a level change redraws the ring alone.

#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <memory>

#include "app/appearance/plimo_palette.h"
#include "app/async/clock.h"
#include "app/async/observable_value.h"
#include "app/screens/voice_chat/voice_chat_texts.h"
#include "app/voice_chat/ring_level.h"

namespace plimo::voice_chat_views {

// What the ring draws for a state, the level (0 to 1) and the palette.
struct RingLook {
  Argb outline = 0;           // the outer circle's 1.5-wide border
  Argb levelFill = 0;         // the level disc (transparent when quiet)
  double levelDiameter = 0;   // as a share of the ring's diameter
  Argb innerFill = 0;
  const char* icon = "";      // in the inner disc
  Argb iconColour = 0;
  double iconShare = 0;       // of the inner disc's diameter
};
RingLook ringLook(VoiceChatState state, double level, const PlimoPalette& palette);
// Whether the ring follows the microphone's level.
bool ringHears(VoiceChatState state, bool muted, bool animations);

class VoiceChatRing : public Gtk::Overlay {
 public:
  static constexpr double kInnerShare = 0.56;

  // `level` (dBFS) and `clock` must outlive the ring.
  VoiceChatRing(int diameter, async::ObservableValue<double>& level, async::Clock& clock);
  ~VoiceChatRing() override;

  // The voice chat's state and microphone; also re-reads the animation setting.
  void update(VoiceChatState state, bool muted);

  int diameter() const { return _diameter; }
  const voice_chat::RingLevel& level() const { return _level; }
  // How often the level made the ring redraw (for its tests).
  int levelRedraws() const { return _levelRedraws; }

 private:
  class Discs;
  void _follow();

  int _diameter;
  voice_chat::RingLevel _level;
  VoiceChatState _state = VoiceChatState::idle;
  bool _muted = false;
  std::unique_ptr<Discs> _discs;
  Gtk::Label _icon;
  sigc::connection _levelChanged, _animations;
  int _levelRedraws = 0;
};

}  // namespace plimo::voice_chat_views
