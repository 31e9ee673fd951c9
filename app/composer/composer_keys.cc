/*
 * Maps a key press to an intent from the dock's state. With suggestions open the switch answers
 * for every key, so the rules below it apply only when there are none.
 */
#include "app/composer/composer_keys.h"

namespace plimo::composer {

ComposerIntent intentFor(ComposerKey key, const KeyFacts& facts) {
  // Suggestion bindings take precedence over the reply's Escape and over sending.
  if (facts.hasSuggestions) {
    switch (key) {
      case ComposerKey::ArrowDown: return ComposerIntent::PickNext;
      case ComposerKey::ArrowUp: return ComposerIntent::PickPrevious;
      case ComposerKey::Enter:
      case ComposerKey::CtrlEnter: return ComposerIntent::RunPick;
      case ComposerKey::Tab: return ComposerIntent::CompletePick;
      case ComposerKey::Escape: return ComposerIntent::ClosePick;
      // Returning None lets the field insert a line break even while suggestions are open.
      case ComposerKey::ShiftEnter: return ComposerIntent::None;
    }
  }
  if (key == ComposerKey::Escape && facts.hasReply) return ComposerIntent::CancelReply;
  if (key == ComposerKey::CtrlEnter) return ComposerIntent::Send;
  // With enterSends off, plain Enter falls through to None, while Ctrl+Enter still sends.
  if (key == ComposerKey::Enter && facts.enterSends) return ComposerIntent::Send;
  return ComposerIntent::None;
}

}  // namespace plimo::composer
