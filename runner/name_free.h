#pragma once

#include <glib.h>

namespace plimo::runner {

// The environment variable an updated program is restarted with ("1"): the program it replaces
// may still hold the application's name while it ends.
inline constexpr const char* kRestartedVariable = "PLIMOCHAT_RESTARTED";

// Waits until `name` has no owner on the session bus, at most `limitMs`; at once without a bus.
// True when the name is free.
bool waitForNameFree(const char* name, guint limitMs);

}  // namespace plimo::runner
