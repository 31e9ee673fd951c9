/*
 * Puts a GObject with one availability flag in place of GIO's default network monitor, so a
 * process can be taken offline and back online on demand. Installing registers the type on GIO's
 * extension point and then fetches the default monitor, which creates the single instance. Later
 * changes, property reads and reachability checks all work on that instance's flag. Installation
 * must come before the first change, because the setter casts the default monitor to this type.
 */
#include "tests/runner/test_network_monitor.h"

#include <gio/gio.h>

#include <stdexcept>

namespace {

constexpr const char* kMonitorName = "plimo-test";

// A network monitor whose availability only the test changes.
struct PlimoTestMonitor {
  // Must stay the first member: GObject casts rely on the instance starting with its parent.
  GObject parent_instance;
  gboolean available;
};
struct PlimoTestMonitorClass {
  GObjectClass parent_class;
};

// Starts at 1 because GObject reserves property id 0.
enum { kPropAvailable = 1, kPropMetered, kPropConnectivity };

void plimo_test_monitor_iface_init(GNetworkMonitorInterface* iface);
void plimo_test_monitor_initable_init(GInitableIface* iface);

// GNetworkMonitor requires GInitable, so that interface is added first, even though its init does
// nothing but succeed.
G_DEFINE_TYPE_WITH_CODE(PlimoTestMonitor, plimo_test_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, plimo_test_monitor_initable_init)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, plimo_test_monitor_iface_init))

PlimoTestMonitor* asTestMonitor(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, plimo_test_monitor_get_type(), PlimoTestMonitor);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* self = asTestMonitor(object);
  switch (id) {
    case kPropAvailable:
      g_value_set_boolean(value, self->available);
      break;
    case kPropMetered:
      g_value_set_boolean(value, FALSE);
      break;
    case kPropConnectivity:
      g_value_set_enum(value, self->available ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
      break;
  }
}

// The target is ignored: the flag alone decides for every address.
gboolean canReach(GNetworkMonitor* monitor, GSocketConnectable*, GCancellable*, GError** error) {
  if (asTestMonitor(monitor)->available) return TRUE;
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "no network");
  return FALSE;
}

void plimo_test_monitor_iface_init(GNetworkMonitorInterface* iface) { iface->can_reach = canReach; }

gboolean initInitable(GInitable*, GCancellable*, GError**) { return TRUE; }

void plimo_test_monitor_initable_init(GInitableIface* iface) { iface->init = initInitable; }

void plimo_test_monitor_class_init(PlimoTestMonitorClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = getProperty;
  g_object_class_override_property(object_class, kPropAvailable, "network-available");
  g_object_class_override_property(object_class, kPropMetered, "network-metered");
  g_object_class_override_property(object_class, kPropConnectivity, "connectivity");
}

void plimo_test_monitor_init(PlimoTestMonitor* self) { self->available = TRUE; }

}  // namespace

namespace plimo::testing {

void installTestNetworkMonitor() {
  // GIO picks its default monitor once and keeps it, so the name must be in the environment before
  // the first request; TRUE replaces an inherited value.
  g_setenv("GIO_USE_NETWORK_MONITOR", kMonitorName, TRUE);
  // The extension point may not exist yet; registering it first is harmless.
  g_io_extension_point_register(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, plimo_test_monitor_get_type(), kMonitorName,
                                 1000);
  if (!G_TYPE_CHECK_INSTANCE_TYPE(g_network_monitor_get_default(), plimo_test_monitor_get_type())) {
    throw std::runtime_error("the test network monitor is not the default one");
  }
}

void setTestNetworkAvailable(bool available) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  auto* self = asTestMonitor(monitor);
  // Setting the current value again emits no signal.
  if (static_cast<bool>(self->available) == available) return;
  // Stored before the signals, so a handler that reads the property sees the new state.
  self->available = available;
  g_object_notify(G_OBJECT(monitor), "network-available");
  g_signal_emit_by_name(monitor, "network-changed", static_cast<gboolean>(available));
}

}  // namespace plimo::testing
