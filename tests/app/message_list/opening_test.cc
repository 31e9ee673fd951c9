/*
 * Checks where a chat opens: which read mark counts, which message is the first unread one, how
 * far history is paged back to reach the mark, and how high the unread divider sits. Paging runs
 * on a virtual clock against a fixture whose pages take 100 ms, so a test can stop an opening
 * halfway through a page.
 */
#include "app/message_list/opening.h"

#include <gtest/gtest.h>

#include "app/async/sleep.h"
#include "app/async/virtual_clock.h"

namespace plimo::message_list {
namespace {

using namespace std::chrono_literals;

ChatMessage msg(int64_t id, bool fromBot = true) { return ChatMessage{.id = id, .botId = 1, .fromBot = fromBot, .text = "x", .date = {}}; }

// Both ends are included, and a first id above the last gives an empty list. Ids divisible by 3
// are own messages.
std::vector<ChatMessage> range(int64_t first, int64_t last) {
  std::vector<ChatMessage> out;
  for (int64_t id = first; id <= last; ++id) out.push_back(msg(id, id % 3 != 0));
  return out;
}

TEST(OpeningTest, TheReadMarkCountsOnlyWhileMessagesAreUnread) {
  EXPECT_EQ(openingReadId(0, 300), std::nullopt);
  EXPECT_EQ(openingReadId(200, 300), 300);
  // Unread messages without a known mark give 0, so all incoming messages count as unread.
  EXPECT_EQ(openingReadId(4, std::nullopt), 0);
}

TEST(OpeningTest, TheFirstUnreadMessageIsTheOldestIncomingOneAfterTheMark) {
  const std::vector<ChatMessage> h = {msg(299), msg(300), msg(301, false), msg(302), msg(303)};
  EXPECT_EQ(firstUnreadId(h, 300), 302) << "own messages are never unread";
  EXPECT_EQ(firstUnreadId(h, 303), std::nullopt);
  EXPECT_TRUE(coversReadMark(h, false, 299));
  // The oldest loaded id is 299, so messages just after mark 298 could still be missing. Once the
  // oldest message is reached, even mark 0 is covered.
  EXPECT_FALSE(coversReadMark(h, false, 298));
  EXPECT_TRUE(coversReadMark(h, true, 0));
  EXPECT_FALSE(coversReadMark({}, std::nullopt, 5));
}

// A 500-message chat paged 50 at a time from its newest end.
struct PagingFixture : ::testing::Test {
  async::VirtualClock clock;
  std::vector<ChatMessage> history = range(451, 500);
  int pages = 0;
  bool current = true;
  OlderPages older{
      .history = [this]() -> const std::vector<ChatMessage>& { return history; },
      .reachedOldest = [this]() -> std::optional<bool> { return history.front().id == 1; },
      .loadOlder = [this]() -> async::Task<void> { return page(); },
      .current = [this] { return current; },
  };
  async::Task<void> page() {
    // Counted when a page starts, so a page still loading is included.
    ++pages;
    co_await async::sleepFor(clock, 100ms);
    const int64_t oldest = history.front().id;
    // With 451 as the oldest id this adds 401 to 450; the lower bound stops at message 1.
    std::vector<ChatMessage> next = range(std::max<int64_t>(1, oldest - 50), oldest - 1);
    next.insert(next.end(), history.begin(), history.end());
    history = std::move(next);
  }
  bool run(int64_t readId) {
    async::Task<bool> t = pageToReadMark(readId, older);
    std::optional<bool> got;
    // The closure is a named local because the coroutine reads its captures after being suspended.
    auto read = [&]() -> async::Task<void> { got = co_await std::move(t); };
    async::Task<void> r = read();
    clock.runUntil([&] { return got.has_value(); }, 100000ms);
    return got.value();
  }
};

TEST_F(PagingFixture, PagesBackUntilTheReadMarkIsLoaded) {
  EXPECT_TRUE(run(300));
  // The oldest loaded id goes 451, 401, 351, 301, 251; the fourth page is the first to reach mark
  // 300.
  EXPECT_EQ(pages, 4);
  EXPECT_EQ(history.front().id, 251);
  EXPECT_EQ(firstUnreadId(history, 300), 301);
}

TEST_F(PagingFixture, AChatWithoutAReadMarkLoadsABoundedNumberOfPagesThenStops) {
  EXPECT_FALSE(run(0));
  EXPECT_EQ(pages, kBlindOpeningPages) << "not the whole 500-message history";
  EXPECT_EQ(history.size(), 50u * (kBlindOpeningPages + 1));
}

TEST_F(PagingFixture, AnOvertakenOpeningStopsPaging) {
  async::Task<bool> t = pageToReadMark(10, older);
  // The first page ends here and the second begins, so the opening is overtaken while page two is
  // loading.
  clock.advance(100ms);
  current = false;
  clock.advance(1000ms);
  EXPECT_TRUE(t.done());
  EXPECT_EQ(pages, 2) << "the page that was loading ends; no further one starts";
}

TEST_F(PagingFixture, AWindowAtTheOldestMessageNeedsNoPage) {
  history = range(1, 40);
  EXPECT_TRUE(run(0));
  EXPECT_EQ(pages, 0);
}

TEST(OpeningTest, TheDividerSitsBelowTheTopWithAtMostOneHundredTwentyPixelsOfContext) {
  EXPECT_DOUBLE_EQ(unreadDividerTop(0, 0, std::nullopt), 8);
  EXPECT_DOUBLE_EQ(unreadDividerTop(10, 56, 64), 10 + 56 + 8 + 64);
  // The context height is capped at 120 and the fixed gap of 8 is added: 400 gives 128. No height
  // counts as 0.
  EXPECT_DOUBLE_EQ(unreadDividerTop(0, 0, 400), 128);
}

}  // namespace
}  // namespace plimo::message_list
