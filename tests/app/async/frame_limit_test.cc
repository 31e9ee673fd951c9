// The counter of incoming WebSocket messages: how frame headers are followed and when a message is
// over the limit, fed whole and byte by byte.

#include "app/async/frame_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plimo::async {
namespace {

// Opcodes of the WebSocket protocol (RFC 6455), carried in the low four bits of a frame's first
// byte.
constexpr int kText = 0x1;
constexpr int kContinuation = 0x0;
constexpr int kPing = 0x9;

// A frame's header; its payload follows only when `payload` is set.
std::string frame(bool fin, int opcode, uint64_t length, bool payload = true, bool masked = false) {
  std::string out;
  // The top bit marks the final frame of a message.
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask = masked ? static_cast<char>(0x80) : 0;
  // Lengths up to 125 fit in the second byte. The value 126 there announces a two-byte length and
  // 127 an eight-byte one, both with the high byte first: 4465 becomes 126, 0x11, 0x71.
  if (length < 126) {
    out.push_back(static_cast<char>(mask | static_cast<char>(length)));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(mask | 126));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  // The four key bytes sit between header and payload and are not part of the length. The payload
  // is not XORed with them, as only lengths matter here.
  if (masked) out += "MASK";
  // Leaving the payload out lets a case claim 2^40 bytes without allocating them, and shows that
  // the header alone decides.
  if (payload) out += std::string(length, 'p');
  return out;
}

struct CounterCase {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  uint64_t limit;
  std::string stream;
  bool taken;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failure would print
// the struct as raw bytes.
void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class FrameCounterTable : public ::testing::TestWithParam<CounterCase> {};

TEST_P(FrameCounterTable, FollowsTheFramesWholeAndByteByByte) {
  const CounterCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.stream.data());
  FrameCounter whole(c.limit);
  EXPECT_EQ(whole.take(bytes, c.stream.size()), c.taken);
  // A fresh counter, since a counter carries its position and total from one call to the next.
  FrameCounter piecewise(c.limit);
  bool taken = true;
  // Stops at the first refusal, so a later byte cannot overwrite the result. Headers, lengths and
  // masks get split between calls here.
  for (size_t i = 0; i < c.stream.size() && taken; ++i) taken = piecewise.take(bytes + i, 1);
  EXPECT_EQ(taken, c.taken);
}

// Sums sit at the limit or one past it: 60 + 40 is taken, 60 + 41 is refused. The 125 bytes of a
// ping between fragments must not count, or 60 + 125 would already be over.
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameCounterTable,
    ::testing::Values(
        CounterCase{"one_frame_at_the_limit", 100, frame(true, kText, 100), true},
        CounterCase{"one_frame_over_the_limit_by_its_header_alone", 100, frame(true, kText, 101, false), false},
        CounterCase{"fragments_up_to_the_limit", 100,
                    frame(false, kText, 60) + frame(true, kContinuation, 40), true},
        CounterCase{"fragments_over_the_limit_by_the_next_header", 100,
                    frame(false, kText, 60) + frame(false, kContinuation, 41, false), false},
        CounterCase{"each_final_frame_starts_a_new_message", 100,
                    frame(true, kText, 100) + frame(false, kText, 50) + frame(true, kContinuation, 50), true},
        CounterCase{"control_frames_between_fragments_are_not_counted", 100,
                    frame(false, kText, 60) + frame(true, kPing, 125) + frame(true, kContinuation, 40), true},
        CounterCase{"sixteen_bit_lengths", 70000, frame(false, kText, 65535) + frame(true, kContinuation, 4465), true},
        CounterCase{"sixteen_bit_lengths_over", 70000,
                    frame(false, kText, 65535) + frame(true, kContinuation, 4466, false), false},
        CounterCase{"a_sixty_four_bit_length_is_refused_at_its_header", 1 << 20,
                    frame(true, kText, uint64_t{1} << 40, false), false},
        CounterCase{"masked_frames_are_followed_past_their_mask", 100,
                    frame(true, kText, 10, true, true) + frame(true, kText, 100), true},
        CounterCase{"endless_continuation_frames", 1000,
                    [] {
                      // No frame is final, so the total never starts again. The first frame and
                      // nine continuations make 1000, and the tenth continuation goes over.
                      std::string s = frame(false, kText, 100);
                      for (int i = 0; i < 20; ++i) s += frame(false, kContinuation, 100);
                      return s;
                    }(),
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// Once over, the counter stays over.
TEST(FrameCounter, StaysOverOnceOver) {
  FrameCounter counter(10);
  const std::string over = frame(true, kText, 11, false);
  EXPECT_FALSE(counter.take(reinterpret_cast<const uint8_t*>(over.data()), over.size()));
  // One byte would fit the limit of 10 as a message of its own, so only the earlier refusal can
  // explain the result.
  const std::string small = frame(true, kText, 1);
  EXPECT_FALSE(counter.take(reinterpret_cast<const uint8_t*>(small.data()), small.size()));
}

}  // namespace
}  // namespace plimo::async
