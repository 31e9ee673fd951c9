#pragma once

// The name a room's listener is given for why the room ended: the server's reason in lower camel
// case ("participantRemoved", "duplicateIdentity", "roomDeleted", "clientInitiated", ...).

#include <string>

#include "app/room_media/proto/room_signal.pb.h"

namespace plimo::room_media {

std::string disconnectReasonName(room_signal::DisconnectReason reason);

}  // namespace plimo::room_media
