/*
 * Turns NetworkManager's D-Bus signals, or GLib's network monitor while that service has no owner,
 * into one online flag handed to one callback. Starting a watch takes two asynchronous steps:
 * bus_ready obtains the system bus and asks for a proxy, then initialized connects the proxy's
 * signals and picks the source. Both sources end in publish, which drops repeated values. The
 * generation counter, raised by watch and unwatch alike, tells a late completion that the watch it
 * was started for is over.
 */
#include "runner/network_back.h"

#include <gio/gio.h>

namespace {

constexpr const char* kName = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
constexpr const char* kInterface = "org.freedesktop.NetworkManager";

// NetworkManager's State "connected to a site" and its Connectivity "none" and "portal".
constexpr guint32 kStateConnectedSite = 60;
constexpr guint32 kConnectivityNone = 1;
constexpr guint32 kConnectivityPortal = 2;

}  // namespace

struct _PlimoNetworkBack {
  GObject parent_instance;

  PlimoNetworkBackCallback callback;
  // Borrowed: it is handed back to the callback as it came and not freed here, so it has to
  // outlive the watch.
  gpointer user_data;
  GCancellable* cancellable;
  GDBusProxy* proxy;
  GNetworkMonitor* fallback_monitor;
  gulong signal_handler;
  gulong properties_handler;
  gulong owner_handler;
  gulong fallback_handler;
  int generation;
  guint32 nm_state;
  // 0 until a value has been read; publish_manager does not take 0 as offline.
  guint32 nm_connectivity;
  gboolean watching;
  // Set by the first value of a watch; last_online means nothing before that.
  gboolean have_state;
  gboolean last_online;
};

G_DEFINE_TYPE(PlimoNetworkBack, plimo_network_back, G_TYPE_OBJECT)

namespace {

// What one proxy creation completes into: the watcher, kept alive until then, and the watch it
// belongs to.
struct InitRecord {
  PlimoNetworkBack* self;
  // The watcher's generation when the watch began; a different one on completion makes the result
  // stale.
  int generation;
};

// For the values online, online, offline, online after a fresh watch, the callback runs twice:
// FALSE for the third, TRUE for the fourth.
void publish(PlimoNetworkBack* self, gboolean online) {
  // A gboolean may hold another nonzero value; without this, two different "true" values would
  // compare as a change.
  online = online ? TRUE : FALSE;
  if (self->have_state) {
    gboolean previous = self->last_online;
    self->last_online = online;
    if (online == previous) return;
  } else {
    self->have_state = TRUE;
    self->last_online = online;
    if (online) return;
  }
  if (self->watching && self->callback != nullptr) {
    // The callback may release the owner's last reference, so this one keeps the watcher valid
    // until the call returns.
    g_object_ref(self);
    self->callback(online, self->user_data);
    g_object_unref(self);
  }
}

void publish_manager(PlimoNetworkBack* self) {
  // State 70 with Connectivity 0 is online (70 >= 60, and 0 is neither 1 nor 2); state 70 with
  // Connectivity 2 is offline, as is state 50 with any Connectivity.
  gboolean online = self->nm_state >= kStateConnectedSite && self->nm_connectivity != kConnectivityNone &&
                    self->nm_connectivity != kConnectivityPortal;
  publish(self, online);
}

void stop_fallback(PlimoNetworkBack* self) {
  // The default monitor is shared and may outlive this watcher, so a handler left connected would
  // be called with a dead pointer.
  if (self->fallback_handler != 0 && self->fallback_monitor != nullptr) {
    g_signal_handler_disconnect(self->fallback_monitor, self->fallback_handler);
  }
  self->fallback_handler = 0;
  g_clear_object(&self->fallback_monitor);
}

void fallback_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  publish(PLIMO_NETWORK_BACK(data), available);
}

