// The chat screen's key and back decisions: the Escape priority, the selection keys, the mouse Back
// button, a refused Back and the touch swipe.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "app/screens/chat/chat_keys.h"

namespace plimo::chat {
namespace {

// Checks the chat screen's input decisions as plain function calls: each test builds a
// ScreenSituation by hand, passes it in and compares the returned enum value or bool, so no window
// or event is needed. The decisions share one order, selection before find before edit, and each
// call yields a single action, so several open modes take several presses to leave. A situation
// whose `current` is false yields none for Escape, the selection keys and the mouse button alike.
TEST(ChatKeysTest, EscapeTakesSelectionThenFindThenEditThenSuggestionsThenRecordingThenTheVoiceChat) {
  const ScreenSituation all{.selecting = true, .findOpen = true, .editing = true, .suggestions = true,
                            .recordingHere = true, .voiceChatShown = true};
  // Each row switches off what the row before handled: the next one takes the key.
  ScreenSituation s = all;
  EXPECT_EQ(escapeAction(s), EscapeAction::exitSelection);
  s.selecting = false;
  EXPECT_EQ(escapeAction(s), EscapeAction::closeFind);
  s.findOpen = false;
  EXPECT_EQ(escapeAction(s), EscapeAction::cancelEdit);
  s.editing = false;
  EXPECT_EQ(escapeAction(s), EscapeAction::clearComposer);
  s.suggestions = false;
  EXPECT_EQ(escapeAction(s), EscapeAction::cancelRecording);
  s.recordingHere = false;
  EXPECT_EQ(escapeAction(s), EscapeAction::minimiseVoiceChat);
  s.voiceChatShown = false;
  EXPECT_EQ(escapeAction(s), EscapeAction::none) << "nothing open: the key goes on";
  ScreenSituation covered = all;
  covered.current = false;
  EXPECT_EQ(escapeAction(covered), EscapeAction::none) << "a covered screen never reacts";
}

// Each row runs four times. Only the first call may return the row's action; the other three
// change one condition each (focus, mode, `current`) and must give none even for a key that
// otherwise acts.
TEST(ChatKeysTest, SelectionKeysActOnlyInSelectionModeAndNeverWhileATextFieldHasTheFocus) {
  const ScreenSituation selecting{.selecting = true};
  struct Row {
    bool control;
    uint32_t key;
    SelectionKey action;
  };
  // With Control held, Shift or Caps Lock delivers GDK_KEY_A instead of GDK_KEY_a, so both must
  // select all. BackSpace removes with or without Control, while plain a and c stay free.
  for (const Row& r : std::vector<Row>{{true, GDK_KEY_a, SelectionKey::selectAll},
                                       {true, GDK_KEY_A, SelectionKey::selectAll},
                                       {true, GDK_KEY_c, SelectionKey::copy},
                                       {false, GDK_KEY_Delete, SelectionKey::remove},
                                       {true, GDK_KEY_BackSpace, SelectionKey::remove},
                                       {false, GDK_KEY_BackSpace, SelectionKey::remove},
                                       {false, GDK_KEY_a, SelectionKey::none},
                                       {false, GDK_KEY_c, SelectionKey::none},
                                       {true, GDK_KEY_x, SelectionKey::none}}) {
    SCOPED_TRACE(std::to_string(r.key) + (r.control ? " with Control" : ""));
    EXPECT_EQ(selectionKey(selecting, false, r.control, r.key), r.action);
    EXPECT_EQ(selectionKey(selecting, /*focusInEditable=*/true, r.control, r.key), SelectionKey::none);
    EXPECT_EQ(selectionKey(ScreenSituation{}, false, r.control, r.key), SelectionKey::none);
    EXPECT_EQ(selectionKey({.current = false, .selecting = true}, false, r.control, r.key), SelectionKey::none);
  }
}

TEST(ChatKeysTest, TheMouseBackButtonLeavesSelectionElseClosesFindElseCancelsTheEdit) {
  EXPECT_EQ(mouseBack({.selecting = true, .findOpen = true, .editing = true}), BackAction::exitSelection);
  EXPECT_EQ(mouseBack({.findOpen = true, .editing = true}), BackAction::closeFind);
  EXPECT_EQ(mouseBack({.editing = true}), BackAction::cancelEdit);
  EXPECT_EQ(mouseBack({}), BackAction::none);
  EXPECT_EQ(mouseBack({.current = false, .selecting = true}), BackAction::none);
}

// An open find bar alone does not block the pop, but it does silence refusedBack, even while
// selecting. With both selecting and editing set, one refusal ends only the selection and leaves
// the edit for the next.
TEST(ChatKeysTest, TheRouteRefusesBackWhileSelectingOrEditingAndTheRefusalUndoesOneOfThem) {
  EXPECT_TRUE(mayPop({}));
  EXPECT_TRUE(mayPop({.findOpen = true}));
  EXPECT_FALSE(mayPop({.selecting = true}));
  EXPECT_FALSE(mayPop({.editing = true}));
  EXPECT_EQ(refusedBack({.selecting = true, .editing = true}, true), BackAction::exitSelection);
  EXPECT_EQ(refusedBack({.editing = true}, true), BackAction::cancelEdit);
  EXPECT_EQ(refusedBack({.selecting = true, .findOpen = true}, true), BackAction::none) << "find has its own handler";
  EXPECT_EQ(refusedBack({.selecting = true}, /*live=*/false), BackAction::none);
}

TEST(ChatKeysTest, ASwipeCountsPastHalfTheWidthOrWhenFastAndRightward) {
  const ScreenSituation editing{.editing = true};
  // Half of 800 is 400 and the limit is exclusive: 401 counts, 400 does not.
  EXPECT_EQ(swipeBack(editing, 401, 0, 800), BackAction::cancelEdit);
  EXPECT_EQ(swipeBack(editing, 400, 0, 800), BackAction::none);
  // 30 is far short of half the width, so speed alone decides, again exclusively: 801 counts, 800
  // does not.
  EXPECT_EQ(swipeBack(editing, 30, 801, 800), BackAction::cancelEdit) << "a fast short swipe";
  EXPECT_EQ(swipeBack(editing, 30, 800, 800), BackAction::none);
  // The speed of 2000 would pass by itself; the negative distance rules the swipe out.
  EXPECT_EQ(swipeBack(editing, -500, 2000, 800), BackAction::none) << "leftward never counts";
  EXPECT_EQ(swipeBack({.selecting = true, .editing = true}, 500, 0, 800), BackAction::exitSelection);
  EXPECT_EQ(swipeBack({}, 500, 2000, 800), BackAction::none) << "nothing to undo";
}

}  // namespace
}  // namespace plimo::chat
