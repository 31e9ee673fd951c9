/*
 * Checks when scrolling asks for more history and how a running request holds off further ones.
 * The decisions are plain functions of a scroll position and a few flags. The loader tests run on
 * a virtual clock, so a page stays in flight until the test advances the time.
 */
#include "app/message_list/history_paging.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/async/sleep.h"
#include "app/async/virtual_clock.h"

namespace plimo::message_list {
namespace {

using namespace std::chrono_literals;

TEST(HistoryPagingTest, OlderPagesAreWantedWithinTwoHundredPixelsOfTheFarEnd) {
  // 5000 - 4801 = 199 pixels from the far end is near enough, and 5000 - 4799 = 201 is not.
  const ScrollPlace near{.attached = true, .offset = 4801, .maxExtent = 5000};
  const ScrollPlace far{.attached = true, .offset = 4799, .maxExtent = 5000};
  EXPECT_TRUE(wantsOlder(near, false, false, false));
  EXPECT_FALSE(wantsOlder(far, false, false, false));
  EXPECT_FALSE(wantsOlder(near, true, false, false)) << "not while opening";
  EXPECT_FALSE(wantsOlder(near, false, true, false)) << "not while a page loads";
  EXPECT_FALSE(wantsOlder(near, false, false, true)) << "the oldest message is loaded";
  EXPECT_FALSE(wantsOlder(near, false, false, std::nullopt)) << "completeness not reported yet";
  EXPECT_FALSE(wantsOlder(ScrollPlace{.offset = 4900, .maxExtent = 5000}, false, false, false)) << "detached";
}

TEST(HistoryPagingTest, TheNewestEndPagesNewerBelowTheHeadAndTrimsALongHistoryAtIt) {
  // The newest end reaches less than 40 pixels: 39 counts and 40 does not.
  const ScrollPlace end{.attached = true, .offset = 39, .maxExtent = 9000};
  const ScrollPlace away{.attached = true, .offset = 40, .maxExtent = 9000};
  EXPECT_EQ(endAction(end, false, false, 301), EndAction::trim);
  EXPECT_EQ(endAction(end, false, false, 300), EndAction::none);
  EXPECT_EQ(endAction(away, false, false, 301), EndAction::none);
  // Newer messages still to fetch take precedence over trimming, even with a history long enough
  // to trim.
  EXPECT_EQ(endAction(end, false, true, 301), EndAction::loadNewer);
  EXPECT_EQ(endAction(end, true, true, 301), EndAction::trim) << "opening pages nothing but may trim";
  EXPECT_EQ(endAction(end, false, true, 10), EndAction::loadNewer);
  // The distance is -500 - (-520) = 20, near enough to page but too far for atEnd, which accepts
  // the half pixel below.
  const ScrollPlace origin{.attached = true, .offset = -500, .endOffset = -520, .maxExtent = 9000};
  EXPECT_EQ(endAction(origin, false, true, 10), EndAction::loadNewer) << "measured from the list origin's end";
  EXPECT_FALSE(atEnd(origin));
  EXPECT_TRUE(atEnd(ScrollPlace{.attached = true, .offset = -519.5, .endOffset = -520}));
  EXPECT_EQ(kTrimKeep, 150u);
}

struct PageLoaderFixture : ::testing::Test {
  async::VirtualClock clock;
  PageLoader loader{"message list"};
  int requests = 0;
  bool fail = false;
  // The lambda is no coroutine itself; it calls a member one, whose frame holds the fixture
  // pointer and does not depend on the lambda's captures.
  PageLoader::Load load = [this]() -> async::Task<void> { return page(); };
  async::Task<void> page() {
    // Counted before the first suspension, so a test sees the request as soon as start returns.
    ++requests;
    co_await async::sleepFor(clock, 300ms);
    if (fail) throw std::runtime_error("502");
  }
};

TEST_F(PageLoaderFixture, ScrollEventsWhileAPageLoadsMakeNoSecondRequest) {
  std::vector<bool> turns;
  // The first call sends the request and the other 20 are dropped along with their callbacks, so
  // the turns hold one true and one false.
  for (int i = 0; i < 21; ++i) loader.start(load, [&] { turns.push_back(loader.loading()); });
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(loader.loading());
  clock.advance(300ms);
  EXPECT_FALSE(loader.loading());
  EXPECT_EQ(turns, (std::vector<bool>{true, false}));
  loader.start(load);
  EXPECT_EQ(requests, 2) << "the next scroll near the edge asks again";
}

TEST_F(PageLoaderFixture, AFailedPageClearsTheFlagQuietly) {
  fail = true;
  loader.start(load);
  // The exception is thrown during this advance and must stay inside the loader. If it left the
  // flag set, no later scroll could load a page.
  clock.advance(300ms);
  EXPECT_FALSE(loader.loading());
  fail = false;
  loader.start(load);
  EXPECT_EQ(requests, 2);
}

}  // namespace
}  // namespace plimo::message_list
