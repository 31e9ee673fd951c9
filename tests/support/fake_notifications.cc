/*
 * Plays a desktop notification service through GDBus and keeps a log of what clients ask of it.
 * The constructor registers the object before claiming the name, so a client that sees the name
 * appear finds the object already there. Incoming calls reach one static handler, which finds its
 * instance through the user data, records the call and replies. It runs from the main context that
 * was thread-default at construction, so the logs grow only while that context is iterated.
 * Signals leave by the same connection and therefore have to be emitted before vanish().
 */
#include "tests/support/fake_notifications.h"

#include <stdexcept>

namespace plimo::testing {

namespace {

// GDBus checks the arguments of a call against these declarations before it calls the handler, so
// _onCall unpacks them without checking types. The format strings there have to change together
// with this XML.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// FALSE leaves out type annotations, so a byte prints as "0x01" rather than "byte 0x01"; that is
// why a Hint stores the type separately.
std::string printed(GVariant* value) {
  gchar* text = g_variant_print(value, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace

void ownName(GDBusConnection* connection, const std::string& name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (!reply) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("RequestName: " + message);
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // Only 1, primary owner, is accepted. With flag 4, a name held by another connection gives 3 at
  // once instead of a place in the queue. A connection that already owns the name gets 4 and
  // throws too, so claim a name once per connection.
  if (answer != 1) throw std::runtime_error("RequestName refused for " + name);
}

void emitSignal(GDBusConnection* connection, const std::string& destination, const std::string& path,
                const std::string& interface, const std::string& member, GVariant* args) {
  g_dbus_connection_emit_signal(connection, destination.empty() ? nullptr : destination.c_str(), path.c_str(),
                                interface.c_str(), member.c_str(), args, nullptr);
  // Emitting only queues the message; the flush blocks until it has been written out. Errors of
  // either step are ignored.
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

// Scans in the order received, so the first of two equal names wins, and gives null when there is
// none. The pointer leads into `hints` and must not outlive this Notify.
const FakeNotifications::Hint* FakeNotifications::Notify::hint(const std::string& name) const {
  for (const auto& [n, h] : hints) {
    if (n == name) return &h;
  }
  return nullptr;
}

FakeNotifications::FakeNotifications(const std::string& busAddress, std::vector<std::string> capabilities)
    : _connection(connectBus(busAddress)), _capabilities(std::move(capabilities)) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // The interface declares no properties, so the getter and setter stay null.
  static const GDBusInterfaceVTable vtable = {&_onCall, nullptr, nullptr, {}};
  // The registration holds a bare `this`, so the object has to stay at its address until vanish()
  // unregisters it.
  _registration = g_dbus_connection_register_object(_connection.get(), "/org/freedesktop/Notifications",
                                                    node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  ownName(_connection.get(), "org.freedesktop.Notifications");
}

FakeNotifications::~FakeNotifications() { vanish(); }

// Empty once vanish() has dropped the connection.
std::string FakeNotifications::uniqueName() const {
  return _connection ? g_dbus_connection_get_unique_name(_connection.get()) : "";
}

// The null check makes a second call harmless, as when a test calls this and the destructor then
// follows. Closing the connection is what makes the bus release the name; the logs stay readable.
void FakeNotifications::vanish() {
  if (!_connection) return;
  g_dbus_connection_unregister_object(_connection.get(), _registration);
  g_dbus_connection_close_sync(_connection.get(), nullptr, nullptr);
  _connection.reset();
}

void FakeNotifications::emitAction(uint32_t id, const std::string& key) {
  emitSignal(_connection.get(), "", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
             "ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

void FakeNotifications::emitClosed(uint32_t id, uint32_t reason) {
  emitSignal(_connection.get(), "", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
             "NotificationClosed", g_variant_new("(uu)", id, reason));
}

void FakeNotifications::_onCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeNotifications*>(data);
  std::string name = method;
  if (name == "GetCapabilities") {
    ++self->_capabilityQueries;
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const std::string& c : self->_capabilities) g_variant_builder_add(&caps, "s", c.c_str());
    // Building the tuple consumes the builder, so it needs no clearing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(args, "(u)", &id);
    // The close is only logged. No NotificationClosed follows by itself; a test that wants one
    // calls emitClosed().
    self->_closes.push_back(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Notify") {
    Notify n;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The "&s" strings point into `args` and are copied below, while the two iterators belong to
    // this code and have to be freed.
    g_variant_get(args, "(&su&s&s&sasa{sv}i)", &app, &n.replacesId, &icon, &summary, &body, &actions, &hints,
                  &n.timeout);
    n.appName = app;
    n.icon = icon;
    n.summary = summary;
    n.body = body;
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) n.actions.push_back(action);
    g_variant_iter_free(actions);
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      n.hints.emplace_back(key, Hint{g_variant_get_type_string(value), printed(value)});
      // Each step of the iterator hands over a new reference to the value, but the key is only
      // borrowed.
      g_variant_unref(value);
    }
    g_variant_iter_free(hints);
    // New ids count up from 1. After ids 1 and 2, a Notify replacing 1 is answered with 1 and the
    // counter stays at 3; with _freshIds set it gets 3 instead. A nonzero replacesId is echoed
    // even if it was never handed out.
    n.id = (n.replacesId != 0 && !self->_freshIds) ? n.replacesId : self->_nextId++;
    self->_notifies.push_back(n);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
  }
}

}  // namespace plimo::testing
