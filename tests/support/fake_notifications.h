#pragma once

// A small notification service on a private bus: owns "org.freedesktop.Notifications", answers
// Notify, GetCapabilities and CloseNotification, logs what it receives and emits the action and
// close signals on request.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/async/gobject_ptr.h"
#include "tests/support/bus_connection.h"

namespace plimo::testing {

class FakeNotifications {
 public:
  struct Hint {
    std::string type;   // the value's signature, "y" for a byte
    std::string value;  // printed without type annotation ("true", "'im.received'", "0x01")
    friend bool operator==(const Hint&, const Hint&) = default;
  };
  struct Notify {
    std::string appName;
    uint32_t replacesId = 0;
    std::string icon, summary, body;
    std::vector<std::string> actions;
    std::vector<std::pair<std::string, Hint>> hints;  // in the order received
    int32_t timeout = 0;
    uint32_t id = 0;  // what the service answered
    const Hint* hint(const std::string& name) const;
  };

  FakeNotifications(const std::string& busAddress, std::vector<std::string> capabilities);
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  // When true, a Notify that replaces a shown id gets a fresh id instead of the same one.
  void freshIdsOnReplace(bool fresh) { _freshIds = fresh; }

  const std::vector<Notify>& notifies() const { return _notifies; }
  const std::vector<uint32_t>& closes() const { return _closes; }
  int capabilityQueries() const { return _capabilityQueries; }
  std::string uniqueName() const;

  void emitAction(uint32_t id, const std::string& key);
  void emitClosed(uint32_t id, uint32_t reason = 2);
  // Leaves the bus: the name loses its owner.
  void vanish();

 private:
  static void _onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* args,
                      GDBusMethodInvocation* invocation, gpointer self);

  async::GObjectPtr<GDBusConnection> _connection;
  std::vector<std::string> _capabilities;
  unsigned _registration = 0;
  bool _freshIds = false;
  uint32_t _nextId = 1;
  int _capabilityQueries = 0;
  std::vector<Notify> _notifies;
  std::vector<uint32_t> _closes;
};

// Claims `name` for `connection` on the bus, waiting for the bus's answer; throws when refused.
void ownName(GDBusConnection* connection, const std::string& name);

// Emits a signal from `connection` to everyone (`destination` empty) or to one connection.
void emitSignal(GDBusConnection* connection, const std::string& destination, const std::string& path,
                const std::string& interface, const std::string& member, GVariant* args);

}  // namespace plimo::testing
