/*
 * Maps the protocol's numeric disconnect reasons to the fixed texts that listeners compare
 * against, so a changed spelling here changes what they see.
 */
#include "app/room_media/disconnect_reason.h"

namespace plimo::room_media {

std::string disconnectReasonName(room_signal::DisconnectReason reason) {
  using namespace room_signal;
  switch (reason) {
    case CLIENT_INITIATED: return "clientInitiated";
    case DUPLICATE_IDENTITY: return "duplicateIdentity";
    case SERVER_SHUTDOWN: return "serverShutdown";
    case PARTICIPANT_REMOVED: return "participantRemoved";
    case ROOM_DELETED: return "roomDeleted";
    case STATE_MISMATCH: return "stateMismatch";
    case JOIN_FAILURE: return "joinFailure";
    case MIGRATION: return "migration";
    case SIGNAL_CLOSE: return "signalClose";
    case ROOM_CLOSED: return "roomClosed";
    case USER_UNAVAILABLE: return "userUnavailable";
    case USER_REJECTED: return "userRejected";
    case SIP_TRUNK_FAILURE: return "sipTrunkFailure";
    case CONNECTION_TIMEOUT: return "connectionTimeout";
    case MEDIA_FAILURE: return "mediaFailure";
    // Takes each value without a case of its own, including numbers this build does not know, so
    // the caller gets a usable name whatever the server sends.
    default: return "unknownReason";
  }
}

}  // namespace plimo::room_media
