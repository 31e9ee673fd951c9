/*
 * Feeds hand-built JSON to the readers for rooms, rings, members and log entries, and checks which
 * oddities refuse the whole record and which only reset one member. Identifiers must have an exact
 * shape, while most unusable numbers fall back to zero or unset; a ring's expiry is the strict
 * exception. The last tests cover the phase and end-reason names and the key index derived from an
 * epoch.
 */
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "app/records/room_block.h"
#include "app/records/room_log_entry.h"
#include "app/records/room_member.h"
#include "app/records/room_phase.h"
#include "app/records/room_ring.h"

namespace plimo {
namespace {

// Valid identifiers: a room id is 32 lowercase characters, and a session is the same length behind
// a "gc_" prefix. The prefix is what keeps one from passing as the other.
const std::string kRoom(32, 'a');
const std::string kSession = "gc_" + std::string(32, 'b');
// A fixed clock makes the expiry differences below exact.
const Instant kNow{std::chrono::milliseconds(1'700'000'000'000)};

// Builds a ring that is valid apart from the expiry given, so a refusal can be traced to the one
// member a test changes.
Json ringFrame(Json expiresIn) {
  return Json{{"type", "room_ring"}, {"room_id", kRoom},          {"session", kSession},
              {"title", "Nhóm"},     {"from", {{"id", 7}, {"name", "An"}}}, {"expires_in", expiresIn}};
}

TEST(RoomBlockReader, RoomIdFallsBackToIdOnlyWhenRoomIdIsAbsent) {
  EXPECT_TRUE(RoomBlock::tryParse(Json{{"id", kRoom}}));
  // Null counts as absent, so the id is used. A room_id that is present but malformed refuses the
  // block, even with a good id beside it.
  EXPECT_TRUE(RoomBlock::tryParse(Json{{"room_id", nullptr}, {"id", kRoom}}));
  EXPECT_FALSE(RoomBlock::tryParse(Json{{"room_id", "AA"}, {"id", kRoom}}));
  EXPECT_FALSE(RoomBlock::tryParse(Json::array()));
  EXPECT_FALSE(RoomBlock::tryParse(Json{{"room_id", std::string(32, 'A')}}));
}

TEST(RoomBlockReader, SessionOfAnotherShapeLeavesABlockWithoutSession) {
  // Uppercase letters, a missing prefix and a number each spoil only the session; the block itself
  // still reads.
  for (const Json& session : {Json("gc_" + std::string(32, 'B')), Json(std::string(32, 'b')), Json(5)}) {
    std::optional<RoomBlock> block = RoomBlock::tryParse(Json{{"room_id", kRoom}, {"session", session}});
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->session);
  }
  EXPECT_EQ(RoomBlock::tryParse(Json{{"room_id", kRoom}, {"session", kSession}})->session, kSession);
}

TEST(RoomBlockReader, NumbersOutsideTheIntegerRangeAreUnusable) {
  struct Case {
    Json people;
    int64_t expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions are cut toward zero, so 3.9 gives 3 and -2.5 gives -2. Text, infinity, NaN and
  // values beyond the 64-bit range give 0; 9.3e18 is just above the limit of about 9.22e18.
  for (const Case& c : {Case{3.9, 3}, Case{"3", 0}, Case{-2.5, -2}, Case{1e300, 0}, Case{-1e300, 0},
                        Case{inf, 0}, Case{std::nan(""), 0}, Case{9.3e18, 0}}) {
    std::optional<RoomBlock> block = RoomBlock::tryParse(Json{{"room_id", kRoom}, {"people", c.people}});
    ASSERT_TRUE(block);
    EXPECT_EQ(block->people, c.expected) << c.people.dump();
  }
  // An unusable start time is left unset, and a number written as text is not converted.
  for (const Json& started : {Json(inf), Json(1e300), Json("1700000000")}) {
    EXPECT_FALSE(RoomBlock::tryParse(Json{{"room_id", kRoom}, {"started_at", started}})->startedAt);
  }
  EXPECT_EQ(epochMs(*RoomBlock::tryParse(Json{{"room_id", kRoom}, {"started_at", 1.5}})->startedAt), 1500);
}

TEST(RoomRingReader, ExpiryMustBeAFinitePositiveNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  // Unlike the counts above, a bad expiry refuses the ring, as there is no fallback for how long
  // it should last.
  for (const Json& bad : {Json(0), Json(-1), Json("30"), Json(nullptr), Json(inf), Json(-inf), Json(std::nan(""))}) {
    EXPECT_FALSE(RoomRing::tryParse(ringFrame(bad), kNow)) << bad.dump();
  }
  std::optional<RoomRing> ring = RoomRing::tryParse(ringFrame(12.3456), kNow);
  ASSERT_TRUE(ring);
  // 12.3456 s is 12345.6 ms, which rounds up to 12346.
  EXPECT_EQ(ring->expiresAt - kNow, std::chrono::milliseconds(12346));
  EXPECT_EQ(ring->title, "Nhóm");
  EXPECT_EQ(ring->from.id, 7);
}

TEST(RoomRingReader, AHugeExpiryIsClampedRatherThanOverflowing) {
  // Large finite values are accepted but held to 600 seconds, which keeps the time arithmetic
  // within range.
  for (const Json& huge : {Json(1e300), Json(1e18)}) {
    std::optional<RoomRing> ring = RoomRing::tryParse(ringFrame(huge), kNow);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->expiresAt - kNow, std::chrono::seconds(600));
  }
}

TEST(RoomRingReader, SenderAndIdsAreRequired) {
  // The frame is rebuilt before each change, so earlier damage cannot cause a later refusal.
  Json frame = ringFrame(30);
  frame["from"]["id"] = "7";
  EXPECT_FALSE(RoomRing::tryParse(frame, kNow));
  frame = ringFrame(30);
  frame["from"] = 7;
  EXPECT_FALSE(RoomRing::tryParse(frame, kNow));
  frame = ringFrame(30);
  // A room id has no "gc_" prefix, so it is not a session.
  frame["session"] = kRoom;
  EXPECT_FALSE(RoomRing::tryParse(frame, kNow));
  frame = ringFrame(30);
  // The title is optional and reads as empty when missing.
  frame.erase("title");
  EXPECT_EQ(RoomRing::tryParse(frame, kNow)->title, "");
}

TEST(RoomMemberReader, IdentityShapeAndStrictKeeperFlag) {
  // The valid form is "p_" and 16 lowercase hex digits; uppercase or a shorter value refuses the
  // member.
  const std::string p = "p_0123456789abcdef";
  EXPECT_FALSE(RoomMember::tryParse(Json{{"p", "p_0123456789ABCDEF"}}));
  EXPECT_FALSE(RoomMember::tryParse(Json{{"p", "p_0123"}}));
  // The text "true" does not make a keeper, though the member still reads.
  EXPECT_FALSE(RoomMember::tryParse(Json{{"p", p}, {"keeper", "true"}})->keeper);
  // A real number with a whole value, such as 4.0, is accepted as an id, while infinity below
  // falls back to 0.
  std::optional<RoomMember> m = RoomMember::tryParse(Json{{"p", p}, {"id", 4.0}, {"name", "B"}, {"keeper", true}});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->keeper);
  EXPECT_EQ(m->id, 4);
  EXPECT_EQ(m->name, "B");
  EXPECT_EQ(RoomMember::tryParse(Json{{"p", p}, {"id", std::numeric_limits<double>::infinity()}})->id, 0);
}

