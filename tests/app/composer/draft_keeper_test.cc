/*
 * Exercises the keeper that holds the composer's text and decides when its draft is saved. Typing
 * starts an idle wait on a virtual clock, and when the wait ends the save callback receives the
 * text. Starting an edit, sending and closing do not wait for that pause. The fixture records each
 * callback in saves, so the tests can check the text, the number and the timing of saves without
 * real delays.
 */
#include "app/composer/draft_keeper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"

namespace plimo::composer {
namespace {

using async::Millis;

// One call of the save callback. The deferred flag is true for the save made by close() and false
// for the idle, edit and send saves.
struct Saved {
  std::string text;
  bool deferred;
  bool operator==(const Saved&) const = default;
};

class DraftKeeperTest : public ::testing::Test {
 protected:
  DraftKeeper& keeper(std::string stored = "") {
    // The callback writes to saves through the captured fixture, so it must not run after the
    // fixture is gone.
    _keeper.emplace(clock, std::move(stored), [this](const std::string& text, bool deferred) {
      saves.push_back({text, deferred});
    });
    return *_keeper;
  }

  async::VirtualClock clock;
  std::vector<Saved> saves;

 private:
  // Declared after clock and saves, so it is destroyed before them.
  std::optional<DraftKeeper> _keeper;
};

TEST_F(DraftKeeperTest, TypingThenAnIdlePauseMakesOneSave) {
  DraftKeeper& draft = keeper();
  for (const char* text : {"c", "ch", "chà", "chào"}) {
    draft.typed(ComposerValue::caretAtEnd(text));
    // Shorter than the idle pause, so each keystroke restarts the wait and none of the partial
    // words is saved.
    clock.advance(Millis(300));
  }
  EXPECT_TRUE(saves.empty());
  // 300 ms have already passed since the last keystroke, so this stops 1 ms short of kIdle and the
  // next step of 1 ms reaches it exactly.
  clock.advance(DraftKeeper::kIdle - Millis(301));
  EXPECT_TRUE(saves.empty());
  clock.advance(Millis(1));
  EXPECT_EQ(saves, (std::vector<Saved>{{"chào", false}}));
  EXPECT_EQ(draft.syncedDraft(), "chào");
  clock.advance(Millis(5000));
  EXPECT_EQ(saves.size(), 1u);
}

TEST_F(DraftKeeperTest, ChangesThatLeaveTheSavedTextStartNoSave) {
  DraftKeeper& draft = keeper("hi");
  EXPECT_EQ(draft.value(), (ComposerValue{"hi", 2, 2}));
  draft.typed(ComposerValue{"hi", 0, 2});  // only the selection moved
  clock.advance(Millis(2000));
  EXPECT_TRUE(saves.empty());
}

TEST_F(DraftKeeperTest, BlankTextIsSavedAsEmpty) {
  DraftKeeper& draft = keeper("old");
  // Text of spaces and line breaks alone counts as no draft, so "" replaces the stored "old".
  draft.typed(ComposerValue::caretAtEnd("  \n "));
  clock.advance(DraftKeeper::kIdle);
  EXPECT_EQ(saves, (std::vector<Saved>{{"", false}}));
}

TEST_F(DraftKeeperTest, AnEditOverADraftKeepsItAndCancelRestoresTextAndSelection) {
  DraftKeeper& draft = keeper();
  // A selection from 2 to 6 rather than a caret at the end, so that restoring the text alone would
  // fail the comparison below.
  const ComposerValue typed{"nháp của tôi", 2, 6};
  draft.typed(typed);

  draft.startEdit("tin cũ");
  EXPECT_TRUE(draft.editing());
  EXPECT_EQ(draft.value(), ComposerValue::caretAtEnd("tin cũ"));
  EXPECT_EQ(saves, (std::vector<Saved>{{"nháp của tôi", false}}));  // at once, the pending save with it

  // Typing in the edit never reaches the stored draft, and a second edit keeps the first draft.
  draft.typed(ComposerValue::caretAtEnd("tin mới"));
  clock.advance(Millis(5000));
  EXPECT_EQ(saves.size(), 1u);  // typing in an edit saves nothing
  // Already in an edit, so the field's present content is "tin mới". Setting that aside would lose
  // the user's draft, which must survive until restoreCompose().
  draft.startEdit("tin khác");
  clock.advance(Millis(5000));
  for (const Saved& save : saves) EXPECT_EQ(save.text, "nháp của tôi");

  draft.restoreCompose();
  EXPECT_FALSE(draft.editing());
  EXPECT_EQ(draft.value(), typed);
  draft.typed(draft.value());  // the field reports the restored content back
  clock.advance(Millis(5000));
  for (const Saved& save : saves) EXPECT_EQ(save.text, "nháp của tôi");

  // With nothing set aside, cancelling empties the field.
  draft.clearForSend();
  draft.startEdit("x");
  draft.restoreCompose();
  EXPECT_EQ(draft.value(), ComposerValue{});
}

TEST_F(DraftKeeperTest, ARemoteDraftReplacesTheTextOnlyWhenNothingWasTypedSinceTheLastSave) {
  DraftKeeper& draft = keeper("a");
  EXPECT_TRUE(draft.remoteDraft("từ máy khác"));
  EXPECT_EQ(draft.value(), ComposerValue::caretAtEnd("từ máy khác"));
  EXPECT_EQ(draft.syncedDraft(), "từ máy khác");

  draft.typed(ComposerValue::caretAtEnd("đang gõ"));
  // The idle pause has not ended, so the typed text is unsaved and wins; false reports that the
  // remote draft was not applied.
  EXPECT_FALSE(draft.remoteDraft("lần hai"));
  EXPECT_EQ(draft.value().text, "đang gõ");
  clock.advance(DraftKeeper::kIdle);
  EXPECT_EQ(saves.back().text, "đang gõ");

  // Saved again: the next remote change applies, also to the content set aside in an edit.
  draft.startEdit("tin");
  // Accepted although the field still shows the edit: it replaces the content set aside, which
  // appears only after the restore.
  EXPECT_TRUE(draft.remoteDraft("lần ba"));
  EXPECT_EQ(draft.value().text, "tin");
  draft.restoreCompose();
  EXPECT_EQ(draft.value(), ComposerValue::caretAtEnd("lần ba"));
}

TEST_F(DraftKeeperTest, ASendSavesTheEmptyDraftAtOnceAndClosingFlushesAPendingSave) {
  DraftKeeper& draft = keeper();
  draft.typed(ComposerValue::caretAtEnd("gửi"));
  draft.clearForSend();
  // The typed "gửi" never reaches the callback: the pending save is dropped and an empty draft is
  // stored in its place.
  EXPECT_EQ(saves, (std::vector<Saved>{{"", false}}));
  EXPECT_FALSE(draft.savePending());

  draft.typed(ComposerValue::caretAtEnd("còn dở"));
  draft.close();
  EXPECT_EQ(saves.back(), (Saved{"còn dở", true}));
  clock.advance(Millis(5000));
  EXPECT_EQ(saves.size(), 2u);
  draft.close();  // nothing pending: nothing more
  EXPECT_EQ(saves.size(), 2u);
}

}  // namespace
}  // namespace plimo::composer
