// The room half of the call side: the room calls of an account with "group_calls", made right after
// the call controller and dropped before it, fed the home server's room frames, chat rows and the
// user's blocks, and kept from overlapping with one-to-one calls.

#include <memory>

#include "app/api/api.h"
#include "app/calls/call_audio_devices.h"
#include "app/calls/call_controller.h"
#include "app/kit/log.h"
#include "app/rooms/room_calls.h"
#include "app/rooms/room_devices.h"
#include "app/state/calls/calls_state.h"
#include "plimo_room_crypto/session/device_key_store.h"

namespace plimo {

bool CallsState::_syncRooms() {
  const std::optional<Account>& user = _links.account();
  const bool wanted = user && user->features.groupCalls && _callController;
  if (wanted) {
    if (_roomCalls || !_callDevices || !_turnTickets) return false;
    _roomDeviceKeys = room_crypto::createDeviceKeyStore();
    _roomDevices = std::make_unique<rooms::CallRoomDevices>(*_callDevices);
    rooms::RoomCalls::Deps deps;
    deps.api = &_api;
    deps.clock = &_clock;
    deps.deviceId = _callController->deviceId();
    deps.deviceKeys = _roomDeviceKeys.get();
    deps.rooms = &_api.rooms();
    deps.devices = _roomDevices.get();
    deps.endCall = [this]() -> async::Task<void> {
      if (_callController) _callController->hangup();
      co_return;
    };
    deps.isBlocked = [this](int64_t id) { return _links.isBlocked(id); };
    // The platform call interface does not exist here.
    deps.native = nullptr;
    deps.onLibraryFailed = [this] { _links.checkForUpdate(); };
    deps.otherCallBusy = [this] { return _callController && calls::isLive(_callController->phase()); };
    // A joined room takes the microphone and the speaker from a voice chat with a bot.
    deps.stopVoiceChat = [this] { _links.endVoiceChatForRoom(); };
    deps.tickets = _turnTickets.get();
    _roomCalls = std::make_unique<rooms::RoomCalls>(std::move(deps));
    _roomCallWatch = _callController->signalChanged().connect([this] { _roomCallBusyChanged(); });
    // A chat offers a voice chat only while no room is on: the room's coming and going is a change of
    // the state for the views that ask (the connection goes with the room controller).
    _roomCalls->signalChanged().connect([this, busy = std::make_shared<bool>(false)] {
      if (!_roomCalls || _roomCalls->busy() == *busy) return;
      *busy = _roomCalls->busy();
      _changed();
    });
    _roomCalls->onChats(_links.chats());
    return true;
  }
  const bool had = static_cast<bool>(_roomCalls);
  _missedRoomCalls = 0;
  _stopRooms();
  return had;
}

void CallsState::_stopRooms() {
  _roomCallWatch.disconnect();
  if (_roomCalls) _roomCalls->dispose();
  _roomCalls.reset();
  _roomDevices.reset();
  _roomDeviceKeys.reset();
}

bool CallsState::roomBusy() const { return _roomCalls && _roomCalls->busy(); }

bool CallsState::roomsShown() const {
  if (!_roomCalls) return false;
  if (_roomCalls->hasLiveRooms()) return true;
  return _links.groupChatShown();
}

void CallsState::onRoomFrame(const Json& frame) {
  if (_roomCalls) _roomCalls->onFrame(frame);
}

void CallsState::takeRows(const std::vector<ChatSummary>& rows) {
  if (_roomCalls) _roomCalls->onChats(rows);
}

void CallsState::blocksChanged() {
  if (_roomCalls) _roomCalls->blocksChanged();
}

void CallsState::_roomCallBusyChanged() {
  // A lost room's screen makes way for the one-to-one call that is going on.
  if (_roomCalls && _callController && calls::isLive(_callController->phase()) &&
      _roomCalls->phase() == RoomPhase::lost) {
    _roomCalls->dismiss();
  }
}

}  // namespace plimo
