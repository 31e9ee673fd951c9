#pragma once

// Internal to the awaitables of this folder: the shared record between an awaiter (living in a
// coroutine frame) and the callbacks that complete it (living in GLib or a Clock). The awaiter
// clears `live` when it is destroyed, so a completion that comes late never resumes a freed frame.

#include "app/async/microtask.h"

#include <coroutine>
#include <memory>

namespace plimo::async::detail {

struct WaitSlot {
  std::coroutine_handle<> handle;
  bool live = true;      // the awaiter still exists
  bool settled = false;  // a completion was delivered; later ones are ignored

  // Marks the slot settled and resumes the awaiter from the microtask queue. False when it was
  // already settled or the awaiter is gone.
  static bool settle(const std::shared_ptr<WaitSlot>& slot) {
    if (!slot->live || slot->settled) return false;
    slot->settled = true;
    queueMicrotask([slot] {
      if (slot->live && slot->handle) slot->handle.resume();
    });
    return true;
  }
};

}  // namespace plimo::async::detail
