#pragma once

// The account's privacy choices as a list of rows. The choices live on the server: the screen loads
// them when it opens (a spinner, then the rows, or a retry line when the load failed) and saves each
// change at once, one at a time, with no save button; the server's answer (all seven choices) is what
// the rows then show. A refused save leaves the row as it was and tells the server's text in a
// warning notice. It also leads to the blocked list.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/controls/avatar_view.h"
#include "app/records/privacy.h"
#include "app/screens/privacy/privacy_rows.h"
#include "app/screens/settings/settings_rows.h"
#include "app/state/app_state.h"

namespace plimo {

class PrivacyScreen : public Gtk::Box {
 public:
  // `state` and `avatars` (for the blocked list it opens) must outlive the screen.
  PrivacyScreen(AppState& state, AvatarSources avatars);
  ~PrivacyScreen() override;

  const std::optional<Privacy>& privacy() const { return _privacy; }
  bool failed() const { return _failed; }
  const std::optional<std::string>& savingKey() const { return _savingKey; }

  // Opens the choice dialog of the row `key` (as a tap on its tile does).
  void choose(const std::string& key);

 private:
  void _load();
  async::Task<void> _fetch();
  async::Task<void> _choose(PrivacyRow row);
  void _show();
  void _rebuildRows();

  AppState& _state;
  AvatarSources _avatars;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  std::optional<Privacy> _privacy;
  bool _failed = false;
  std::optional<std::string> _savingKey;
  bool _calls = false;

  SettingsBar _bar;
  Gtk::Spinner _spinner;
  Gtk::Box _failedBox{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label _failedText;
  Gtk::Button _retry;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<std::unique_ptr<Gtk::Widget>> _rows;
  std::vector<std::pair<std::string, SettingsLink*>> _tiles;
  std::vector<std::pair<std::string, Gtk::Spinner*>> _spinners;
  std::unique_ptr<SettingsLink> _blocked;
  Gtk::Label _hint;
};

}  // namespace plimo
