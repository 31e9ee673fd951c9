// The key ring on a virtual clock: candidates, commits, the grace period and the size limit.

#include <gtest/gtest.h>

#include <chrono>

#include "app/async/virtual_clock.h"
#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/key_ring.h"

namespace plimo::room_crypto::testing {
namespace {

using namespace std::chrono_literals;

// Drives a key ring on a virtual clock, so a key's expiry is reached by advancing time, not by
// sleeping. The tests put candidate keys, commit one epoch as current, move the clock and check
// what the ring still holds and what it reports as expired. Unless a fill is given, a test key is
// 32 copies of the low byte of its epoch, so equal epochs give equal bytes and another fill gives
// a conflicting key.
RoomKey key(int64_t epoch, uint8_t fill = 0) { return RoomKey(epoch, Bytes(32, fill ? fill : static_cast<uint8_t>(epoch))); }

// Gives the text of a StateError, or an empty string when nothing is thrown; another exception
// type escapes and fails the test.
std::string stateMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const StateError& e) {
    return e.what();
  }
  return "";
}

class KeyRingTest : public ::testing::Test {
 protected:
  async::VirtualClock clock;
  KeyRing ring{[this] { return clock.monotonicMs(); }};
};

TEST_F(KeyRingTest, SupersededKeysStayForTheGracePeriodAndAreReportedOnce) {
  for (int e : {3, 4, 5}) ring.put(key(e));
  ring.commit(5);
  clock.advance(4999ms);
  EXPECT_TRUE(ring.has(4));
  EXPECT_TRUE(ring.expiredEpochs().empty());
  clock.advance(1ms);
  EXPECT_FALSE(ring.byEpoch(4));
  EXPECT_FALSE(ring.has(3));
  EXPECT_EQ(ring.current()->epoch(), 5u);
  // Reading the list empties it, so the next call returns nothing.
  EXPECT_EQ(ring.expiredEpochs(), (std::vector<uint32_t>{3, 4}));
  EXPECT_TRUE(ring.expiredEpochs().empty());
}

TEST_F(KeyRingTest, RepeatedCommitsNeverLengthenAnOldKeysLife) {
  for (int e : {1, 2, 3}) ring.put(key(e));
  ring.commit(2);
  clock.advance(3s);
  ring.commit(3);  // epoch 1 keeps its first expiry; 2 gets its own
  // At 5 s epoch 1 is due (0 + 5), while epoch 2, superseded at 3 s, lives until 8 s.
  clock.advance(2s);
  EXPECT_FALSE(ring.has(1));
  EXPECT_TRUE(ring.has(2));
  clock.advance(3s);
  EXPECT_FALSE(ring.has(2));
}

TEST_F(KeyRingTest, SeventeenthKeyEvictsTheSmallestEpochThatIsNotCurrent) {
  for (int e = 5; e <= 20; ++e) ring.put(key(e));
  ring.commit(20);
  // Epochs 5 to 20 fill the sixteen places, so 21 pushes out 5 at once, and the eviction is
  // reported like an expiry.
  ring.put(key(21));
  EXPECT_EQ(ring.size(), 16u);
  EXPECT_FALSE(ring.has(5));
  EXPECT_EQ(ring.expiredEpochs(), (std::vector<uint32_t>{5}));
  // The current epoch is never the victim, even when it is the smallest.
  KeyRing small{[this] { return clock.monotonicMs(); }};
  small.put(key(1));
  small.commit(1);
  for (int e = 2; e <= 17; ++e) small.put(key(e));
  EXPECT_TRUE(small.has(1));
  EXPECT_FALSE(small.has(2));
}

TEST_F(KeyRingTest, PutAndCommitRefuseWhatTheRingCannotTake) {
  ring.put(key(5));
  ring.put(key(5));  // the same bytes again: nothing happens
  EXPECT_EQ(stateMessage([&] { ring.put(key(5, 0x99)); }), "Lượt đã có khoá khác");
  EXPECT_EQ(ring.byEpoch(5)->bytes(), Bytes(32, 5));
  EXPECT_EQ(stateMessage([&] { ring.commit(6); }), "Chưa có khoá lượt này");
  ring.put(key(3));
  ring.commit(5);
  // Committing the current epoch again is accepted; only a lower one is refused.
  ring.commit(5);
  EXPECT_EQ(stateMessage([&] { ring.commit(3); }), "Không lùi lượt");
  clock.advance(5s);
  // Epoch 3 was superseded by the commit of 5 and has run out, so a late put must not bring it
  // back.
  EXPECT_EQ(stateMessage([&] { ring.put(key(3)); }), "Không phục hồi lượt đã hết hạn");
  EXPECT_EQ(stateMessage([&] { ring.put(key(6)); }), "");
}

TEST_F(KeyRingTest, CurrentIsAbsentOnANewRingAfterClearAndAfterRemovingIt) {
  EXPECT_FALSE(ring.current());
  ring.put(key(1));
  ring.commit(1);
  EXPECT_TRUE(ring.current());
  ring.remove(1);
  EXPECT_FALSE(ring.current());
  // A key removed on request is not reported as expired.
  EXPECT_TRUE(ring.expiredEpochs().empty());
  ring.put(key(2));
  ring.commit(2);
  ring.clear();
  EXPECT_FALSE(ring.current());
  EXPECT_EQ(ring.size(), 0u);
}

TEST(RoomKeyTest, EpochAndLengthAreChecked) {
  EXPECT_THROW(RoomKey(0, Bytes(32, 1)), RangeError);
  EXPECT_THROW(RoomKey(4294967296, Bytes(32, 1)), RangeError);
  EXPECT_THROW(RoomKey(0, Bytes(31, 1)), RangeError);  // the epoch is tested first
  try {
    RoomKey(1, Bytes(33, 1));
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Khoá cuộc cần 32 byte");
  }
  EXPECT_THROW(RoomKey(1, Bytes(31, 1)), ArgumentError);
  EXPECT_EQ(RoomKey(4294967295, Bytes(32, 1)).epoch(), 4294967295u);
}

}  // namespace
}  // namespace plimo::room_crypto::testing
