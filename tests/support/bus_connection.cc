/*
 * Opens a synchronous connection to a message bus as an authenticating client and returns it in a
 * smart pointer, or throws with the address and GLib's message.
 */
#include "tests/support/bus_connection.h"

#include <stdexcept>

namespace plimo::testing {

async::GObjectPtr<GDBusConnection> connectBus(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c) {
    // GLib sets the error whenever it returns null, so it can be read here.
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("bus " + address + ": " + message);
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return async::adoptGObject(c);
}

}  // namespace plimo::testing
