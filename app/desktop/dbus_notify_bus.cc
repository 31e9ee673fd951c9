/*
 * Sends notification requests over D-Bus and passes the service's signals back to two handlers.
 * Requests go through callBus; signals arrive in the static _onSignal, which reaches the handlers
 * and the owner's name through the Shared block. Each subscription holds only a weak pointer to
 * that block, so a signal delivered after the object is gone does nothing. Until listen() has
 * learned an owner, action and close signals are dropped.
 */
#include "app/desktop/dbus_notify_bus.h"

#include "app/desktop/bus_call.h"

namespace plimo::desktop {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The value returned is floating; the hints builder in notify() takes it over. The type on the bus
// follows the variant's alternative, except that "urgency" is narrowed to a byte: the integer 2
// goes as byte 2 there and as a 32-bit integer under another name.
GVariant* hintVariant(const std::string& name, const HintValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return g_variant_new_boolean(*b);
  if (const int64_t* i = std::get_if<int64_t>(&value)) {
    if (name == "urgency") return g_variant_new_byte(static_cast<guchar>(*i));
    return g_variant_new_int32(static_cast<gint32>(*i));
  }
  return g_variant_new_string(std::get<std::string>(value).c_str());
}

using SharedWeak = std::weak_ptr<void>;

}  // namespace

DBusNotifyBus::DBusNotifyBus(GDBusConnection* connection)
    : _connection(async::retainGObject(connection)), _shared(std::make_shared<Shared>()) {}

DBusNotifyBus::~DBusNotifyBus() {
  // Unsubscribing also has GLib run the free function given in listen(), which deletes that
  // subscription's weak pointer.
  for (unsigned id : _subscriptions) g_dbus_connection_signal_unsubscribe(_connection.get(), id);
}

async::Task<uint32_t> DBusNotifyBus::notify(NotifyRequest request) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const std::string& a : request.actions) g_variant_builder_add(&actions, "s", a.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : request.hints) {
    g_variant_builder_add(&hints, "{sv}", name.c_str(), hintVariant(name, value));
  }
  // g_variant_new consumes both builders, so neither needs clearing, and callBus consumes the
  // floating tuple. The last -1 leaves the expiry time to the notification server.
  GVariant* args = g_variant_new("(susssasa{sv}i)", "PLIMO Chat", request.replacesId, request.icon.c_str(),
                                 request.summary.c_str(), request.body.c_str(), &actions, &hints, -1);
  VariantPtr reply = co_await callBus(_connection.get(), kName, kPath, kName, "Notify", args, G_VARIANT_TYPE("(u)"));
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  co_return id;
}

async::Task<std::set<std::string>> DBusNotifyBus::capabilities() {
  VariantPtr reply =
      co_await callBus(_connection.get(), kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
  std::set<std::string> caps;
  GVariantIter* iter = nullptr;
  // The iterator is allocated here and must be freed below. The "&s" texts are borrowed from the
  // reply, so they are copied into the set while `reply` is alive.
  g_variant_get(reply.get(), "(as)", &iter);
  const char* cap = nullptr;
  while (g_variant_iter_next(iter, "&s", &cap)) caps.insert(cap);
  g_variant_iter_free(iter);
  co_return caps;
}

async::Task<void> DBusNotifyBus::close(uint32_t id) {
  co_await callBus(_connection.get(), kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id),
                   G_VARIANT_TYPE("()"));
}

void DBusNotifyBus::_onSignal(GDBusConnection*, const char* sender, const char*, const char*, const char* member,
                              GVariant* args, gpointer data) {
  // The locked pointer keeps the handlers alive to the end of this call, even if one of them
  // destroys the DBusNotifyBus.
  std::shared_ptr<Shared> shared = static_cast<std::weak_ptr<Shared>*>(data)->lock();
  if (!shared) return;
  std::string_view name = member;
  if (name == "NameOwnerChanged") {
    const char* newOwner = nullptr;
    g_variant_get(args, "(&s&s&s)", nullptr, nullptr, &newOwner);
    // The new owner is an empty text when the service leaves the bus; the check below then drops
    // every signal until another owner comes.
    shared->owner = newOwner;
    return;
  }
  // The bus stamps every message with the sender's unique name, so this cannot be forged.
  if (!sender || shared->owner.empty() || shared->owner != sender) return;
  // The arguments come from another process, and g_variant_get needs the exact type, so a signal
  // of another shape is ignored.
  if (name == "ActionInvoked" && g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* key = nullptr;
    g_variant_get(args, "(u&s)", &id, &key);
    if (shared->onAction) shared->onAction(id, key);
  } else if (name == "NotificationClosed" && g_variant_is_of_type(args, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    g_variant_get(args, "(uu)", &id, nullptr);
    if (shared->onClosed) shared->onClosed(id);
  }
}

// Call it once for each object: every call adds three subscriptions, and a second set would
// deliver each signal twice.
async::Task<void> DBusNotifyBus::listen(ActionHandler onAction, ClosedHandler onClosed) {
  _shared->onAction = std::move(onAction);
  _shared->onClosed = std::move(onClosed);
  auto subscribe = [&](const char* sender, const char* interface, const char* member, const char* arg0) {
    _subscriptions.push_back(g_dbus_connection_signal_subscribe(
        _connection.get(), sender, interface, member, nullptr, arg0, G_DBUS_SIGNAL_FLAGS_NONE, &_onSignal,
        new std::weak_ptr<Shared>(_shared),
        [](gpointer data) { delete static_cast<std::weak_ptr<Shared>*>(data); }));
  };
  // Subscribed before asking for the owner: a change after the answer then arrives after it.
  subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", kName);
  // No sender is given for these two, so matching signals from any connection reach _onSignal,
  // which compares the sender with the owner.
  subscribe(nullptr, kName, "ActionInvoked", nullptr);
  subscribe(nullptr, kName, "NotificationClosed", nullptr);
  // After the wait only this local pointer is used, so the answer can be stored even if the object
  // has gone meanwhile.
  std::shared_ptr<Shared> shared = _shared;
  try {
    VariantPtr reply = co_await callBus(_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kName),
                                        G_VARIANT_TYPE("(s)"));
    const char* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    shared->owner = owner;
  } catch (const BusError&) {
    // No owner yet; NameOwnerChanged tells when one comes.
  }
}

}  // namespace plimo::desktop
