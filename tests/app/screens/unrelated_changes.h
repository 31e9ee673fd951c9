#pragma once

// Changes a view does not show, made one at a time over the real state: each must reach the whole
// state's listeners and wake none of the counters given (a view's wakes).

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/state/app_state.h"

namespace plimo::testing {

struct UnrelatedChange {
  std::string what;
  std::function<void()> make;
};

// `settle` runs the loops after each change; `wakes` reads each view's count of wakes.
inline void expectNoWakes(AppState& state, const std::vector<UnrelatedChange>& changes,
                          const std::vector<std::function<int64_t()>>& wakes, const std::function<void()>& settle) {
  for (const UnrelatedChange& change : changes) {
    int told = 0;
    sigc::connection counting = state.signalChanged().connect([&] { ++told; });
    std::vector<int64_t> before;
    for (const auto& count : wakes) before.push_back(count());
    change.make();
    settle();
    counting.disconnect();
    EXPECT_GT(told, 0) << change.what << ": the whole state was told";
    for (size_t i = 0; i < wakes.size(); ++i) EXPECT_EQ(wakes[i](), before[i]) << change.what << ", view " << i;
  }
}

}  // namespace plimo::testing
