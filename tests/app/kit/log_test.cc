/*
 * Checks the exact line that logging puts on standard error, by pointing descriptor 2 at a pipe
 * for the duration of a call.
 */
#include "app/kit/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace plimo {
namespace {

// Runs `body` with standard error going into a pipe and returns what it wrote.
template <class Body>
std::string captureStderr(Body&& body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  // Standard error is now the only write end; restoring it below closes that too, so the read loop
  // meets end of file. `body` must fit into the pipe's buffer, since reading starts afterwards.
  close(fds[1]);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(Log, WritesOneLineWithTheProductAndTheArea) {
  EXPECT_EQ(captureStderr([] { logLine("store boot", "database locked"); }),
            "plimochat: store boot: database locked\n");
  EXPECT_EQ(captureStderr([] { logError("cache", std::runtime_error("disk full")); }),
            "plimochat: cache: disk full\n");
  EXPECT_EQ(captureStderr([] { logLine("a", ""); }), "plimochat: a: \n");
}

}  // namespace
}  // namespace plimo
