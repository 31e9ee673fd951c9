// Where the folder pages settle when a drag lets go, how a long slide is cut to its last page, and
// which folder a re-tap moves on to.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/screens/home/folder_pages.h"

namespace plimo::testing {
namespace {

// Checks the paging rules as plain functions on numbers, with no window or state. A drag is
// decided by position and speed: from page 1, a position of 1.6 settles on 2, while at 1.1 it
// takes a velocity of -400 to get there and -399 falls back to 1. Negative velocity leads to
// higher pages. The result stays within one page of the start and inside the range of pages.
TEST(FolderPagesRulesTest, ADragMovesAtMostOnePageFromWhereItStarted) {
  struct Case {
    const char* name;
    LetGo letGo;
    int want;
  };
  const std::vector<Case> cases = {
      {"a short slow drag snaps back", {.start = 1, .page = 1.3, .velocity = 100, .count = 4}, 1},
      {"a slow drag past half a page moves on", {.start = 1, .page = 1.6, .velocity = -100, .count = 4}, 2},
      {"a slow drag back past half a page", {.start = 1, .page = 0.4, .velocity = 100, .count = 4}, 0},
      {"a flick to the left moves on early", {.start = 1, .page = 1.1, .velocity = -400, .count = 4}, 2},
      {"a flick to the right moves back early", {.start = 1, .page = 0.9, .velocity = 400, .count = 4}, 0},
      {"a flick just under the limit does not", {.start = 1, .page = 1.1, .velocity = -399, .count = 4}, 1},
      {"never more than one page", {.start = 0, .page = 2.4, .velocity = -2000, .count = 4}, 1},
      {"at the last page the target stays in range", {.start = 3, .page = 3.2, .velocity = -900, .count = 4}, 3},
      {"at the first page the target stays in range", {.start = 0, .page = 0, .velocity = 900, .count = 4}, 0},
      {"an unknown position keeps the start", {.start = 2, .page = std::nullopt, .count = 4}, 2},
      {"an open menu takes the pages back", {.start = 1, .page = 1.9, .velocity = -900, .menuOpen = true, .count = 4}, 1},
      {"halves round away from zero", {.start = 1, .page = 1.5, .count = 4}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(letGoTarget(c.letGo), c.want) << c.name;
}

TEST(FolderPagesRulesTest, ALongSlideJumpsToTheNeighbourFirst) {
  // The target comes first, then the current position: going from 0 to 3 jumps to 2 and slides the
  // last page. At a distance of one page or less there is no jump.
  EXPECT_EQ(jumpBeforeSlide(3, 0), 2);
  EXPECT_EQ(jumpBeforeSlide(0, 3), 1);
  EXPECT_EQ(jumpBeforeSlide(2, 1), std::nullopt);
  EXPECT_EQ(jumpBeforeSlide(2, 1.4), std::nullopt);
  EXPECT_EQ(jumpBeforeSlide(1, 1), std::nullopt);
}

TEST(FolderPagesRulesTest, AReTapMovesOnToTheNextFolderWithUnreadWrappingThroughAll) {
  // Entry 0 is all chats.
  const std::vector<bool> unread = {true, false, true, false};
  auto has = [&](size_t i) { return bool(unread[i]); };
  // From entry 2 the search tries 3, which has nothing unread, then wraps to 0.
  EXPECT_EQ(nextWithUnread(4, 2, has), 0u);
  EXPECT_EQ(nextWithUnread(4, 0, has), 2u);
  // With -1 for no current entry the search behaves as from entry 0: it gives 2, although 0 has
  // unread messages itself.
  EXPECT_EQ(nextWithUnread(4, -1, has), 2u);
  EXPECT_EQ(nextWithUnread(4, 1, has), 2u);
  // The current entry does not count as its own next stop.
  EXPECT_EQ(nextWithUnread(4, 2, [](size_t i) { return i == 2; }), std::nullopt);
  EXPECT_EQ(nextWithUnread(1, 0, has), std::nullopt);
}

}  // namespace
}  // namespace plimo::testing
