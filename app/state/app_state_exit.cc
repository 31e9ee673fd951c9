// What the process waits for before it exits, whichever road leads out: one list of steps for the
// window's quit, the tray's and the update installer's.

#include <utility>
#include <vector>

#include "app/async/wait_bounded.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/calls/calls_state.h"
#include "app/state/storage/storage_deletes.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

std::optional<async::Deferred<void>> AppState::beforeExit() {
  std::vector<std::pair<async::Deferred<void>, Millis>> steps;
  if (std::optional<async::Deferred<void>> deletes = attached<StorageDeletes>().finish()) {
    steps.emplace_back(*deletes, kStorageDeletesExitLimit);
  }
  if (std::optional<async::Deferred<void>> calls = _parts->callsState->endCallsBeforeExit()) {
    steps.emplace_back(*calls, kCallsExitLimit);
  }
  // A take handed to the outbox is kept there for the next start; one on its way would be lost.
  if (std::optional<async::Deferred<void>> takes = voiceTakesHandedOver()) steps.emplace_back(*takes, kVoiceTakesExitLimit);
  return async::waitAllBounded(std::move(steps), _environment.clock(), _tasks);
}

std::optional<async::Deferred<void>> AppState::voiceTakesHandedOver() { return _parts->voiceOutbox->voiceTakesHandedOver(); }

}  // namespace plimo
