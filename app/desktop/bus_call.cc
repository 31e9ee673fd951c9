#include "app/desktop/bus_call.h"

#include "app/async/gio_call.h"

namespace plimo::desktop {

async::Task<VariantPtr> callBus(GDBusConnection* connection, std::string destination, std::string path,
                                std::string interface, std::string method, GVariant* args,
                                const GVariantType* replyType) {
  // Sunk here so that a call that never starts does not leak a floating value.
  VariantPtr held = args ? VariantPtr::adopt(g_variant_ref_sink(args)) : VariantPtr();
  async::GObjectPtr<GDBusConnection> conn = async::retainGObject(connection);
  async::GioStart start = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_dbus_connection_call(conn.get(), destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                           held.get(), replyType, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(conn.get(), result.get(), &error);
  if (!reply) {
    bool remote = g_dbus_error_is_remote_error(error) || error->domain == G_DBUS_ERROR ||
                  g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    std::string message = method + ": " + error->message;
    g_error_free(error);
    throw BusError(message, remote);
  }
  co_return VariantPtr::adopt(reply);
}

}  // namespace plimo::desktop
