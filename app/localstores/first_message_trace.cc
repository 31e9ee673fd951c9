/*
 * Measures how long the application takes to show its first chat message, when an environment
 * variable asks for it. startIf reads the clock once and hands the trace a function that gives the
 * time since then. Paint reports arrive through notePaint, which filters out empty rows, and the
 * first one that counts writes a single line through the writer.
 */
#include "app/localstores/first_message_trace.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>

namespace plimo {

namespace {

// from_chars takes no leading plus sign, so one is stripped first: "+42" gives 42, while "++42"
// gives none.
std::optional<int64_t> parseDecimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The whole text must be consumed, so "12a" gives none, as does a number too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Environment processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

void writeTrace(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  const char* at = text.data();
  size_t left = text.size();
  // write may accept only part of the text, so the loop continues from the first unwritten byte;
  // an error drops the rest.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, at, left);
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

FirstMessageTrace::FirstMessageTrace(std::function<int64_t()> elapsedMs, Writer writer)
    : _elapsedMs(std::move(elapsedMs)), _writer(std::move(writer)) {}

bool FirstMessageTrace::enabledIn(const Environment& environment) {
  return environment("PLIMOCHAT_TRACE_FIRST_FRAME") == std::optional<std::string>("1");
}

std::optional<int64_t> FirstMessageTrace::chatIn(const Environment& environment) {
  if (!enabledIn(environment)) return std::nullopt;
  std::optional<std::string> value = environment("PLIMOCHAT_TRACE_CHAT");
  if (!value) return std::nullopt;
  return parseDecimal(*value);
}

void FirstMessageTrace::painted() {
  if (_done) return;
  // Set before the writer runs, so a paint reported from within it cannot write a second line.
  _done = true;
  _writer("first-messages " + std::to_string(_elapsedMs()));
}

void FirstMessageTrace::notePaint(bool hasChild, int width, int height) {
  if (hasChild && width > 0 && height > 0) painted();
}

std::unique_ptr<FirstMessageTrace> FirstMessageTrace::startIf(const Environment& environment, async::Clock& clock) {
  if (!enabledIn(environment)) return nullptr;
  const int64_t start = clock.monotonicMs();
  async::Clock* watch = &clock;
  return std::make_unique<FirstMessageTrace>([watch, start] { return watch->monotonicMs() - start; });
}

}  // namespace plimo
