/*
 * Wraps two GIO operations, opening a bus connection and calling a method, as coroutines. Both
 * hand GIO's start function to awaitGio, suspend, then run the matching finish function on the
 * result and turn a GError into BusError. The error is copied into a string and freed before the
 * throw.
 */
#include "app/desktop/bus_call.h"

#include "app/async/gio_call.h"

namespace plimo::desktop {

async::Task<async::GObjectPtr<GDBusConnection>> openBus(std::string address) {
  if (address.empty()) {
    GError* error = nullptr;
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
      std::string message = error->message;
      g_error_free(error);
      throw BusError("session bus: " + message, false);
    }
    address = session;
    g_free(session);
  }
  // The lambda captures by reference; `address` lives in the coroutine's frame, so it is still
  // there after the suspension for the error message.
  async::GioStart open = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> opened = co_await async::awaitGio(std::move(open));
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(opened.get(), &error);
  if (!connection) {
    std::string message = error->message;
    g_error_free(error);
    throw BusError("bus " + address + ": " + message, false);
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  co_return async::adoptGObject(connection);
}

async::Task<VariantPtr> callBus(GDBusConnection* connection, std::string destination, std::string path,
                                std::string interface, std::string method, GVariant* args,
                                const GVariantType* replyType) {
  // Sunk here so that a call that never starts does not leak a floating value.
  VariantPtr held = args ? VariantPtr::adopt(g_variant_ref_sink(args)) : VariantPtr();
  // A reference of its own keeps the connection alive while the call is pending, even if the
  // caller drops its own meanwhile.
  async::GObjectPtr<GDBusConnection> conn = async::retainGObject(connection);
  async::GioStart start = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    // The timeout of -1 is GIO's default. `held` is no longer floating, so the call does not
    // consume it and VariantPtr gives up the reference at the end.
    g_dbus_connection_call(conn.get(), destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                           held.get(), replyType, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(conn.get(), result.get(), &error);
  if (!reply) {
    // A time-out comes from GIO itself and not as a reply, so it is added by hand to the errors
    // that count as remote.
    bool remote = g_dbus_error_is_remote_error(error) || error->domain == G_DBUS_ERROR ||
                  g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    std::string message = method + ": " + error->message;
    g_error_free(error);
    throw BusError(message, remote);
  }
  co_return VariantPtr::adopt(reply);
}

}  // namespace plimo::desktop
