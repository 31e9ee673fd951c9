#pragma once

// Placing a call from a screen (a person's profile, a chat header): a live call or group call room is
// brought forward instead of placing another, and a person who takes no calls from the user is not
// called. The screen shows the warning toast "{name} chưa nhận cuộc gọi từ bạn" on notTakingCalls.

#include <functional>

#include "app/records/bot_info.h"
#include "app/records/person_info.h"

namespace plimo::calls {

class CallController;

enum class PlaceCallOutcome { noCalls, callShown, roomShown, notTakingCalls, started };

// `controller` is none while the account has no calls; `person` is none when the screen has no
// person record of the peer; `showRoom` brings the live room's screen forward.
PlaceCallOutcome placeCall(CallController* controller, bool roomLive, const std::function<void()>& showRoom,
                           BotInfo peer, const PersonInfo* person);

}  // namespace plimo::calls
