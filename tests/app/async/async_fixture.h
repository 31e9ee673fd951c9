#pragma once

// A private main context pushed as thread-default for the test's lifetime, a virtual clock on it,
// and a private home. Teardown lets cancelled operations deliver their late completions so that
// nothing is left behind for the sanitizer.

#include "app/async/microtask.h"
#include "app/async/virtual_clock.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace plimo::async::testing {

using ContextScope = plimo::testing::ContextScope;
class AsyncTest : public ::testing::Test {
 protected:
  // Spins the real main context until `done` or about 5 s passed (for real-time tests).
  bool spinReal(const std::function<bool()>& done, int limitMs = 5000) {
    return plimo::testing::runUntil(done, std::chrono::milliseconds(limitMs), scope.context());
  }

  plimo::testing::TempHome home;
  ContextScope scope;
  VirtualClock clock;
  std::vector<std::string> log;
};

}  // namespace plimo::async::testing
