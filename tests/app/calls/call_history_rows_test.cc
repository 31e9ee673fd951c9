// The rows of the call history: which neighbouring calls fold into one row, the search match, a room
// entry's group chat (none where the chat id would not be a group's or would not fit) and the texts.

#include "app/calls/call_history_rows.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/calls/call_texts.h"
#include "app/localisation/localisation.h"
#include "app/records/short_date.h"

namespace plimo::calls {
namespace {

using std::chrono::minutes;

Instant at(int64_t ms) { return Instant(std::chrono::milliseconds(ms)); }

// The name is "Minh" for every id, so two people differ only by id and user name: peers 7 and 8
// look alike in a title but must not share a row. The start time and duration keep their defaults;
// a test that needs them sets them itself.
CallLogEntry call(std::string id, int64_t peer, bool incoming, std::string outcome, bool video = false) {
  CallLogEntry e;
  e.id = std::move(id);
  e.peer = BotInfo::fromPerson(Json{{"id", peer}, {"username", "u" + std::to_string(peer)}, {"name", "Minh"}});
  e.incoming = incoming;
  e.outcome = std::move(outcome);
  e.video = video;
  return e;
}

class CallHistoryRowsTest : public ::testing::Test {
 protected:
  // The expected texts below are Vietnamese, so the language has to be set before each test.
  void SetUp() override { setCurrentLanguage("vi"); }
};

TEST_F(CallHistoryRowsTest, OnlyNeighbouringCallsOfOneKindWithOnePersonShareARow) {
  struct Case {
    const char* name;
    std::vector<CallLogEntry> entries;
    // The number of calls in each expected row, in order. Three missed calls in a row give {3};
    // with an answered one in the middle they give {1, 1, 1}, since the outer two are not
    // neighbours and are not joined across it.
    std::vector<size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"three missed in a row", {call("a", 7, true, "missed"), call("b", 7, true, "missed"), call("c", 7, true, "missed")},
       {3}},
      {"split by an answered call",
       {call("a", 7, true, "missed"), call("b", 7, true, "answered"), call("c", 7, true, "missed")},
       {1, 1, 1}},
      {"video and voice", {call("a", 7, true, "missed", true), call("b", 7, true, "missed")}, {1, 1}},
      {"other direction", {call("a", 7, false, "answered"), call("b", 7, true, "answered")}, {1, 1}},
      {"other person", {call("a", 7, true, "missed"), call("b", 8, true, "missed")}, {1, 1}},
      // Outcomes the row reads alike ("Không liên lạc được", "Cuộc gọi nhỡ") are still rows of their own.
      {"same outcome text", {call("a", 7, false, "failed"), call("b", 7, false, "unreachable")}, {1, 1}},
      {"missed, cancelled and busy",
       {call("a", 7, true, "missed"), call("b", 7, true, "cancelled"), call("c", 7, true, "busy")},
       {1, 1, 1}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty history must give no groups at all, not one group without entries.
    std::vector<CallGroup> groups = groupCalls(c.entries);
    std::vector<size_t> sizes;
    for (const CallGroup& g : groups) sizes.push_back(g.entries.size());
    EXPECT_EQ(sizes, c.sizes);
  }
  const std::vector<CallGroup> three =
      groupCalls({call("a", 7, true, "missed"), call("b", 7, true, "missed"), call("c", 7, true, "missed")});
  // The count is added only from two calls up, which is why the single call further down reads
  // plain "Minh". first() is the first entry in the order given, here "a".
  EXPECT_EQ(callGroupTitle(three[0]), "Minh (3)");
  EXPECT_EQ(three[0].first().id, "a");
  EXPECT_EQ(callGroupTitle(groupCalls({call("a", 7, true, "missed")})[0]), "Minh");
}

TEST_F(CallHistoryRowsTest, TheQueryMatchesNamesFoldedAndUserNamesAsWritten) {
  struct Case {
    const char* name;
    const char* second;
    const char* query;
    bool match;
  };
  // The name is compared without case or tone marks, so "NGUYỄN" and "nguyen" both find "Nguyễn".
  // The user name keeps its marks, so "tran" misses "trần_minh" while "trần" finds it. Spaces
  // around the query and a leading "@" do not count, and a lone "@" matches.
  for (const Case& c : {
           Case{"Nguyễn Thu Hương", "huong", "", true},
           Case{"Nguyễn Thu Hương", "huong", "@hu", true},
           Case{"Nguyễn Thu Hương", "huong", "nguyen", true},
           Case{"Nguyễn Thu Hương", "huong", "NGUYỄN", true},
           Case{"Nguyễn Thu Hương", "huong", "  thu  ", true},
           Case{"Minh", "trần_minh", "tran", false},  // only the name is folded
           Case{"Minh", "trần_minh", "trần", true},
           Case{"Minh", "minh", "lan", false},
           Case{"Minh", "minh", "@", true},
       }) {
    EXPECT_EQ(callsQueryMatches(c.name, c.second, c.query), c.match) << c.name << " / " << c.query;
  }
}

TEST_F(CallHistoryRowsTest, ARoomEntryGivesAGroupChatOnlyWhenItsChatIdFits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::optional<int64_t> group;
    std::optional<int64_t> chat;
  };
  // The chat id is -1'000'000'000'000 minus the group id, so 5 gives -1'000'000'000'005, and ids
  // below 1 give none. The largest id that fits is kMax - 1'000'000'000'000 + 1, which lands
  // exactly on kMin; one more would overflow. Those sums are written with the subtraction first so
  // that they do not overflow themselves.
  for (const Case& c : {
           Case{std::nullopt, std::nullopt},
           Case{5, -1'000'000'000'005},
           Case{1, -1'000'000'000'001},
           Case{0, std::nullopt},
           Case{-7, std::nullopt},  // would give a person's chat id
           Case{kMin, std::nullopt},
           Case{kMax - 1'000'000'000'000 + 1, kMin},
           Case{kMax - 1'000'000'000'000 + 2, std::nullopt},
           Case{kMax, std::nullopt},
       }) {
    EXPECT_EQ(roomChatId(c.group), c.chat) << (c.group ? std::to_string(*c.group) : "none");
  }
}

TEST_F(CallHistoryRowsTest, RowSubtitlesShowTheClockOnlyOfAnsweredCallsAndAlwaysOfRooms) {
  // A fixed time, so the date text does not depend on the day the test is run.
  const Instant now = at(1'704'110'400'000);  // 2024-01-01 12:00 UTC
  CallLogEntry answered = call("a", 7, true, "answered");
  answered.startedAt = now - minutes(30);
  answered.duration = 65;
  // Taken from shortDate() itself, so this test checks how the parts are joined and not the
  // wording of the date.
  const std::string day = shortDate(answered.startedAt, now);
  EXPECT_EQ(callRowSubtitle(answered, now), "Cuộc gọi đến · " + day + " · 1:05");
  // An answered call of zero seconds loses the clock part, where 65 seconds gave "1:05".
  answered.duration = 0;
  EXPECT_EQ(callRowSubtitle(answered, now), "Cuộc gọi đến · " + day);
  CallLogEntry missed = call("b", 7, true, "missed");
  missed.startedAt = answered.startedAt;
  // A duration on a missed call must not show, so the row ends with the day.
  missed.duration = 40;
  EXPECT_EQ(callRowSubtitle(missed, now), callOutcomeText(true, "missed") + " · " + day);

  RoomLogEntry room;
  // The duration is left at its default, and the room row still shows "0:00", unlike a call row.
  room.people = 1;
  EXPECT_EQ(roomRowSubtitle(room), "Cuộc gọi nhóm · 0:00 · 1 người");
  room.missed = true;
  room.people = 4;
  // 125 seconds are 2 minutes and 5 seconds, hence "2:05". Being missed changes the label but does
  // not hide the clock, as it does for a call between two people.
  room.duration = 125;
  EXPECT_EQ(roomRowSubtitle(room), "Cuộc gọi nhỡ · 2:05 · 4 người");
}

}  // namespace
}  // namespace plimo::calls
