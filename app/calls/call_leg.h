#pragma once

// The negotiation with one remote device (the caller keeps one per ringing callee device, the callee
// one under its own device id). Private to the call controller's files.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "app/async/deferred.h"
#include "app/calls/call_controller.h"

namespace plimo::calls {

struct CallController::Leg {
  Leg() { tail.resolve(); }

  std::string deviceId;
  std::unique_ptr<CallPeer> peer;
  std::optional<std::string> localSdp;   // the last offer (caller) or answer (callee) sent
  std::optional<std::string> remoteSdp;  // the answer accepted (caller) or the offer answered (callee)
  std::optional<int64_t> offeredAtMs;    // monotonic
  std::string iceState = "new";
  std::vector<sigc::connection> subscriptions;
  // Settles when the last queued step has ended: steps on one peer never overlap.
  async::Deferred<void> tail;
  bool closed = false;
};

}  // namespace plimo::calls
