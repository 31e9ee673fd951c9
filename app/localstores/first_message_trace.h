#pragma once

// A start-up timing probe: with PLIMOCHAT_TRACE_FIRST_FRAME set to exactly "1", the time from the
// start of the application's entry to the first painting of a chat message is written once to
// standard error as "first-messages <milliseconds>". PLIMOCHAT_TRACE_CHAT can name a chat (a decimal
// id) that the application opens at start. With the trace off none of this has any effect.
//
// The message list's rows report their paint through notePaint(); a row laid out with no child or an
// empty size does not count.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <string_view>

#include "app/async/clock.h"

namespace plimo {

// Looks a variable up; none when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Environment processEnvironment();

// Writes the line and a line break to standard error.
void writeTrace(std::string_view line);

class FirstMessageTrace {
 public:
  using Writer = std::function<void(std::string_view line)>;

  // `elapsedMs`: the milliseconds since the trace started.
  FirstMessageTrace(std::function<int64_t()> elapsedMs, Writer writer = writeTrace);

  // Starts the stopwatch on `clock` now and makes the trace when `environment` turns it on; null
  // when it is off. The owner keeps it (the application's environment); `clock` must outlive it.
  static std::unique_ptr<FirstMessageTrace> startIf(const Environment& environment, async::Clock& clock);

  // True when PLIMOCHAT_TRACE_FIRST_FRAME is exactly "1".
  static bool enabledIn(const Environment& environment);
  // The chat to open at start: none when the trace is off, or PLIMOCHAT_TRACE_CHAT is unset or not a
  // decimal integer.
  static std::optional<int64_t> chatIn(const Environment& environment);

  // Reports the first paint; later calls do nothing.
  void painted();
  // The paint of one message row: counts when the row has a child and both sides above zero.
  void notePaint(bool hasChild, int width, int height);
  bool done() const { return _done; }

 private:
  std::function<int64_t()> _elapsedMs;
  Writer _writer;
  bool _done = false;
};


}  // namespace plimo
