#pragma once

// The chat screen's answers to Escape, the selection keys, the mouse Back button, a refused Back
// and the touch swipe, as plain decisions over what is open. The screen reads the situation, asks
// here and runs the action; whatever is not handled goes on to other handlers.

#include <cstdint>

namespace plimo::chat {

// What is open on the screen when a key or gesture arrives.
struct ScreenSituation {
  // The screen's route is the current one (a covered screen never reacts).
  bool current = true;
  bool selecting = false;
  bool findOpen = false;
  bool editing = false;
  // The composer text offers command or mention suggestions.
  bool suggestions = false;
  // A recording of this chat runs or a clip of it is held for listening back.
  bool recordingHere = false;
  // A voice chat runs, has not finished and its view is not minimised.
  bool voiceChatShown = false;
};

enum class EscapeAction { none, exitSelection, closeFind, cancelEdit, clearComposer, cancelRecording, minimiseVoiceChat };

// The first that applies, in the screen's fixed order; none: the key is not handled.
EscapeAction escapeAction(const ScreenSituation& s);

enum class SelectionKey { none, selectAll, copy, remove };

// A key press while selection mode may be on. `control` is the Control modifier alone or with
// others; `keyval` a GDK key value. Nothing while a text field that takes typing has the focus.
SelectionKey selectionKey(const ScreenSituation& s, bool focusInEditable, bool control, uint32_t keyval);

enum class BackAction { none, exitSelection, cancelEdit, closeFind };

// The mouse Back button (button 8) pressed on the screen.
BackAction mouseBack(const ScreenSituation& s);
// A Back the route refused (it pops only while nothing is selected or edited). `live` is false for
// a screen kept alive off screen.
bool mayPop(const ScreenSituation& s);
BackAction refusedBack(const ScreenSituation& s, bool live);
// A rightward touch swipe of `distance` px released at `velocity` px/s on a window `width` wide.
BackAction swipeBack(const ScreenSituation& s, double distance, double velocity, double width);

}  // namespace plimo::chat
