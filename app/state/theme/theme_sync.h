#pragma once

// The theme and the dark palette's wallpaper chosen on this device: shown at once, kept per account
// as a pending record that survives a restart, and sent with one request in flight until the server
// holds them. The light palette's wallpaper is only saved on the server.
//
// Views that show the wallpaper or the theme choice listen to `changes()`; a change of the bound
// theme controller's palette is told to the whole state (every view is drawn in its colours).
//
// No GTK here. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "app/appearance/theme_controller.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/records/prefs.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;
class LocalStore;

// What the theme sync reaches of the rest of the state.
struct ThemeSyncLinks {
  // The signed-in account; none when nobody is.
  virtual std::optional<int64_t> account() const = 0;
  // The account's settings in effect.
  virtual UserSettings settings() const = 0;
  // A device store value read within the state's time limit; none when missing, failed or late.
  virtual async::Task<std::optional<std::string>> readBounded(std::string key) = 0;
  // A successful settings write's answer, taken as the loaded preferences.
  virtual void tookPrefs(const Prefs& answer) = 0;
  // The home screen's error toast.
  virtual void showError(const std::string& text) = 0;
  // The bound controller's palette changed: every view hears of it.
  virtual void paletteChanged() = 0;

 protected:
  ~ThemeSyncLinks() = default;
};

class ThemeSync {
 public:
  // `life`, `links`, `api` and `store` must outlive the service.
  ThemeSync(StateLife& life, ThemeSyncLinks& links, Api& api, LocalStore& store);
  ~ThemeSync();
  ThemeSync(const ThemeSync&) = delete;
  ThemeSync& operator=(const ThemeSync&) = delete;

  // Told after every change of the wallpaper shown or of a pending choice.
  AreaNotifier& changes() { return _changes; }

  // The controller of the theme in effect; the entry binds it, the state never owns it (null unbinds).
  // Its palette is part of what the state's listeners show (activeWallpaper, views built in the
  // palette's colours): they hear of every change, also one that follows the desktop.
  void bindThemes(ThemeController* themes);
  // Applied and kept at once, then sent until the server holds it.
  async::Task<void> chooseTheme(AppTheme theme);
  // The dark palette's wallpaper shows at once and is sent; the light palette's is saved first.
  async::Task<void> setWallpaper(std::string id);
  // The wallpaper of the palette in force.
  std::string activeWallpaper() const;
  bool themePending() const { return _themeChoice.pending; }
  bool wallpaperPending() const { return _wallpaperChoice.pending; }
  // The device store key of the account's pending theme record (tests read the record).
  std::string themeKey() const;
  // The device store key of the account's wallpaper record (an account deletion empties it).
  std::string wallpaperKey() const;

  // ---- What the rest of the state hands in ----
  // A value of the server: the echo of a send of this device (a "prefs" frame) or the answer of a
  // fresh load. The theme is handed on without waiting.
  void serverTheme(std::string value, bool echo = false, bool fresh = false);
  async::Task<void> serverWallpaper(std::string value, bool echo = false, bool fresh = false);
  // Reads the account's pending records once per account (a preference load starts with it).
  async::Task<void> restore();
  // What a preference load saw of the choices when it asked: a local choice or a live value that
  // comes meanwhile is newer than its answer.
  struct Seen {
    int64_t theme = 0;
    int64_t wallpaper = 0;
  };
  Seen seen() const { return {_themeChoice.seq, _wallpaperChoice.seq}; }
  // A loaded answer's theme, unless a newer value came since `seen`: the server's theme is applied,
  // or, when it holds none, the pending choice is sent.
  void takeLoadedTheme(const UserSettings& settings, Seen seen);
  // Whether the loaded answer's wallpaper is still the newest, and its apply (its echoes dropped).
  bool wallpaperUnmoved(Seen seen) const { return _wallpaperChoice.seq == seen.wallpaper; }
  async::Task<void> takeLoadedWallpaper(std::string value);
  // Sign-out: the pending choices forgotten in memory (their records stay for the next sign-in); the
  // counters are kept. Owed to the state's next notification.
  void forget();

 private:
  enum class Choice { theme, wallpaper };
  // A setting chosen on this device before the server has it.
  struct PendingChoice {
    bool pending = false;
    // The last value the server sent, and the server's value when the pending choice was made.
    std::optional<std::string> server;
    std::optional<std::string> base;
    // Values sent and not yet seen coming back, oldest first.
    std::vector<std::string> echo;
    // The send job in flight, told apart by its serial.
    std::optional<async::Deferred<void>> flush;
    uint64_t flushSerial = 0;
    // The last send was refused with 400: only a fresh load or a new choice sends again.
    bool rejected = false;
    // Moved by every local choice, every live server value and every successful send; never reset.
    int64_t seq = 0;
    // The account whose record was last restored.
    std::optional<int64_t> restoredFor;
  };

  async::Task<void> _flushTheme();
  async::Task<void> _flushWallpaper();
  async::Task<void> _keepTheme();
  async::Task<void> _keepWallpaper();
  async::Task<void> _restoreTheme();
  async::Task<void> _restoreWallpaper();
  PendingChoice& _choice(Choice which);
  // The theme controller's choice, or the dark wallpaper; none for the theme without a controller.
  std::optional<std::string> _localValue(Choice which) const;
  async::Task<void> _flushChoice(Choice which);
  async::Task<void> _flushRun(Choice which, int64_t account, async::Deferred<void> done, uint64_t serial);
  // Steps 1 to 4 of a server value: whether the value still has to be applied.
  bool _serverValue(Choice which, const std::string& value, bool echo, bool fresh);
  async::Task<void> _setLightWallpaper(std::string id);
  bool _sameAccount(int64_t account) const;

  StateLife& _life;
  ThemeSyncLinks& _links;
  Api& _api;
  LocalStore& _store;
  AreaNotifier _changes;
  ThemeController* _themes = nullptr;
  sigc::connection _themesChanged;

  // The dark palette's wallpaper in effect ("" for the default).
  std::string _wallpaper;
  PendingChoice _wallpaperChoice;
  PendingChoice _themeChoice;
  // The pending theme was chosen by the user in this run: a refusal of its first send is shown.
  bool _themeByUser = false;
};

}  // namespace plimo
