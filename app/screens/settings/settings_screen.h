#pragma once

// The settings page of the signed-in account: one scrolling list of rows under section headings. Each
// row shows one setting or opens another screen. The page keeps no copy of the settings: every row
// shows what the application state holds, and a change only asks the state (one key per request), so
// a row moves once the server's answer has reached the state. The rows that exist follow the
// account's features; the page rebuilds its list when they change and otherwise updates the values
// in place, so a row keeps its widget (and its focus) across notifications.
//
// Shown through showPanel it has its own close button ("settings-close"); pushed as a page it has a
// back arrow instead. The desktop section with the tray options exists while a tray runs; the quick
// sign-in row only where the device offers a quick sign-in (never on this platform).

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appearance/theme_controller.h"
#include "app/async/change_watch.h"
#include "app/async/deferred.h"
#include "app/controls/avatar_view.h"
#include "app/records/share_link.h"
#include "app/screens/settings/settings_rows.h"
#include "app/state/app_state.h"
#include "app/voice/playback_texts.h"

namespace plimo {

class AppearanceSection;
class SilenceSlider;
class TimeChip;
class CopyableId;

// The reading rate as a person reads it (the playback views' own label).
using voice::rateLabel;
// The rate in a control key: at least one decimal ("1.0", "1.25").
std::string rateKey(double rate);

class SettingsScreen : public Gtk::Box {
 public:
  // The five reading rates the page offers.
  static constexpr double kRates[] = {0.8, 1.0, 1.25, 1.5, 2.0};

  struct Inputs {
    // `avatars` must outlive the page; the state and the controller too.
    AvatarSources avatars;
    bool asPanel = false;
  };

  SettingsScreen(AppState& state, ThemeController& themes, Inputs inputs);
  ~SettingsScreen() override;
  SettingsScreen(const SettingsScreen&) = delete;
  SettingsScreen& operator=(const SettingsScreen&) = delete;

  bool asPanel() const { return _in.asPanel; }
  // How often a change woke the page.
  int64_t wakes() const { return _wakes; }  // test seam

  // Scrolls the list so that the row keyed `key` stands at the top, as soon as it is laid out.
  void seek(std::string key);
  // The page shown now, else the next one made, seeks `key`: how other screens open the settings at
  // one of their sections.
  static void seekWhenShown(std::string key);

 private:
  // Which rows exist: when this changes the list is built again.
  struct Shape {
    bool signedIn = false;
    int64_t account = 0;  // the copyable id and the saved chat are the account's
    bool peopleChat = false;
    bool tts = false;
    bool stt = false;
    bool voiceChat = false;
    std::string username;  // the own QR code row names the person link
    bool shareLinks = false;
    bool quick = false;
    bool tray = false;
    // Every text of the page is looked up again in a new language.
    std::string language;
    bool operator==(const Shape&) const = default;
  };
  Shape _shapeNow() const;
  void _changed();
  void _build();
  void _refresh();
  std::string _focusedKey();
  void _refocus(const std::string& key);
  void _holdScroll(double value);
  void _add(Gtk::Widget& row);
  template <class W, class... Args>
  W& _make(Args&&... args);
  void _heading(const std::string& title);
  SettingsSwitch& _switch(const std::string& key, const std::string& icon, const std::string& title,
                          const std::string& subtitle);
  void _saveSetting(const std::string& key, Json value);
  void _saveVoice(const std::string& key, Json value);
  void _close();
  void _push(std::unique_ptr<Gtk::Widget> page);
  void _openAbout();
  void _openSharedLinks();
  void _openSharedLink(Gtk::Widget& context, const ShareLink& link);
  void _editAvatar();
  void _openSaved();
  async::Task<void> _deleteAccount();
  async::Task<void> _checkUpdate();
  void _openUri(const std::string& uri);
  bool _trySeek();

  AppState& _state;
  ThemeController& _themes;
  Inputs _in;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  // The core of the state and the areas the rows show: no other area wakes the page.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
  std::optional<Shape> _shape;
  std::string _seekKey;
  sigc::connection _seekLayout;
  sigc::connection _holdLayout;

  SettingsBar _bar;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<std::unique_ptr<Gtk::Widget>> _rows;

  // The rows whose values follow the state (null when the row does not exist).
  Avatar* _avatar = nullptr;
  Gtk::Label* _name = nullptr;
  Gtk::Label* _username = nullptr;
  Gtk::Box* _idSlot = nullptr;
  CopyableId* _copyId = nullptr;
  SettingsLink* _about = nullptr;
  SettingsLink* _saved = nullptr;
  SettingsSwitch* _notifications = nullptr;
  SettingsSwitch* _sound = nullptr;
  SettingsSwitch* _previews = nullptr;
  SettingsSwitch* _peopleNotifications = nullptr;
  TimeChip* _nightStart = nullptr;
  TimeChip* _nightEnd = nullptr;
  SettingsLink* _wallpaper = nullptr;
  Gtk::DrawingArea* _wallpaperDot = nullptr;
  SettingsLink* _sharedLinks = nullptr;
  Gtk::DrawingArea* _sharedLinksDot = nullptr;
  SettingsSwitch* _enter = nullptr;
  SettingsLink* _voice = nullptr;
  SettingsChoice* _rate = nullptr;
  SettingsSwitch* _autoText = nullptr;
  SettingsSwitch* _autoread = nullptr;
  SilenceSlider* _silence = nullptr;
  SettingsSwitch* _hold = nullptr;
  SettingsSwitch* _bargeIn = nullptr;
  AppearanceSection* _appearance = nullptr;
  SettingsChoice* _language = nullptr;
  SettingsLink* _blocked = nullptr;
  Gtk::Label* _version = nullptr;
};

// Shows the settings page through showPanel over `context`; settles when the panel is gone.
async::Deferred<void> showSettings(Gtk::Widget& context, AppState& state, ThemeController& themes,
                                   AvatarSources avatars);

}  // namespace plimo
