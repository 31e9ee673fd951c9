#pragma once

#include <glib.h>

#include <filesystem>
#include <string>

namespace plimo::testing {

// A private D-Bus daemon with an allow-everything policy, listening in its own temporary folder.
// Serves as the system bus (DBUS_SYSTEM_BUS_ADDRESS) or a session bus of a test.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return _address; }

 private:
  std::filesystem::path _folder;
  std::string _address;
  GPid _pid = 0;
};

// The system bus that private_bus_main.cc starts for a whole test run.
const PrivateBus& systemBus();

}  // namespace plimo::testing
