#pragma once

// The settings page's "Dữ liệu và bộ nhớ" block: the account's server storage (used, quota, free,
// an almost-full mark) as a row that opens the account storage screen.

#include <memory>
#include <string>

#include <gtkmm/box.h>

namespace plimo {
class AppState;
class SettingsLink;
}  // namespace plimo

namespace plimo::storage {

class StorageSettingsSection : public Gtk::Box {
 public:
  explicit StorageSettingsSection(AppState& state);
  ~StorageSettingsSection() override { *_alive = false; }

  std::string accountSubtitle() const;

 private:
  void _refresh();

  AppState& _state;
  SettingsLink* _account = nullptr;
  bool _loading = true;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::storage
