#pragma once

// For the tests of a view that listens only to the areas it shows: changes of areas no such view
// shows (a bot's typing, another chat's pins) told through the live events.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include <sigc++/connection.h>

#include "app/state/app_state.h"
#include "app/state/events/live_events.h"

namespace plimo::testing {

// Tells `state` each of those changes, lets the loops run (`settle`) and expects the whole state's
// listeners told each time while the view's count of `wakes` stays where it was.
inline void expectAsleepThroughOtherAreas(AppState& state, const std::function<int64_t()>& wakes,
                                          const std::function<void()>& settle) {
  int64_t everyChange = 0;
  sigc::connection counting = state.signalChanged().connect([&] { ++everyChange; });
  const Json frames[] = {
      Json{{"type", "typing"}, {"bot_id", 77}, {"status", "đang soạn"}},
      Json{{"type", "pins"}, {"bot_id", 77}, {"total", 0}, {"pins", Json::array()}},
  };
  for (const Json& frame : frames) {
    SCOPED_TRACE(frame.dump());
    const int64_t told = everyChange;
    const int64_t before = wakes();
    state.events().onEvent(frame);
    settle();
    EXPECT_GT(everyChange, told) << "the whole state was told";
    EXPECT_EQ(wakes(), before) << "the view shows nothing of it";
  }
  counting.disconnect();
}

}  // namespace plimo::testing
