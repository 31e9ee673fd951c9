#pragma once

// Which of the dock's buttons show and which take a press, from the composer's state.

namespace plimo::composer {

struct ControlFacts {
  bool textBlank = true;  // the composer text is empty after trimming
  bool filesPending = false;
  bool optionPicked = false;
  bool editing = false;
  bool sending = false;
  bool voiceAllowed = true;
  bool hasCommands = false;
  bool groupWithoutFiles = false;  // a group whose account lacks group files
};

struct Controls {
  bool sendShown = false;  // else the record button stands in its place
  // An erased edit cannot be saved: editing alone does not enable the button.
  bool sendEnabled = false;
  bool sendBusy = false;  // a progress ring in place of the icon
  bool commandsShown = false;
  bool attachShown = false;
  bool attachEnabled = false;
};

Controls controlsFor(const ControlFacts& facts);

// A command row or token runs: never while the consent question is open; the composer is cleared
// first unless a send (or a counted file send) still runs, so that its content is not lost.
struct CommandRun {
  bool runs = false;
  bool clearComposer = false;
};
CommandRun commandRun(bool askingConsent, bool sending, bool fileSendsRunning);

}  // namespace plimo::composer
