#pragma once

// A small status notifier watcher on a private bus: owns "org.kde.StatusNotifierWatcher", logs the
// items that register and the item and menu signals it hears, answers whether a host is registered
// and emits the host signals on request.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "app/async/gobject_ptr.h"

namespace plimo::testing {

class FakeSniWatcher {
 public:
  explicit FakeSniWatcher(const std::string& busAddress, bool hostRegistered = true);
  ~FakeSniWatcher();
  FakeSniWatcher(const FakeSniWatcher&) = delete;
  FakeSniWatcher& operator=(const FakeSniWatcher&) = delete;

  // The bus names given to RegisterStatusNotifierItem, in order.
  const std::vector<std::string>& registrations() const { return _registrations; }
  // Item and menu signals heard, as "NewIcon", "NewToolTip" or "LayoutUpdated (2, 0)".
  const std::vector<std::string>& signals() const { return _signals; }
  void clearSignals() { _signals.clear(); }
  GDBusConnection* connection() const { return _connection.get(); }

  void setHostRegistered(bool registered) { _hostRegistered = registered; }
  void emitHostRegistered();
  void emitHostUnregistered();
  // Leaves the bus: the watcher name loses its owner.
  void vanish();

 private:
  static void _onCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                      GDBusMethodInvocation*, gpointer);
  static GVariant* _onGet(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer);
  static void _onSignal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer);

  async::GObjectPtr<GDBusConnection> _connection;
  bool _hostRegistered;
  unsigned _registration = 0;
  std::vector<unsigned> _subscriptions;
  std::vector<std::string> _registrations;
  std::vector<std::string> _signals;
};

}  // namespace plimo::testing
