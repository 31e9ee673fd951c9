// The main() of the tests that run the runner against a fake NetworkManager: one private system bus
// for the whole run, and the test network monitor in place before anything asks for the default one.
#include <glib.h>
#include <gtest/gtest.h>

#include "tests/runner/private_bus.h"
#include "tests/runner/test_network_monitor.h"

namespace plimo::testing {
namespace {

// One private system bus for the whole binary: GIO keeps its system bus connection for the life
// of the process.
PrivateBus* gSystemBus = nullptr;

}  // namespace

const PrivateBus& systemBus() { return *gSystemBus; }

}  // namespace plimo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  plimo::testing::PrivateBus systemBus;
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().c_str(), TRUE);
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  plimo::testing::gSystemBus = &systemBus;
  plimo::testing::installTestNetworkMonitor();
  return RUN_ALL_TESTS();
}
