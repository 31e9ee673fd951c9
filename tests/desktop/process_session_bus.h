#pragma once

// The session bus of the whole test process. GDBus keeps one session connection per process, made the
// first time anyone asks for it (libsecret, GApplication), so every test that goes through the
// session bus shares one private bus: each starts its own services on it.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/runner/private_bus.h"

namespace plimo::testing {

inline const std::string& processSessionBus() {
  static PrivateBus bus;
  static GDBusConnection* connection = [] {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
    // Held for the whole run: the bus goes away at exit, which must not end the process early.
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session != nullptr) g_dbus_connection_set_exit_on_close(session, FALSE);
    return session;
  }();
  EXPECT_NE(connection, nullptr);
  return bus.address();
}

}  // namespace plimo::testing
