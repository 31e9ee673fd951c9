/*
 * Drives ReadMarks on a virtual clock to pin which message is reported as read and when. seenId
 * picks an id from the history and the visible ids; ReadMarks asks one callback for the current
 * look and hands the id to send to another. The fixture owns both ends: a test changes `look`,
 * calls check() or advances the clock, then reads `sent`.
 */
#include "app/message_list/read_marks.h"

#include <gtest/gtest.h>

#include "app/async/virtual_clock.h"

namespace plimo::message_list {
namespace {

using namespace std::chrono_literals;

ChatMessage msg(int64_t id, bool pending = false) {
  ChatMessage m{.id = id, .botId = 1, .fromBot = true, .text = "x", .date = {}};
  m.pending = pending;
  return m;
}

TEST(SeenIdTest, IsTheNewestVisibleMessageThatIsNotStaged) {
  // Ids -3 and 13 are pending, so 12 wins although 13 is visible and higher. The result 0 means
  // that no visible message counts.
  const std::vector<ChatMessage> history = {msg(10), msg(11), msg(12), msg(-3, true), msg(13, true)};
  EXPECT_EQ(seenId(history, {11, 12, -3, 13}), 12);
  EXPECT_EQ(seenId(history, {10}), 10);
  EXPECT_EQ(seenId(history, {-3, 13}), 0);
  EXPECT_EQ(seenId(history, {}), 0);
  EXPECT_EQ(seenId(history, {99}), 0) << "ids not in the history never count";
}

struct ReadMarksFixture : ::testing::Test {
  async::VirtualClock clock;
  ReadMarkLook look{.unreadCount = 5, .hasOpenReadId = true, .readId = 100, .seenId = 103};
  std::vector<std::pair<int64_t, int64_t>> sent;  // (time, id)
  // Declared last because its callbacks use `clock`, `look` and `sent`: they must be constructed
  // before it and destroyed after it.
  ReadMarks marks{clock, [this] { return look; }, [this](int64_t id) { sent.emplace_back(clock.monotonicMs(), id); }};
};

TEST_F(ReadMarksFixture, MarksArePacedSixHundredMillisecondsApartWithOneTimer) {
  marks.check();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, 103);
  // Sending does not touch `look`, so the test moves the read mark itself, as an accepted mark
  // would.
  look.readId = 103;
  clock.advance(100ms);
  look.seenId = 107;  // a newer message scrolls into view
  marks.check();
  marks.check();
  clock.advance(200ms);
  marks.check();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(clock.pendingTimers(), 1u) << "checks in between start no second timer";
  // 100 + 200 + 299 = 599 ms since the first mark, one short of the spacing.
  clock.advance(299ms);
  EXPECT_EQ(sent.size(), 1u);
  clock.advance(1ms);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], std::make_pair(int64_t{600}, int64_t{107}));
  clock.advance(5000ms);
  EXPECT_EQ(sent.size(), 2u) << "the held mark goes once";
}

TEST_F(ReadMarksFixture, NothingIsSentWhileTheLookForbidsIt) {
  struct Case {
    const char* why;
    void (*change)(ReadMarkLook&);
  };
  const Case cases[] = {
      {"window inactive", [](ReadMarkLook& l) { l.windowActive = false; }},
      {"another page covers the chat", [](ReadMarkLook& l) { l.covered = true; }},
      {"opening", [](ReadMarkLook& l) { l.opening = true; }},
      {"keeping the live anchor", [](ReadMarkLook& l) { l.keepingAnchor = true; }},
      {"screen gone", [](ReadMarkLook& l) { l.screenGone = true; }},
      {"nothing unread", [](ReadMarkLook& l) { l.unreadCount = 0; }},
      {"below the head without a read mark", [](ReadMarkLook& l) { l.hasNewer = true, l.hasOpenReadId = false; }},
      {"already read that far", [](ReadMarkLook& l) { l.readId = 103; }},
      {"nothing visible", [](ReadMarkLook& l) { l.seenId = 0; }},
  };
  for (const Case& c : cases) {
    // Starts from the look that does send 103, so the change under test is what blocks it.
    ReadMarkLook blocked = look;
    c.change(blocked);
    std::vector<int64_t> got;
    ReadMarks m{clock, [&] { return blocked; }, [&](int64_t id) { got.push_back(id); }};
    m.check();
    // Longer than the 600 ms spacing, so a mark held by mistake would go out here.
    clock.advance(1000ms);
    m.check();
    EXPECT_TRUE(got.empty()) << c.why;
    EXPECT_FALSE(m.waiting()) << c.why;
  }
}

TEST_F(ReadMarksFixture, AHeldMarkIsDroppedWhenTheWindowTurnsInactiveMeanwhile) {
  marks.check();
  look.seenId = 110;
  clock.advance(100ms);
  marks.check();
  // No check() follows this change: the held mark must read the look again when its time comes.
  look.windowActive = false;
  clock.advance(1000ms);
  EXPECT_EQ(sent.size(), 1u);
  look.windowActive = true;
  marks.check();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].second, 110);
}

}  // namespace
}  // namespace plimo::message_list
