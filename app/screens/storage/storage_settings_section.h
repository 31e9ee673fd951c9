#pragma once

// The settings page's "Dữ liệu và bộ nhớ" block: the account's server storage (used, quota, free,
// an almost-full mark) as a row that opens the account storage screen, and, on a machine with a
// message store, this device's message cache and its size as a row that opens the cache screen.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "app/async/change_watch.h"
#include "app/async/task.h"
#include "app/controls/avatar_view.h"

namespace plimo {
class AppState;
class SettingsLink;
}  // namespace plimo

namespace plimo::storage {

class StorageSettingsSection : public Gtk::Box {
 public:
  StorageSettingsSection(AppState& state, AvatarSources avatars = {});
  ~StorageSettingsSection() override;

  std::string accountSubtitle() const;
  // The device row's subtitle; "" when the row is not shown.
  std::string deviceSubtitle() const;
  const std::optional<int64_t>& cacheBytes() const { return _cacheBytes; }

  async::Task<void> loadCache();
  // Opens the device cache screen from `context` (this section when none); the figure is read again
  // once it is gone (or, in the settings panel's place, when its Back returns here).
  void openCache(Gtk::Widget* context = nullptr);

 private:
  void _refresh();
  bool _hasCache() const;

  AppState& _state;
  AvatarSources _avatars;
  SettingsLink* _account = nullptr;
  SettingsLink* _device = nullptr;
  Gtk::Button _retry;
  Gtk::Box _barSlot{Gtk::ORIENTATION_VERTICAL, 2};
  bool _loading = true;
  std::optional<int64_t> _cacheBytes;
  bool _cacheFailed = false;
  uint64_t _cacheGeneration = 0;
  sigc::connection _following;
  // The core and the storage summary: the rows read nothing else of the state.
  async::ChangeWatch _stateChanged;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::storage
