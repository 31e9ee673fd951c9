/*
 * Turns a snapshot of what is open on the chat screen into the one action a key, button or swipe
 * asks for. The functions keep no state and run nothing. Conditions are tested in order and the
 * first match wins, so one input closes at most one layer.
 */
#include "app/screens/chat/chat_keys.h"

#include <gdk/gdkkeysyms.h>

namespace plimo::chat {

EscapeAction escapeAction(const ScreenSituation& s) {
  if (!s.current) return EscapeAction::none;
  // With both a selection and an edit on, Escape ends the selection and leaves the edit for a
  // later press.
  if (s.selecting) return EscapeAction::exitSelection;
  if (s.findOpen) return EscapeAction::closeFind;
  if (s.editing) return EscapeAction::cancelEdit;
  if (s.suggestions) return EscapeAction::clearComposer;
  if (s.recordingHere) return EscapeAction::cancelRecording;
  if (s.voiceChatShown) return EscapeAction::minimiseVoiceChat;
  return EscapeAction::none;
}

SelectionKey selectionKey(const ScreenSituation& s, bool focusInEditable, bool control, uint32_t keyval) {
  if (!s.selecting || !s.current || focusInEditable) return SelectionKey::none;
  // Shift or Caps Lock changes the key value to the capital, so both are matched.
  if (control && (keyval == GDK_KEY_a || keyval == GDK_KEY_A)) return SelectionKey::selectAll;
  if (control && (keyval == GDK_KEY_c || keyval == GDK_KEY_C)) return SelectionKey::copy;
  // Control is not consulted here, so Control+Delete removes too.
  if (keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete || keyval == GDK_KEY_BackSpace) {
    return SelectionKey::remove;
  }
  return SelectionKey::none;
}

BackAction mouseBack(const ScreenSituation& s) {
  if (!s.current) return BackAction::none;
  if (s.selecting) return BackAction::exitSelection;
  if (s.findOpen) return BackAction::closeFind;
  if (s.editing) return BackAction::cancelEdit;
  return BackAction::none;
}

bool mayPop(const ScreenSituation& s) { return !s.selecting && !s.editing; }

BackAction refusedBack(const ScreenSituation& s, bool live) {
  // Find-in-chat takes Back with its own handler.
  if (!live || s.findOpen || !s.current) return BackAction::none;
  if (s.selecting) return BackAction::exitSelection;
  if (s.editing) return BackAction::cancelEdit;
  return BackAction::none;
}

BackAction swipeBack(const ScreenSituation& s, double distance, double velocity, double width) {
  if (!s.current || (!s.selecting && !s.editing)) return BackAction::none;
  // At width 400, a slow drag must pass 200 px; a shorter one needs over 400 px/s and some
  // rightward distance.
  const bool counts = distance > width / 2 || (distance > 0 && velocity > width);
  if (!counts) return BackAction::none;
  return s.selecting ? BackAction::exitSelection : BackAction::cancelEdit;
}

}  // namespace plimo::chat
