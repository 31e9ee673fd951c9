// Loads the room side of the call media module on the first room join, never on the start path, and
// carries the key store's callbacks into the room's awaitable key provider.

#include <glib.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "app/async/deferred.h"
#include "app/calls/call_engine_loader.h"
#include "app/kit/resident_module.h"
#include "app/room_media/room_transport.h"

namespace plimo::room_media {
namespace {

RoomMediaModule* gModule = nullptr;

}  // namespace

RoomMediaModule& roomMediaModule() {
  if (gModule != nullptr) return *gModule;
  PlimoRoomMediaFn make = nullptr;
  try {
    make = reinterpret_cast<PlimoRoomMediaFn>(kit::residentSymbol(
        calls::callModuleFolder() / "libplimo_call_webrtc.so", "plimo_room_media_module", "call media module"));
  } catch (const std::exception& e) {
    throw TransportUnavailable(e.what());
  }
  char* error = nullptr;
  RoomMediaModule* module = make(&error);
  if (module == nullptr) {
    std::string message = std::string("room media: ") + (error ? error : "did not start");
    g_free(error);
    throw TransportUnavailable(message);
  }
  gModule = module;
  return *gModule;
}

std::unique_ptr<RoomTransport> loadRoomTransport(const RoomTransportOptions& options,
                                                 std::shared_ptr<FrameKeyStore> keys) {
  std::string error;
  std::unique_ptr<RoomTransport> transport = roomMediaModule().makeTransport(options, std::move(keys), error);
  if (!transport) throw TransportUnavailable("room media: " + (error.empty() ? std::string("did not start") : error));
  return transport;
}

std::shared_ptr<FrameKeyStore> loadFrameKeyStore(const rooms::KeyProviderOptions& options) {
  return roomMediaModule().makeKeys(options);
}

async::Task<void> ModuleFrameKeyProvider::setKey(std::string identity, int index, std::string keyText) {
  async::Deferred<void> result;
  // The store outlives the derivation: the callback holds nothing but the result.
  std::shared_ptr<FrameKeyStore> store = _store;
  store->setKey(std::move(identity), index, std::move(keyText), [result](std::string error) mutable {
    if (error.empty()) {
      result.resolve();
    } else {
      result.reject(std::make_exception_ptr(std::runtime_error(error)));
    }
  });
  co_await result.wait();
}

void ModuleFrameKeyProvider::dispose() { _store->dispose(); }

}  // namespace plimo::room_media
