// The room media client as a module of its own (libplimo_room_client.so): the signalling and its
// protobuf messages are mapped on the first room join only, never at start. Its entry point checks
// that the call media module (the transport) opens too, so a join without it fails at once.

#include <glib.h>

#include <exception>

#include "app/room_media/native_media_room.h"
#include "app/room_media/room_transport.h"

extern "C" __attribute__((visibility("default"))) plimo::rooms::RoomMediaClient* plimo_room_media_client(
    char** error) {
  try {
    (void)plimo::room_media::roomMediaModule();
    // Process-wide and never freed, as the modules it drives.
    static auto* client = new plimo::room_media::NativeRoomMediaClient();
    return client;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = g_strdup(e.what());
    return nullptr;
  }
}
