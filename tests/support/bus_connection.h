#pragma once

#include <gio/gio.h>

#include <string>

#include "app/async/gobject_ptr.h"

namespace plimo::testing {

// A new connection to the bus at `address` (one per simulated program), registered with the bus;
// closing it does not end the process. Throws std::runtime_error.
async::GObjectPtr<GDBusConnection> connectBus(const std::string& address);

}  // namespace plimo::testing
