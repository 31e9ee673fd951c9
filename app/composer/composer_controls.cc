/*
 * Turns the composer's state into button states and decides how a command runs, keeping no state
 * of its own.
 */
#include "app/composer/composer_controls.h"

namespace plimo::composer {

Controls controlsFor(const ControlFacts& f) {
  const bool content = !f.textBlank || f.filesPending || f.optionPicked;
  // While editing with blank text and nothing attached or picked, the send button is shown but
  // disabled.
  return Controls{
      .sendShown = content || f.editing || f.sending || !f.voiceAllowed,
      .sendEnabled = content && !f.sending,
      .sendBusy = f.sending,
      .commandsShown = f.hasCommands,
      .attachShown = !f.groupWithoutFiles,
      .attachEnabled = !f.groupWithoutFiles && !f.sending,
  };
}

CommandRun commandRun(bool askingConsent, bool sending, bool fileSendsRunning) {
  if (askingConsent) return {};
  return CommandRun{.runs = true, .clearComposer = !sending && !fileSendsRunning};
}

}  // namespace plimo::composer
