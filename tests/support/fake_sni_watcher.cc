/*
 * Plays the status notifier watcher on a given bus and records what tray items do there. Method
 * calls, property reads and signals each arrive at a static callback that finds its instance
 * through the user data, and they arrive only while the main context of construction is iterated.
 * The host flag and the host signals are independent: a test sets the flag first and then emits
 * the signal, so that a client rereading the property on the signal gets the new value.
 */
#include "tests/support/fake_sni_watcher.h"

#include "tests/support/bus_connection.h"
#include "tests/support/fake_notifications.h"

namespace plimo::testing {

namespace {

constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>)xml";

}  // namespace

FakeSniWatcher::FakeSniWatcher(const std::string& busAddress, bool hostRegistered)
    : _connection(connectBus(busAddress)), _hostRegistered(hostRegistered) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // The one property is read-only, so there is a getter but no setter.
  static const GDBusInterfaceVTable vtable = {&_onCall, &_onGet, nullptr, {}};
  _registration = g_dbus_connection_register_object(_connection.get(), "/StatusNotifierWatcher", node->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  for (const char* interface : {"org.kde.StatusNotifierItem", "com.canonical.dbusmenu"}) {
    // Sender, member, path and first argument are null, so every signal of the interface is heard,
    // whichever item sends it. Subscribing before the name is claimed means that signals sent
    // right after an item registers are not missed.
    _subscriptions.push_back(g_dbus_connection_signal_subscribe(_connection.get(), nullptr, interface, nullptr, nullptr,
                                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &_onSignal, this,
                                                                nullptr));
  }
  ownName(_connection.get(), "org.kde.StatusNotifierWatcher");
}

FakeSniWatcher::~FakeSniWatcher() { vanish(); }

// Subscriptions and registration carry a bare `this`, so both are removed before the connection
// goes. The recorded registrations and signals remain, and a repeated call does nothing.
void FakeSniWatcher::vanish() {
  if (!_connection) return;
  for (unsigned id : _subscriptions) g_dbus_connection_signal_unsubscribe(_connection.get(), id);
  _subscriptions.clear();
  g_dbus_connection_unregister_object(_connection.get(), _registration);
  g_dbus_connection_close_sync(_connection.get(), nullptr, nullptr);
  _connection.reset();
}

// Leaves _hostRegistered as it is, and needs the connection that vanish() drops.
void FakeSniWatcher::emitHostRegistered() {
  emitSignal(_connection.get(), "", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
             "StatusNotifierHostRegistered", nullptr);
}

void FakeSniWatcher::emitHostUnregistered() {
  emitSignal(_connection.get(), "", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
             "StatusNotifierHostUnregistered", nullptr);
}

// The XML declares a single method taking one string, and GDBus turns away other calls, so the
// method name is not looked at.
void FakeSniWatcher::_onCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeSniWatcher*>(data);
  const char* service = nullptr;
  g_variant_get(args, "(&s)", &service);
  self->_registrations.push_back(service);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Only one property is declared, so its name is ignored. The flag is read afresh on each request.
GVariant* FakeSniWatcher::_onGet(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                                 gpointer data) {
  return g_variant_new_boolean(static_cast<FakeSniWatcher*>(data)->_hostRegistered);
}

void FakeSniWatcher::_onSignal(GDBusConnection*, const char*, const char*, const char*, const char* member,
                               GVariant* args, gpointer data) {
  auto* self = static_cast<FakeSniWatcher*>(data);
  std::string entry = member;
  // A signal without arguments is logged by its bare name. Otherwise the whole tuple is appended
  // without type annotations: "(2, 0)", not "(uint32 2, 0)".
  if (args && g_variant_n_children(args) > 0) {
    gchar* text = g_variant_print(args, FALSE);
    entry += std::string(" ") + text;
    g_free(text);
  }
  self->_signals.push_back(entry);
}

}  // namespace plimo::testing
