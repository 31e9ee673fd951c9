/*
 * Fails openMic and newPeer with the same error, while closeMic simply completes.
 */
#include "app/calls/unavailable_engine.h"

#include <stdexcept>

namespace plimo::calls {

async::Task<MicStream> UnavailableCallEngine::openMic() {
  throw std::runtime_error("the call media engine is not available");
  // Never reached, but it makes this function a coroutine, so the throw happens inside its body.
  co_return nullptr;
}

async::Task<std::unique_ptr<CallPeer>> UnavailableCallEngine::newPeer(Json) {
  throw std::runtime_error("the call media engine is not available");
  co_return nullptr;
}

async::Task<void> UnavailableCallEngine::closeMic(MicStream) { co_return; }

}  // namespace plimo::calls