void start_fallback(PlimoNetworkBack* self) {
  if (self->fallback_monitor != nullptr) return;
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (monitor == nullptr) return;
  // The default monitor comes without a reference of its own; taking one here balances the
  // g_clear_object in stop_fallback.
  self->fallback_monitor = G_NETWORK_MONITOR(g_object_ref(monitor));
  self->fallback_handler = g_signal_connect(monitor, "network-changed", G_CALLBACK(fallback_changed), self);
  gboolean available = g_network_monitor_get_network_available(monitor);
  // When the monitor takes over in the middle of a watch, an "available" answer leaves last_online
  // as the manager set it until network-changed fires. An unavailable one goes to publish at once.
  if (self->have_state && available) return;
  publish(self, available);
}

// Consumes the caller's reference to `value`, whatever the outcome. On null or another type it
// answers false and leaves `out` as it was.
bool read_u32(GVariant* value, guint32& out) {
  if (value == nullptr) return false;
  bool ok = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32);
  if (ok) out = g_variant_get_uint32(value);
  g_variant_unref(value);
  return ok;
}

void manager_present(PlimoNetworkBack* self) {
  // The manager has an owner again, so the monitor must go first: two sources feeding publish
  // could contradict each other.
  stop_fallback(self);
  guint32 state = 0;
  if (!read_u32(g_dbus_proxy_get_cached_property(self->proxy, "State"), state)) return;
  self->nm_state = state;
  guint32 connectivity = 0;
  // A missing Connectivity resets the field to 0, so a value from an earlier owner of the name
  // cannot keep the result offline.
  self->nm_connectivity = read_u32(g_dbus_proxy_get_cached_property(self->proxy, "Connectivity"), connectivity)
                              ? connectivity
                              : 0;
  publish_manager(self);
}

bool has_owner(GDBusProxy* proxy) {
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  bool present = owner != nullptr;
  g_free(owner);
  return present;
}

void state_changed(GDBusProxy*, const gchar*, const gchar* signal_name, GVariant* parameters, gpointer data) {
  auto* self = PLIMO_NETWORK_BACK(data);
  if (g_strcmp0(signal_name, "StateChanged") != 0) return;
  // g_variant_get needs a format that fits the value, so a signal with other arguments is dropped
  // before it is unpacked.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
  g_variant_get(parameters, "(u)", &self->nm_state);
  publish_manager(self);
}

// Judges once after both lookups. With a stored Connectivity of 1, a signal carrying State 70 and
// Connectivity 4 gives one online result, not an offline one in between.
void properties_changed(GDBusProxy*, GVariant* changed, const gchar* const*, gpointer data) {
  auto* self = PLIMO_NETWORK_BACK(data);
  guint32 value = 0;
  bool found = false;
  if (read_u32(g_variant_lookup_value(changed, "State", G_VARIANT_TYPE_UINT32), value)) {
    self->nm_state = value;
    found = true;
  }
  if (read_u32(g_variant_lookup_value(changed, "Connectivity", G_VARIANT_TYPE_UINT32), value)) {
    self->nm_connectivity = value;
    found = true;
  }
  if (found) publish_manager(self);
}

// Runs both when the name gains an owner and when it loses it, and switches the source
// accordingly.
void owner_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = PLIMO_NETWORK_BACK(data);
  if (self->proxy == nullptr) return;
  if (has_owner(self->proxy)) {
    manager_present(self);
  } else {
    start_fallback(self);
  }
}

void release_record(InitRecord* record) {
  g_object_unref(record->self);
  g_free(record);
}

