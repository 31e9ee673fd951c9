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
#include "app/state/events/live_events.h"

namespace plimo::testing {

struct UnrelatedChange {
  std::string what;
  std::function<void()> make;
};

// A bot's typing frames and pins, and a storage load (`loadStorage` runs one to its end): the home
// views show none of them.
inline std::vector<UnrelatedChange> typingPinsAndStorage(AppState& state, int64_t bot,
                                                         std::function<void()> loadStorage) {
  return {
      {"a bot's typing frames",
       [&state, bot] {
         for (int i = 0; i < 10; ++i) {
           state.events().onEvent(nlohmann::json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", bot},
                                                 {"action", "typing"}, {"status", "đọc " + std::to_string(i)}});
         }
       }},
      {"a bot's pins",
       [&state, bot] {
         state.events().onEvent(
             nlohmann::json{{"type", "pins"}, {"bot_id", bot}, {"total", 0}, {"pins", nlohmann::json::array()}});
       }},
      {"a storage load", std::move(loadStorage)},
  };
}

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
