#pragma once

// The card above the composer that says why a voice take did not start, broke off or came out
// empty, and what to do: for missing recorder programs the install command, selectable and with a
// copy button. Its close button clears the fault.

#include <gtkmm/box.h>

#include <functional>
#include <string>

#include "app/voice/mic_help.h"
#include "app/voice/recording_session.h"

namespace plimo::voice_views {

// The command that installs the recorder's helper programs.
inline constexpr const char* kRecorderInstallCommand = "sudo apt install ffmpeg pulseaudio-utils";

struct MicFaultTexts {
  std::string title;
  std::string text;
};
MicFaultTexts micFaultTexts(voice::MicFault fault, const voice::MicHelp& help);

class MicFaultCard : public Gtk::Box {
 public:
  MicFaultCard(voice::MicFault fault, std::function<void()> onClose);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

}  // namespace plimo::voice_views
