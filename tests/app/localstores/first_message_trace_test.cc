/*
 * Checks the opt-in trace that reports once how long the first messages took to be painted. One
 * environment variable must be exactly "1" for the trace to run, and a second names a chat that
 * counts only while the first is on. The environment and the clock are passed in, so no real
 * variable or real time is needed. A trace made by startIf() prints to stderr, which the last
 * tests capture.
 */
#include "app/localstores/first_message_trace.h"

#include <gtest/gtest.h>

#include "app/async/virtual_clock.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plimo {
namespace {

// The lambda holds its own copy of the map, so it outlives the argument. A name missing from the
// map reads as unset, which is not the same as being set to an empty text.
Environment env(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(FirstMessageTrace, IsOnOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  } cases[] = {{"1", true}, {std::nullopt, false}, {"", false}, {"yes", false}, {" 1", false},
               {"1 ", false}, {"11", false}, {"01", false}, {"true", false}};
  for (const Case& c : cases) {
    std::map<std::string, std::string> values;
    if (c.value) values["PLIMOCHAT_TRACE_FIRST_FRAME"] = *c.value;
    EXPECT_EQ(FirstMessageTrace::enabledIn(env(values)), c.on) << c.value.value_or("<unset>");
  }
}

TEST(FirstMessageTrace, ChatIsADecimalIdAndOnlyWhileTheTraceIsOn) {
  EXPECT_EQ(FirstMessageTrace::chatIn(env({{"PLIMOCHAT_TRACE_FIRST_FRAME", "1"}, {"PLIMOCHAT_TRACE_CHAT", "42"}})), 42);
  EXPECT_EQ(FirstMessageTrace::chatIn(env({{"PLIMOCHAT_TRACE_FIRST_FRAME", "1"},
                                           {"PLIMOCHAT_TRACE_CHAT", "-1000000000001"}})),
            -1000000000001);
  EXPECT_EQ(FirstMessageTrace::chatIn(env({{"PLIMOCHAT_TRACE_FIRST_FRAME", "yes"}, {"PLIMOCHAT_TRACE_CHAT", "42"}})),
            std::nullopt);
  // "4x" and "0x10" begin with digits, so the whole text has to parse and not just its start.
  // Twenty nines exceed the largest int64_t, about 9.2e18, and are refused rather than clamped.
  for (const char* bad : {"", "abc", "4x", "0x10", "1.5", "99999999999999999999"}) {
    EXPECT_EQ(FirstMessageTrace::chatIn(env({{"PLIMOCHAT_TRACE_FIRST_FRAME", "1"}, {"PLIMOCHAT_TRACE_CHAT", bad}})),
              std::nullopt)
        << bad;
  }
  EXPECT_EQ(FirstMessageTrace::chatIn(env({{"PLIMOCHAT_TRACE_FIRST_FRAME", "1"}})), std::nullopt);
}

TEST(FirstMessageTrace, ReportsTheFirstPaintOnceAndIgnoresEmptyRows) {
  int64_t now = 120;
  std::vector<std::string> lines;
  // Both lambdas capture by reference, so changing now moves the trace's time and lines shows what
  // was reported.
  FirstMessageTrace trace([&] { return now; }, [&](std::string_view line) { lines.emplace_back(line); });
  // Each of these three calls misses one condition: a zero second argument, a zero third one, or a
  // false flag. None may use up the single report.
  trace.notePaint(true, 0, 30);
  trace.notePaint(true, 200, 0);
  trace.notePaint(false, 200, 30);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(trace.done());
  now = 345;
  trace.notePaint(true, 200, 30);
  now = 999;
  // The report was made at 345, so neither this call at 999 nor the direct painted() adds a line.
  trace.notePaint(true, 200, 30);
  trace.painted();
  EXPECT_EQ(lines, (std::vector<std::string>{"first-messages 345"}));
  EXPECT_TRUE(trace.done());
}

TEST(FirstMessageTrace, StartedTraceExistsOnlyWhenSwitchedOn) {
  async::VirtualClock clock;
  EXPECT_EQ(FirstMessageTrace::startIf(env({{"PLIMOCHAT_TRACE_FIRST_FRAME", "0"}}), clock), nullptr);
  std::unique_ptr<FirstMessageTrace> trace = FirstMessageTrace::startIf(env({{"PLIMOCHAT_TRACE_FIRST_FRAME", "1"}}), clock);
  ASSERT_NE(trace, nullptr);
  ::testing::internal::CaptureStderr();
  trace->painted();
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The number depends on the clock, so only the text around it is checked here.
  EXPECT_TRUE(out.starts_with("first-messages ")) << out;
  EXPECT_TRUE(out.ends_with("\n")) << out;
}

// Two traces started apart measure from their own start on the clock they were given, not on a
// process-wide stopwatch.
TEST(FirstMessageTrace, StartedTraceMeasuresOnItsClockFromItsStart) {
  async::VirtualClock clock;
  // The clock already reads 5000 when the trace starts and 6234 when it paints. The report must be
  // the difference, 1234, not the clock's own reading.
  clock.advance(async::Millis(5000));
  auto trace = FirstMessageTrace::startIf(env({{"PLIMOCHAT_TRACE_FIRST_FRAME", "1"}}), clock);
  ASSERT_NE(trace, nullptr);
  clock.advance(async::Millis(1234));
  ::testing::internal::CaptureStderr();
  trace->painted();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first-messages 1234\n");
}

}  // namespace
}  // namespace plimo
