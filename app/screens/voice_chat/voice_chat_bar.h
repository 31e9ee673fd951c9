#pragma once

// VoiceChatBar: the 44-high strip across the top of the window while a voice chat is minimised. One
// line says who the user talks with, what the voice chat does and for how long; a press on it brings
// the panel back; the two small buttons mute and end. Like the panel it draws a snapshot and reports
// presses; tick() redraws only the line of words.
//
// Also here: the small round button of the bar (the one-to-one call bar draws its buttons the same
// way) and the running highlight of the chat header's voice chat button.

#include "app/screens/voice_chat/voice_chat_texts.h"

#include <gtkmm.h>

#include <functional>

namespace plimo::voice_chat_views {

struct BarActions {
  std::function<void()> restore, toggleMute, end;
};

class VoiceChatBar : public Gtk::EventBox {
 public:
  static constexpr int kHeight = 44;

  explicit VoiceChatBar(BarActions actions);

  void show(const PanelInputs& inputs, bool muted);
  void tick(int64_t nowMs);

 private:
  void _build();

  BarActions _actions;
  PanelInputs _in;
  bool _muted = false;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label* _words = nullptr;
  Gtk::Button* _open = nullptr;
};

// A small round button: a 30-wide disc in `disc` with the icon (17) in `ink`, one tap target with the
// hand cursor whose hit area the compact tap targets widen to 48.
Gtk::Button& smallRoundButton(const char* icon, const std::string& label, uint32_t disc, uint32_t ink,
                              const std::string& key, std::function<void()> tap);

// The header's voice chat button: teal at 16% while this chat's voice chat runs, else the raised panel.
void markVoiceChatRunning(Gtk::Button& button, bool running);

}  // namespace plimo::voice_chat_views
