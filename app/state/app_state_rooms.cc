// The room half of the call glue: the room calls of an account with "group_calls", made right after
// the call controller and dropped before it, fed the home server's room frames, chat rows and the
// user's blocks, and kept from overlapping with one-to-one calls.

#include <algorithm>
#include <memory>

#include "app/calls/call_audio_devices.h"
#include "app/calls/call_controller.h"
#include "app/kit/log.h"
#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/rooms/room_devices.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/update/update_state.h"
#include "plimo_room_crypto/session/device_key_store.h"

namespace plimo {

bool AppState::_syncRooms() {
  const bool wanted = _session.user && _session.user->features.groupCalls && _callController;
  if (wanted) {
    if (_roomCalls || !_callDevices || !_turnTickets) return false;
    _roomDeviceKeys = {room_crypto::createDeviceKeyStore().release(), [](room_crypto::DeviceKeyStore* k) { delete k; }};
    _roomDevices = {new rooms::CallRoomDevices(*_callDevices), [](rooms::RoomDevices* d) { delete d; }};
    rooms::RoomCalls::Deps deps;
    deps.api = _api.get();
    deps.clock = &_environment.clock();
    deps.deviceId = _callController->deviceId();
    deps.deviceKeys = _roomDeviceKeys.get();
    deps.rooms = &_api->rooms();
    deps.devices = _roomDevices.get();
    deps.endCall = [this]() -> async::Task<void> {
      if (_callController) _callController->hangup();
      co_return;
    };
    deps.isBlocked = [this](int64_t id) { return isBlocked(id); };
    // The platform call interface does not exist here.
    deps.native = nullptr;
    deps.onLibraryFailed = [this] { _tasks.add(_updateState->checkForUpdate()); };
    deps.otherCallBusy = [this] { return _callController && calls::isLive(_callController->phase()); };
    // A joined room takes the microphone and the speaker from a voice chat with a bot.
    deps.stopVoiceChat = [this] { _endBotVoiceForRoom(); };
    deps.tickets = _turnTickets.get();
    _roomCalls = {new rooms::RoomCalls(std::move(deps)), [](rooms::RoomCalls* r) { delete r; }};
    _roomCallWatch = _callController->signalChanged().connect(sigc::mem_fun(*this, &AppState::_roomCallBusyChanged));
    // A chat offers a voice chat only while no room is on: the room's coming and going is a change of
    // the state for the views that ask (the connection goes with the room controller).
    _roomCalls->signalChanged().connect([this, busy = std::make_shared<bool>(false)] {
      if (!_roomCalls || _roomCalls->busy() == *busy) return;
      *busy = _roomCalls->busy();
      notifyListeners();
    });
    _roomCalls->onChats(chats());
    return true;
  }
  const bool had = static_cast<bool>(_roomCalls);
  _events.missedRoomCalls = 0;
  _stopRooms();
  return had;
}

void AppState::_stopRooms() {
  _roomCallWatch.disconnect();
  if (_roomCalls) _roomCalls->dispose();
  _roomCalls.reset();
  _roomDevices.reset();
  _roomDeviceKeys.reset();
}

bool AppState::_roomBusy() const { return _roomCalls && _roomCalls->busy(); }

bool AppState::_roomsShown() const {
  if (!_roomCalls) return false;
  if (_roomCalls->hasLiveRooms()) return true;
  return std::any_of(_history.viewers.begin(), _history.viewers.end(),
                     [](const auto& viewer) { return isGroupChat(viewer.first); });
}

void AppState::_onRoomFrame(const Json& frame) {
  if (_roomCalls) _roomCalls->onFrame(frame);
}

void AppState::_roomsTakeRows(const std::vector<ChatSummary>& rows) {
  if (_roomCalls) _roomCalls->onChats(rows);
}

void AppState::_roomsBlocksChanged() {
  if (_roomCalls) _roomCalls->blocksChanged();
}

void AppState::_roomCallBusyChanged() {
  // A lost room's screen makes way for the one-to-one call that is going on.
  if (_roomCalls && _callController && calls::isLive(_callController->phase()) &&
      _roomCalls->phase() == RoomPhase::lost) {
    _roomCalls->dismiss();
  }
}

}  // namespace plimo
