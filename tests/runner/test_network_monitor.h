#pragma once

namespace plimo::testing {

// Makes g_network_monitor_get_default() a monitor whose availability the test sets. Call before
// anything asks for the default monitor.
void installTestNetworkMonitor();

// Sets the availability and announces it ("network-changed") at once.
void setTestNetworkAvailable(bool available);

}  // namespace plimo::testing
