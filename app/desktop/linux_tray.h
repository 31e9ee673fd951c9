#pragma once

// The tray icon on the session bus: a status notifier item ("/StatusNotifierItem") and its dbusmenu
// ("/MenuBar") under a bus name of their own, registered with the status notifier watcher and
// following it as it comes and goes.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/desktop/tray_icon.h"

namespace plimo::desktop {

// One entry of the tray menu.
struct TrayItem {
  bool separator = false;
  // What the entry does: "open", "notifications", "autostart", "quit"; "" for the separator.
  std::string key;
  std::string label;
  // Absent: not a check entry.
  std::optional<bool> toggled;
  friend bool operator==(const TrayItem&, const TrayItem&) = default;
};

class LinuxTray {
 public:
  // Opens its own connection to the bus at `busAddress` ("" for the session bus), takes the name,
  // exports both objects and registers with the watcher. Throws when the connection or an export
  // fails; a missing watcher only leaves `hostRegistered` false. `clock` must outlive the tray.
  static async::Task<std::unique_ptr<LinuxTray>> start(std::string busAddress, async::Clock& clock);
  ~LinuxTray();
  LinuxTray(const LinuxTray&) = delete;
  LinuxTray& operator=(const LinuxTray&) = delete;

  // Gives `hostRegistered` once it is true or `limit` has passed (checked every 250 ms).
  async::Task<bool> waitForHost(async::Millis limit);
  // Ends the subscriptions and closes the connection; the bus name goes with it.
  async::Task<void> close();

  void setTooltip(std::string text);
  void setIcon(std::vector<TrayPixmap> pixmaps);
  // Stores the entries, counts the revision up and announces the new layout.
  void setItems(std::vector<TrayItem> items);

  bool hostRegistered() const { return _hostRegistered; }
  const std::string& busName() const { return _busName; }
  uint32_t revision() const { return _revision; }

  // Activation of the icon (primary or secondary); a menu entry clicked, given its key.
  std::function<void()> onActivate;
  std::function<void(const std::string& key)> onClicked;

 private:
  LinuxTray(async::GObjectPtr<GDBusConnection> connection, async::Clock& clock);

  async::Task<void> _register();
  async::Task<bool> _hostRegisteredNow();
  void _emit(const char* path, const char* interface, const char* member, GVariant* args);
  void _unsubscribe();

  GVariant* _itemProperty(const std::string& name) const;
  GVariant* _propertiesOf(int id) const;
  GVariant* _layout(int id, int depth) const;
  void _event(int id, const std::string& eventId);

  static void _onItemCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                          GDBusMethodInvocation*, gpointer);
  static GVariant* _onItemGet(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                              gpointer);
  static void _onMenuCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                          GDBusMethodInvocation*, gpointer);
  static GVariant* _onMenuGet(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                              gpointer);
  static void _onItemProperties(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                GDBusMethodInvocation*, gpointer);
  static void _onMenuProperties(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                GDBusMethodInvocation*, gpointer);
  static void _onWatcherOwner(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                              gpointer);
  static void _onWatcherSignal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                               gpointer);

  async::GObjectPtr<GDBusConnection> _connection;
  async::Clock& _clock;
  std::string _busName;
  std::string _tooltip = "PLIMO Chat";
  std::vector<TrayPixmap> _pixmaps;
  std::vector<TrayItem> _items;
  uint32_t _revision = 1;
  bool _hostRegistered = false;
  unsigned _itemRegistration = 0;
  unsigned _menuRegistration = 0;
  unsigned _itemPropertiesRegistration = 0;
  unsigned _menuPropertiesRegistration = 0;
  unsigned _filter = 0;
  unsigned _ownerSub = 0;
  unsigned _watcherSub = 0;
  // Registrations started by bus events; they end with the tray.
  async::TaskGroup _events{"tray"};
};

}  // namespace plimo::desktop
