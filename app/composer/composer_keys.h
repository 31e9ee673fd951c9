#pragma once

// The composer field's key bindings: which intent a key press makes, given what the dock shows.
// A press without a binding reaches the field, which inserts a line break for Enter.

#include <string_view>

namespace plimo::composer {

enum class ComposerKey { Enter, CtrlEnter, ShiftEnter, Tab, ArrowUp, ArrowDown, Escape };

enum class ComposerIntent {
  None,  // the key reaches the field
  Send,
  CancelReply,
  PickPrevious,
  PickNext,
  RunPick,
  CompletePick,
  ClosePick,  // clears the composer text, and the suggestions with it
};

struct KeyFacts {
  bool hasSuggestions = false;
  bool hasReply = false;
  bool enterSends = true;  // the account setting "enter_sends"
};

ComposerIntent intentFor(ComposerKey key, const KeyFacts& facts);

}  // namespace plimo::composer
