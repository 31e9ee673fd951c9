/*
 * Checks the mapping from a key and the composer's state to one intent. The function acts on
 * nothing itself: the caller carries out the intent, and None leaves the key to the text field,
 * which is how Shift+Enter still breaks a line.
 */
#include "app/composer/composer_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace plimo::composer {
namespace {

using enum ComposerKey;
using I = ComposerIntent;

TEST(ComposerKeysTest, EachKeyMakesTheIntentOfTheDocksState) {
  struct Case {
    const char* what;
    KeyFacts facts;
    ComposerKey key;
    ComposerIntent expected;
  };
  const KeyFacts sends{.enterSends = true};
  const KeyFacts breaks{.enterSends = false};
  const KeyFacts hintsSend{.hasSuggestions = true, .enterSends = true};
  const KeyFacts hintsBreak{.hasSuggestions = true, .enterSends = false};
  // Both facts are set to check precedence: Escape closes the suggestions first, and the reply is
  // dropped only by an Escape pressed without them.
  const KeyFacts hintsReply{.hasSuggestions = true, .hasReply = true};
  const KeyFacts reply{.hasReply = true};
  // Suggestion rows outrank the Enter setting, so Enter and Ctrl+Enter run the row even where
  // Enter alone would break the line. Without rows, Ctrl+Enter sends under either setting.
  const std::vector<Case> cases = {
      {"enter sends", sends, Enter, I::Send},
      {"ctrl+enter sends", sends, CtrlEnter, I::Send},
      {"shift+enter breaks the line", sends, ShiftEnter, I::None},
      {"enter breaks the line when off", breaks, Enter, I::None},
      {"ctrl+enter sends when off", breaks, CtrlEnter, I::Send},
      {"enter runs the row when on", hintsSend, Enter, I::RunPick},
      {"enter runs the row when off", hintsBreak, Enter, I::RunPick},
      {"ctrl+enter runs the row", hintsBreak, CtrlEnter, I::RunPick},
      {"tab completes", hintsSend, Tab, I::CompletePick},
      {"up moves back", hintsSend, ArrowUp, I::PickPrevious},
      {"down moves on", hintsSend, ArrowDown, I::PickNext},
      {"arrows reach the field without rows", sends, ArrowUp, I::None},
      {"tab reaches the field without rows", sends, Tab, I::None},
      {"escape with rows clears, even with a reply", hintsReply, Escape, I::ClosePick},
      {"escape without rows drops the reply", reply, Escape, I::CancelReply},
      {"escape with nothing to close", sends, Escape, I::None},
  };
  for (const Case& c : cases) EXPECT_EQ(intentFor(c.key, c.facts), c.expected) << c.what;
}

}  // namespace
}  // namespace plimo::composer
