/*
 * Checks which composer buttons are shown and enabled, and what running a command does to the
 * composer. Both functions work from the facts passed in, so a case names just the facts that
 * differ from an empty, idle composer.
 */
#include "app/composer/composer_controls.h"

#include <gtest/gtest.h>

#include <vector>

namespace plimo::composer {
namespace {

TEST(ComposerControlsTest, TheSendButtonShowsAndTakesAPressByTheComposersState) {
  struct Case {
    const char* what;
    ControlFacts facts;
    bool shown;
    bool enabled;
  };
  // Being shown and being enabled are separate results. An emptied edit, a running send and a chat
  // without voice all show the send button but refuse the press, and in the first and last case
  // there is nothing to send.
  const std::vector<Case> cases = {
      {"empty: the record button", {}, false, false},
      {"text", {.textBlank = false}, true, true},
      {"a pending file", {.filesPending = true}, true, true},
      {"a picked option", {.optionPicked = true}, true, true},
      {"an erased edit cannot be saved", {.editing = true}, true, false},
      {"an edit with text", {.textBlank = false, .editing = true}, true, true},
      {"sending", {.textBlank = false, .sending = true}, true, false},
      {"no voice here", {.voiceAllowed = false}, true, false},
  };
  for (const Case& c : cases) {
    const Controls controls = controlsFor(c.facts);
    EXPECT_EQ(controls.sendShown, c.shown) << c.what;
    EXPECT_EQ(controls.sendEnabled, c.enabled) << c.what;
    EXPECT_EQ(controls.sendBusy, c.facts.sending) << c.what;
  }
}

TEST(ComposerControlsTest, AttachAndCommandsFollowTheChat) {
  EXPECT_FALSE(controlsFor({.groupWithoutFiles = true}).attachShown);
  EXPECT_TRUE(controlsFor({}).attachEnabled);
  EXPECT_FALSE(controlsFor({.sending = true}).attachEnabled);
  EXPECT_TRUE(controlsFor({.hasCommands = true}).commandsShown);
  EXPECT_FALSE(controlsFor({}).commandsShown);
}

TEST(ComposerControlsTest, ACommandRunsUnlessConsentIsAskedAndKeepsTheTextOfARunningSend) {
  // The first flag alone stops a command. Either of the other two lets it run but keeps the
  // composer's content, so a caller must look at both results.
  EXPECT_FALSE(commandRun(true, false, false).runs);
  EXPECT_TRUE(commandRun(false, false, false).clearComposer);
  EXPECT_FALSE(commandRun(false, true, false).clearComposer);
  EXPECT_FALSE(commandRun(false, false, true).clearComposer);
  EXPECT_TRUE(commandRun(false, true, true).runs);
}

}  // namespace
}  // namespace plimo::composer
