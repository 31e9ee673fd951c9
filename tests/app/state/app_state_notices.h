#pragma once

// The desktop notifications a state of the fixture hands on, kept in `handedOn`: a fixture whose
// tests read them calls hearNotices() in its constructor.

#include <vector>

#include "app/records/message_notice.h"
#include "app/state/app_state.h"
#include "app/state/events/live_events.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {

inline void StateTest::hearNotices() {
  _hear = [this] {
    // The signal goes with the state, and the connection with it.
    state->events().noticesWanted().connect([this](const std::vector<MessageNotice>& batch) {
      handedOn.insert(handedOn.end(), batch.begin(), batch.end());
    });
  };
  _hear();
}

}  // namespace plimo::testing
