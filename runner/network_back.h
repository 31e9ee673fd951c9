#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

// Follows NetworkManager on the system bus (and, while NetworkManager is not running, the GLib
// network monitor) and reports each change of the machine's online value. The first value after a
// watch is reported only when it is offline.
#define PLIMO_TYPE_NETWORK_BACK (plimo_network_back_get_type())
G_DECLARE_FINAL_TYPE(PlimoNetworkBack, plimo_network_back, PLIMO, NETWORK_BACK, GObject)

typedef void (*PlimoNetworkBackCallback)(gboolean online, gpointer user_data);

// A watcher that does not watch yet.
PlimoNetworkBack* plimo_network_back_new(PlimoNetworkBackCallback callback, gpointer user_data);

void plimo_network_back_watch(PlimoNetworkBack* self);
void plimo_network_back_unwatch(PlimoNetworkBack* self);

G_END_DECLS
