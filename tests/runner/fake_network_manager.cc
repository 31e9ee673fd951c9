/*
 * Answers on a bus given by its address as NetworkManager would, so that a client can read State
 * and Connectivity and hear them change. start() connects, exports the object and then claims the
 * name; from then on getProperty() answers reads from the stored values. setProperties() and
 * emitStateChanged() store a new value before they signal it, so a read prompted by the signal
 * finds it already there. The signals go out on the connection start() opened, so they belong
 * between start() and stop().
 */
#include "tests/runner/fake_network_manager.h"

#include <stdexcept>

namespace plimo::testing {
namespace {

constexpr const char* kName = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
constexpr const char* kInterface = "org.freedesktop.NetworkManager";

// GDBus checks reads against this description, so without the Connectivity line a client gets an
// error for that property and does not find it among the object's properties.
std::string introspection(bool withConnectivity) {
  std::string xml =
      "<node><interface name='org.freedesktop.NetworkManager'>"
      "<property name='State' type='u' access='read'/>";
  if (withConnectivity) xml += "<property name='Connectivity' type='u' access='read'/>";
  xml += "<signal name='StateChanged'><arg name='state' type='u'/></signal></interface></node>";
  return xml;
}

}  // namespace

// GDBus calls this from the main context that was the thread's default in start(), so reads are
// answered only while that context runs. It takes over the floating value returned.
GVariant* FakeNetworkManager::getProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                          GError**, gpointer data) {
  auto* self = static_cast<FakeNetworkManager*>(data);
  if (g_strcmp0(name, "State") == 0) {
    // Only State is counted, so reading all the properties at once adds one, with or without
    // Connectivity.
    ++self->_stateReads;
    return g_variant_new_uint32(self->_state);
  }
  if (g_strcmp0(name, "Connectivity") == 0 && self->_connectivity) return g_variant_new_uint32(*self->_connectivity);
  return nullptr;
}

void FakeNetworkManager::start(uint32_t state, std::optional<uint32_t> connectivity) {
  // A second start replaces the first connection. The read count carries on, so callers compare it
  // with an earlier reading.
  stop();
  _state = state;
  _connectivity = connectivity;
  GError* error = nullptr;
  _connection = g_dbus_connection_new_for_address_sync(
      _busAddress.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (_connection == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("fake NetworkManager cannot connect: " + message);
  }
  _node = g_dbus_node_info_new_for_xml(introspection(connectivity.has_value()).c_str(), nullptr);
  static const GDBusInterfaceVTable vtable = {nullptr, &FakeNetworkManager::getProperty, nullptr, {}};
  // The object is exported before the name is requested: a client that reacts to the name's
  // appearance finds it there.
  _registration =
      g_dbus_connection_register_object(_connection, kPath, _node->interfaces[0], &vtable, this, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("fake NetworkManager cannot own its name: " + message);
  }
  g_variant_unref(reply);
}

void FakeNetworkManager::stop() {
  if (_connection == nullptr) return;
  if (_registration != 0) g_dbus_connection_unregister_object(_connection, _registration);
  _registration = 0;
  // Closing the connection makes the bus release the name, so no separate ReleaseName call is
  // needed.
  g_dbus_connection_close_sync(_connection, nullptr, nullptr);
  g_clear_object(&_connection);
  g_clear_pointer(&_node, g_dbus_node_info_unref);
}

void FakeNetworkManager::setProperties(std::optional<uint32_t> state, std::optional<uint32_t> connectivity) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  if (state) {
    _state = *state;
    g_variant_builder_add(&changed, "{sv}", "State", g_variant_new_uint32(*state));
  }
  if (connectivity) {
    _connectivity = *connectivity;
    g_variant_builder_add(&changed, "{sv}", "Connectivity", g_variant_new_uint32(*connectivity));
  }
  // The "^as" format takes a null-terminated array, so this one is an empty list.
  const gchar* invalidated[] = {nullptr};
  g_dbus_connection_emit_signal(_connection, nullptr, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                g_variant_new("(sa{sv}^as)", kInterface, &changed, invalidated), nullptr);
  g_dbus_connection_flush_sync(_connection, nullptr, nullptr);
}

void FakeNetworkManager::emitStateChanged(uint32_t state) {
  _state = state;
  g_dbus_connection_emit_signal(_connection, nullptr, kPath, kInterface, "StateChanged", g_variant_new("(u)", state),
                                nullptr);
  g_dbus_connection_flush_sync(_connection, nullptr, nullptr);
}

void FakeNetworkManager::emitOther(const char* signalName, GVariant* parameters) {
  g_dbus_connection_emit_signal(_connection, nullptr, kPath, kInterface, signalName, parameters, nullptr);
  g_dbus_connection_flush_sync(_connection, nullptr, nullptr);
}

}  // namespace plimo::testing
