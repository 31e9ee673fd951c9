#pragma once

// The client side of the freedesktop notification service ("org.freedesktop.Notifications").

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/async/gobject_ptr.h"
#include "app/async/task.h"

namespace plimo::desktop {

using HintValue = std::variant<bool, int64_t, std::string>;

// One notification as it goes on the bus.
struct NotifyRequest {
  uint32_t replacesId = 0;
  std::string icon;
  std::string summary;
  std::string body;
  // Alternating action key and label.
  std::vector<std::string> actions;
  // In the order they go on the bus. "urgency" goes as a byte, other integers as "i".
  std::vector<std::pair<std::string, HintValue>> hints;
};

class DBusNotifyBus {
 public:
  using ActionHandler = std::function<void(uint32_t id, const std::string& actionKey)>;
  using ClosedHandler = std::function<void(uint32_t id)>;

  // `connection` is the caller's; it must stay open while this object lives.
  explicit DBusNotifyBus(GDBusConnection* connection);
  ~DBusNotifyBus();
  DBusNotifyBus(const DBusNotifyBus&) = delete;
  DBusNotifyBus& operator=(const DBusNotifyBus&) = delete;

  GDBusConnection* connection() const { return _connection.get(); }

  // Throws BusError.
  async::Task<uint32_t> notify(NotifyRequest request);
  async::Task<std::set<std::string>> capabilities();
  async::Task<void> close(uint32_t id);

  // Starts following the service's owner and delivering its "ActionInvoked" and
  // "NotificationClosed" signals. Signals from any connection other than the current owner of the
  // service name are dropped: another program on the bus must not be able to fire a click or answer
  // a call. Completes once the current owner is known, so no owner signal is lost after it.
  async::Task<void> listen(ActionHandler onAction, ClosedHandler onClosed);

  // The unique name of the service's current owner, "" when none.
  const std::string& owner() const { return _shared->owner; }

 private:
  struct Shared {
    std::string owner;
    ActionHandler onAction;
    ClosedHandler onClosed;
  };
  static void _onSignal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* member, GVariant* args, gpointer data);

  async::GObjectPtr<GDBusConnection> _connection;
  std::shared_ptr<Shared> _shared;
  std::vector<unsigned> _subscriptions;
};

}  // namespace plimo::desktop
