#include "app/voice_chat/pcm_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace plimo::voice_chat {
namespace {

// Bytes whose value tells their absolute offset (mod 251, a prime, so no period divides 32000).
std::vector<uint8_t> counting(uint64_t from, size_t length) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>((from + i) % 251);
  return out;
}

TEST(PcmRingBuffer, KeepsTheLastSecondInOrderWhateverTheChunking) {
  struct Case {
    std::vector<size_t> chunks;
    uint64_t offset;
    uint64_t firstExpected;  // the offset of the first byte returned
  };
  const Case cases[] = {
      {{50000}, 0, 18000},                 // one chunk longer than the store
      {{40000}, 0, 8000},
      {{1600, 1600, 1600}, 0, 0},          // nothing dropped yet
      {{31000, 1600}, 0, 600},             // the second chunk crosses the end of the store
      {{31000, 1600}, 31500, 31500},       // an offset inside the held range
      {{10000, 10000, 10000, 20000}, 0, 18000},
      {{7, 31999, 3}, 5, 9},
  };
  for (const Case& c : cases) {
    PcmRingBuffer ring;
    uint64_t total = 0;
    for (size_t length : c.chunks) {
      ring.add(counting(total, length));
      total += length;
    }
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    EXPECT_EQ(ring.total(), total);
    EXPECT_EQ(ring.takeFrom(c.offset), counting(c.firstExpected, total - c.firstExpected));
  }
}

TEST(PcmRingBuffer, AnOffsetAtOrPastTheEndOrAResetGivesNothing) {
  PcmRingBuffer ring;
  EXPECT_TRUE(ring.takeFrom(0).empty());
  ring.add({});
  EXPECT_EQ(ring.total(), 0u);
  ring.add(counting(0, 5000));
  EXPECT_TRUE(ring.takeFrom(5000).empty());
  EXPECT_TRUE(ring.takeFrom(9000).empty());
  EXPECT_EQ(ring.takeFrom(4999), counting(4999, 1));
  EXPECT_EQ(ring.takeFrom(0).size(), 5000u) << "taking leaves the ring as it was";

  ring.reset();
  EXPECT_EQ(ring.total(), 0u);
  EXPECT_TRUE(ring.takeFrom(0).empty()) << "old bytes stay in the store but are out of reach";
  ring.add(counting(0, 100));
  EXPECT_EQ(ring.takeFrom(0), counting(0, 100));
}

}  // namespace
}  // namespace plimo::voice_chat
