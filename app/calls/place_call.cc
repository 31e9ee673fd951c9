/*
 * Settles a request to call by checks in a fixed order, the first match deciding, so a live call
 * or room is shown even when the person can't be called.
 */
#include "app/calls/place_call.h"

#include <utility>

#include "app/calls/call_controller.h"

namespace plimo::calls {

PlaceCallOutcome placeCall(CallController* controller, bool roomLive, const std::function<void()>& showRoom,
                           BotInfo peer, const PersonInfo* person) {
  if (!controller) return PlaceCallOutcome::noCalls;
  if (controller->live()) {
    controller->showScreen();
    return PlaceCallOutcome::callShown;
  }
  if (roomLive) {
    if (showRoom) showRoom();
    return PlaceCallOutcome::roomShown;
  }
  // Without a person record the call goes ahead.
  if (person && !person->canCall) return PlaceCallOutcome::notTakingCalls;
  controller->start(std::move(peer));
  return PlaceCallOutcome::started;
}

}  // namespace plimo::calls
