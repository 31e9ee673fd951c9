/*
 * Hands both audio device operations straight to the calls' device helper it refers to.
 */
#include "app/rooms/room_devices.h"

#include "app/calls/call_audio_devices.h"

namespace plimo::rooms {

async::Task<void> CallRoomDevices::reapply() { return _devices.reapply(); }

std::function<void()> CallRoomDevices::follow() { return _devices.follow(); }

}  // namespace plimo::rooms