void initialized(GObject*, GAsyncResult* result, gpointer data) {
  auto* record = static_cast<InitRecord*>(data);
  PlimoNetworkBack* self = record->self;
  GDBusProxy* proxy = g_dbus_proxy_new_finish(result, nullptr);
  // Watch, unwatch, watch raises the generation to 1, 2, 3: the first record still holds 1 while
  // `watching` is true again, so the flag alone would let two proxies be adopted.
  if (self->watching && self->generation == record->generation && proxy != nullptr) {
    self->proxy = proxy;
    self->signal_handler = g_signal_connect(proxy, "g-signal", G_CALLBACK(state_changed), self);
    self->properties_handler =
        g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(properties_changed), self);
    self->owner_handler = g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(owner_changed), self);
    if (has_owner(proxy)) {
      manager_present(self);
    } else {
      start_fallback(self);
    }
  } else if (proxy != nullptr) {
    // A proxy that arrives for a finished watch has no other owner.
    g_object_unref(proxy);
  }
  release_record(record);
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* record = static_cast<InitRecord*>(data);
  PlimoNetworkBack* self = record->self;
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr || !self->watching || self->generation != record->generation) {
    if (bus != nullptr) g_object_unref(bus);
    release_record(record);
    return;
  }
  // The record passes on to `initialized`, which releases it. The flag keeps the proxy from
  // starting NetworkManager; a name without an owner leads to the fallback instead.
  g_dbus_proxy_new(bus, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kName, kPath, kInterface, self->cancellable,
                   initialized, record);
  g_object_unref(bus);
}

void plimo_network_back_dispose(GObject* object) {
  // Dispose can run more than once; unwatch leaves null pointers and zero ids behind, so a repeat
  // finds nothing to disconnect.
  plimo_network_back_unwatch(PLIMO_NETWORK_BACK(object));
  G_OBJECT_CLASS(plimo_network_back_parent_class)->dispose(object);
}

}  // namespace

static void plimo_network_back_class_init(PlimoNetworkBackClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = plimo_network_back_dispose;
}

static void plimo_network_back_init(PlimoNetworkBack*) {}

PlimoNetworkBack* plimo_network_back_new(PlimoNetworkBackCallback callback, gpointer user_data) {
  auto* self = PLIMO_NETWORK_BACK(g_object_new(PLIMO_TYPE_NETWORK_BACK, nullptr));
  self->callback = callback;
  self->user_data = user_data;
  return self;
}

void plimo_network_back_watch(PlimoNetworkBack* self) {
  g_return_if_fail(PLIMO_IS_NETWORK_BACK(self));
  if (self->watching) return;
  self->nm_state = 0;
  self->nm_connectivity = 0;
  self->watching = TRUE;
  // Makes the next value count as a first one, so being online at the start stays unreported.
  self->have_state = FALSE;
  g_clear_object(&self->cancellable);
  self->cancellable = g_cancellable_new();
  self->generation++;
  auto* record = g_new0(InitRecord, 1);
  // This reference keeps the watcher alive until the asynchronous chain ends, even if its owner
  // lets go earlier.
  record->self = PLIMO_NETWORK_BACK(g_object_ref(self));
  record->generation = self->generation;
  // The bus itself is fetched without the watch's cancellable: GLib keeps a cancelled set-up of
  // the shared system bus connection as that connection's lasting failure, so a quick
  // watch-unwatch-watch would leave every later watch without a proxy.
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, bus_ready, record);
}

// Also works on a watcher that never watched, whose pointers are null and handler ids 0.
void plimo_network_back_unwatch(PlimoNetworkBack* self) {
  g_return_if_fail(PLIMO_IS_NETWORK_BACK(self));
  self->watching = FALSE;
  self->generation++;
  if (self->cancellable != nullptr) g_cancellable_cancel(self->cancellable);
  g_clear_object(&self->cancellable);
  if (self->proxy != nullptr) {
    // The handlers go before the reference does: something else may still hold the proxy, which
    // would then go on calling into this watcher.
    if (self->signal_handler != 0) g_signal_handler_disconnect(self->proxy, self->signal_handler);
    if (self->properties_handler != 0) g_signal_handler_disconnect(self->proxy, self->properties_handler);
    if (self->owner_handler != 0) g_signal_handler_disconnect(self->proxy, self->owner_handler);
  }
  g_clear_object(&self->proxy);
  self->signal_handler = self->properties_handler = self->owner_handler = 0;
  stop_fallback(self);
}