TEST(RoomLogEntryReader, MissingDateIsYearZeroAndRoomIdsAreNotSessions) {
  // Leaves out the start time and gives a duration too large for an integer, so both fallbacks
  // show in one read.
  Json entry{{"id", kSession}, {"room_id", kRoom}, {"duration", 1e300}};
  std::optional<RoomLogEntry> read = RoomLogEntry::tryParse(entry);
  ASSERT_TRUE(read);
  // 1 January of year 0 at local midnight.
  const std::time_t at = static_cast<std::time_t>(wholeSeconds(read->startedAt));
  // The check goes through local time because the fallback is local midnight, whose distance from
  // the epoch depends on the machine's time zone.
  std::tm local{};
  ASSERT_NE(localtime_r(&at, &local), nullptr);
  // tm_year counts from 1900, so year 0 is stored as -1900.
  EXPECT_EQ(local.tm_year + 1900, 0);
  EXPECT_EQ(local.tm_mon, 0);
  EXPECT_EQ(local.tm_mday, 1);
  // None of the three parts can be negative, so a sum of zero means that each is zero.
  EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0);
  EXPECT_EQ(RoomLogEntry::tryParse(Json{{"id", kSession}, {"room_id", kRoom}, {"started_at", nullptr}})->startedAt,
            read->startedAt);
  EXPECT_EQ(read->duration, 0);
  // The entry's id must be a session, so a room id in its place refuses the entry.
  entry["id"] = kRoom;
  EXPECT_FALSE(RoomLogEntry::tryParse(entry));
}

TEST(RoomPhaseNames, PrintAndMapCodes) {
  EXPECT_EQ(toString(RoomPhase::active), "RoomPhase.active");
  EXPECT_EQ(toString(RoomEndReason::movedDevice), "RoomEndReason.movedDevice");
  // A room that is reconnecting still counts as live, but a lost one does not.
  EXPECT_TRUE(isLivePhase(RoomPhase::reconnecting));
  EXPECT_FALSE(isLivePhase(RoomPhase::lost));
  struct Case {
    const char* code;
    RoomEndReason reason;
  };
  // Several codes share a reason: both limit codes give limited, and "no_session" counts as ended.
  // An empty or unknown code falls to failed, so an unexpected code still yields a reason.
  for (const Case& c : {Case{"room_full", RoomEndReason::full}, Case{"machine_full", RoomEndReason::machineFull},
                        Case{"livekit_unavailable", RoomEndReason::unavailable},
                        Case{"locked", RoomEndReason::locked}, Case{"ended", RoomEndReason::ended},
                        Case{"no_session", RoomEndReason::ended}, Case{"not_allowed", RoomEndReason::notAllowed},
                        Case{"group_calls_off", RoomEndReason::off}, Case{"tickets_limit", RoomEndReason::limited},
                        Case{"starts_limit", RoomEndReason::limited}, Case{"", RoomEndReason::failed},
                        Case{"whatever", RoomEndReason::failed}}) {
    EXPECT_EQ(roomEndReasonFor(c.code), c.reason) << c.code;
  }
}

TEST(RoomKeyIndex, LowFourBitsOfTheEpoch) {
  // The index wraps every 16 epochs: 16 gives 0, 17 gives 1, and the largest 32-bit value gives
  // 15.
  EXPECT_EQ(keyIndexFor(16), 0);
  EXPECT_EQ(keyIndexFor(17), 1);
  EXPECT_EQ(keyIndexFor(4294967295u), 15);
}

}  // namespace
}  // namespace plimo
