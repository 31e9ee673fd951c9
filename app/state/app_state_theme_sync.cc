// The theme and the dark palette's wallpaper chosen on this device: shown at once, kept per account
// as a pending record that survives a restart, and sent with one request in flight until the server
// holds them. A server value that moved away from the value a choice was made against came from
// another device and wins; one that did not makes the choice be sent again.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/owned_step.h"

namespace plimo {
namespace {


}  // namespace

// The controller is held as a bare pointer and may be null. The old connection goes first, so a
// second bind never notifies twice for one theme change.
void AppState::bindThemes(ThemeController* themes) {
  _themesChanged.disconnect();
  _themes = themes;
  if (_themes != nullptr) _themesChanged = _themes->signalChanged().connect([this] { notifyListeners(); });
}

// The account id is part of the key, so account 42 reads and writes "plimochat.theme.pending.42"
// and nobody else's choice. Without a user the id is 0.
std::string AppState::_themeKey() const {
  return "plimochat.theme.pending." + std::to_string(_session.user ? _session.user->id : 0);
}

std::string AppState::_wallpaperKey() const {
  return "plimochat.wallpaper." + std::to_string(_session.user ? _session.user->id : 0);
}

// Hands out a reference into _themeSync, so _serverValue and _flushRun share one set of rules for
// both choices and see changes made while they wait.
app_state::PendingChoice& AppState::_choice(Choice which) {
  return which == Choice::theme ? _themeSync.themeChoice : _themeSync.wallpaperChoice;
}

// No value for the theme means no controller is bound: _flushRun then sends nothing and _keepTheme
// writes an empty record.
std::optional<std::string> AppState::_localValue(Choice which) const {
  if (which == Choice::wallpaper) return _themeSync.wallpaper;
  if (!_themes) return std::nullopt;
  return std::string(storedName(_themes->choice()));
}

// ---- Local choices -------------------------------------------------------------------------------------

async::Task<void> AppState::chooseTheme(AppTheme theme) {
  if (!_themes) co_return;
  app_state::PendingChoice& choice = _themeSync.themeChoice;
  // Only the first choice of an unsent series takes the base. With "a" on the server, choosing "b"
  // and then "c" keeps base "a", which is what _serverValue later compares with. This must come
  // before pending is set.
  if (!choice.pending) choice.base = choice.server;
  _themes->choose(theme);
  choice.pending = true;
  ++choice.seq;
  // Lets a refusal be shown as an error. _flushRun clears it after the first answer or failure, so
  // later resends fail silently.
  _themeSync.themeByUser = true;
  // The settings screen hands the choice on and waits for none of it: the writes are the state's.
  auto keepAndSend = [](AppState* self) -> async::Task<void> {
    // The record is written before the request, so a restart during the send still finds the
    // choice.
    co_await self->_keepTheme();
    co_await self->_flushTheme();
  };
  co_await app_state::ownedStep(_tasks, keepAndSend(this));
}

async::Task<void> AppState::setWallpaper(std::string id) {
  // The wallpaper screen hands the choice on and waits for none of it: the writes are the state's.
  if (_themes && _themes->palette().brightness == Brightness::light) {
    // The light palette's wallpaper lives in the server settings alone, so it skips the pending
    // record and the flush below.
    co_await app_state::ownedStep(_tasks, _setLightWallpaper(std::move(id)));
    co_return;
  }
  app_state::PendingChoice& choice = _themeSync.wallpaperChoice;
  if (!choice.pending) choice.base = choice.server;
  _themeSync.wallpaper = std::move(id);
  choice.pending = true;
  ++choice.seq;
  notifyListeners();
  auto keepAndSend = [](AppState* self) -> async::Task<void> {
    co_await self->_keepWallpaper();
    co_await self->_flushWallpaper();
  };
  co_await app_state::ownedStep(_tasks, keepAndSend(this));
}

// Uses the same brightness test as setWallpaper, so the wallpaper shown is the one a new choice
// would replace. With no controller bound, both take the dark one.
std::string AppState::activeWallpaper() const {
  if (_themes && _themes->palette().brightness == Brightness::light) return settings().wallpaperLight;
  return _themeSync.wallpaper;
}

// No pending record: the light wallpaper changes only once the server holds it.
async::Task<void> AppState::_setLightWallpaper(std::string id) {
  if (!_session.user || id == settings().wallpaperLight) co_return;
  // Kept for the checks after the request: an answer or error that arrives once another account is
  // signed in must not reach that account.
  const int64_t account = _session.user->id;
  try {
    Json changes{{"wallpaper_light", std::move(id)}};
    Prefs answer = co_await AccountApi::saveSettings(*_api, std::move(changes));
    if (_session.disposed || !_session.user || _session.user->id != account) co_return;
    _tookPrefs(answer, true);
  } catch (const ApiException& e) {
    if (_session.disposed || !_session.user || _session.user->id != account) co_return;
    _errors.emit(e.error);
  }
  notifyListeners();
}

// ---- Restoring the records -----------------------------------------------------------------------------

async::Task<void> AppState::_restoreTheme() {
  app_state::PendingChoice& choice = _themeSync.themeChoice;
  if (!_session.user || choice.restoredFor == _session.user->id) co_return;
  const int64_t account = _session.user->id;
  // Set before the read, so a second call during the wait does not read the record again.
  choice.restoredFor = account;
  std::optional<std::string> text = co_await _readBounded(_themeKey());
  // A choice made while the record was being read is newer than the record and stays.
  if (!_session.user || _session.user->id != account || choice.pending || !text) co_return;
  std::optional<Json> record = kit::parseJsonObject(*text);
  if (!record) co_return;
  // A record of another theme than the one in use is stale: the theme file changed since.
  std::optional<std::string> theme = kit::asString(record->value("theme", Json()));
  // The empty object that _keepTheme leaves for a settled choice also ends here, as it has no
  // theme.
  if (!theme || theme != _localValue(Choice::theme)) co_return;
  choice.pending = true;
  choice.base = kit::asString(record->value("base", Json()));
}

async::Task<void> AppState::_restoreWallpaper() {
  app_state::PendingChoice& choice = _themeSync.wallpaperChoice;
  if (!_session.user || choice.restoredFor == _session.user->id) co_return;
  const int64_t account = _session.user->id;
  choice.restoredFor = account;
  std::optional<std::string> text = co_await _readBounded(_wallpaperKey());
  if (!_session.user || _session.user->id != account || !text) co_return;
  std::optional<Json> record = kit::parseJsonObject(*text);
  std::optional<std::string> id = record ? kit::asString(record->value("id", Json())) : std::nullopt;
  if (!id) co_return;
  _themeSync.wallpaper = *id;
  const Json* pending = kit::member(*record, "pending");
  // Anything but a JSON true counts as not pending.
  choice.pending = pending != nullptr && pending->is_boolean() && pending->get<bool>();
  // Without a pending choice the stored id was the server's.
  choice.server = choice.pending ? kit::asString(record->value("base", Json())) : id;
  // For example, id "w2" with pending true and base "w1" shows "w2" and resends it while the
  // server still says "w1". With id "w2" alone, server and base are both "w2".
  choice.base = choice.server;
  notifyListeners();
}

// ---- Records -------------------------------------------------------------------------------------------

async::Task<void> AppState::_keepTheme() {
  if (!_session.user) co_return;
  const app_state::PendingChoice& choice = _themeSync.themeChoice;
  Json record = Json::object();
  std::optional<std::string> theme = _localValue(Choice::theme);
  // A settled choice writes an empty object over the old record, so the next start restores
  // nothing.
  if (choice.pending && theme) {
    record["theme"] = *theme;
    if (choice.base) record["base"] = *choice.base;
  }
  try {
    co_await _environment.keyValues().write(_themeKey(), kit::dumpJson(record));
  } catch (const std::exception& e) {
    logError("theme", e);
  }
}

async::Task<void> AppState::_keepWallpaper() {
  if (!_session.user) co_return;
  const app_state::PendingChoice& choice = _themeSync.wallpaperChoice;
  // The id is written even when nothing is pending, because _restoreWallpaper brings the shown
  // wallpaper back from it.
  Json record{{"id", _themeSync.wallpaper}};
  if (choice.pending) {
    record["pending"] = true;
    if (choice.base) record["base"] = *choice.base;
  }
  co_await _environment.keyValues().write(_wallpaperKey(), kit::dumpJson(record));
}

// ---- Server values -------------------------------------------------------------------------------------

bool AppState::_serverValue(Choice which, const std::string& value, bool echo, bool fresh) {
  // Returns true when the caller should take the server's value over, and false when the local
  // choice stands, is settled or is sent again.
  app_state::PendingChoice& choice = _choice(which);
  if (!fresh) ++choice.seq;
  if (echo) {
    auto sent = std::find(choice.echo.begin(), choice.echo.end(), value);
    if (sent != choice.echo.end()) {
      // Sent values are listed oldest first, and a match drops it with all before it. With "a" and
      // "b" sent, an echoed "a" leaves "b" and is ignored; the echo of "b" empties the list and
      // goes on below.
      choice.echo.erase(choice.echo.begin(), sent + 1);
      // The echo of a send that a newer one followed.
      if (!choice.echo.empty()) return false;
    }
  }
  // The base stays untouched here, so a pending choice is still compared with the value it was
  // made against.
  choice.server = value;
  if (!choice.pending) return true;
  if (which == Choice::theme && _localValue(which) == value) {
    choice.pending = false;
    _tasks.add(_keepTheme());
    return false;
  }
  // After a refusal with status 400 only a fresh value may start another send.
  if (choice.rejected && !fresh) return false;
  // With base "a" and local choice "c", a server "a" sends "c" again, while "b" falls through and
  // wins. During a running flush _flushChoice merely joins it.
  if (!choice.base || value == *choice.base || choice.flush) {
    _tasks.add(_flushChoice(which));
    return false;
  }
  // Another device changed it since this choice was made: the server wins.
  choice.pending = false;
  // The wallpaper's record is written by _serverWallpaper after this returns true.
  if (which == Choice::theme) _tasks.add(_keepTheme());
  return true;
}

void AppState::_serverTheme(std::string value, bool echo, bool fresh) {
  if (!_serverValue(Choice::theme, value, echo, fresh)) return;
  if (_themes) _themes->adopt(value);
}

async::Task<void> AppState::_serverWallpaper(std::string value, bool echo, bool fresh) {
  if (!_serverValue(Choice::wallpaper, value, echo, fresh)) co_return;
  if (_themeSync.wallpaper != value) {
    _themeSync.wallpaper = value;
    notifyListeners();
  }
  // Written even when the wallpaper is unchanged, since the record may still say pending.
  co_await _keepWallpaper();
}

// ---- Sending -------------------------------------------------------------------------------------------

async::Task<void> AppState::_flushTheme() { return _flushChoice(Choice::theme); }
async::Task<void> AppState::_flushWallpaper() { return _flushChoice(Choice::wallpaper); }

async::Task<void> AppState::_flushChoice(Choice which) {
  app_state::PendingChoice& choice = _choice(which);
  // At most one run per choice: later callers wait for the running one, whose loop picks up their
  // newer value.
  if (!choice.flush) {
    if (!_session.user) co_return;
    async::Deferred<void> done;
    const uint64_t serial = ++choice.flushSerial;
    choice.flush = done;
    _tasks.add(_flushRun(which, _session.user->id, done, serial));
  }
  // A copy, because the run resets choice.flush before it wakes its waiters.
  async::Deferred<void> running = *choice.flush;
  co_await running.wait();
}

async::Task<void> AppState::_flushRun(Choice which, int64_t account, async::Deferred<void> done, uint64_t serial) {
  app_state::PendingChoice& choice = _choice(which);
  const bool theme = which == Choice::theme;
  auto sameAccount = [this, account] { return !_session.disposed && _session.user && _session.user->id == account; };
  bool ended = false;
  while (choice.pending) {
    std::optional<std::string> sent = _localValue(which);
    if (!sent) break;
    // Listed before the request leaves, so the value is recognised even if it comes back ahead of
    // the answer.
    choice.echo.push_back(*sent);
    std::optional<ApiException> refused;
    std::optional<Prefs> answer;
    try {
      Json changes{{theme ? "theme" : "wallpaper", *sent}};
      answer = co_await AccountApi::saveSettings(*_api, std::move(changes));
    } catch (const ApiException& e) {
      refused = e;
    } catch (const std::exception& e) {
      logError(theme ? "theme" : "wallpaper", e);
    }
    // Another account signed in meanwhile: nothing of it is touched.
    if (!sameAccount()) {
      // Skips the record as well, since its key would now name the other account.
      ended = true;
      break;
    }
    if (!answer) {
      if (refused && refused->status == 400) choice.rejected = true;
      auto last = std::find(choice.echo.rbegin(), choice.echo.rend(), *sent);
      // Removes only the latest equal entry, the one for this send: "a", "b", "a" becomes "a",
      // "b". The base of the next reverse iterator points at that same element.
      if (last != choice.echo.rend()) choice.echo.erase(std::next(last).base());
      const bool named = refused && refused->status == 400 && refused->error.find("theme") != std::string::npos;
      if (theme && _themeSync.themeByUser && refused && !named) _errors.emit(refused->error);
      if (theme) _themeSync.themeByUser = false;
      // The choice stays pending, so a later server value can send it again.
      break;
    }
    choice.rejected = false;
    ++choice.seq;
    _tookPrefs(*answer, true);
    if (theme) _themeSync.themeByUser = false;
    if (!theme || answer->settings.themeGiven) {
      // The server now holds the sent value, so it becomes the base for a newer choice: if "c" was
      // picked while "b" was on its way, the loop sends "c" against base "b".
      choice.base = theme ? answer->settings.theme : answer->settings.wallpaper;
      choice.server = choice.base;
    }
    // A newer choice made while this one was on its way goes next.
    if (_localValue(which) == sent) choice.pending = false;
  }
  if (!ended) {
    if (theme) {
      co_await _keepTheme();
    } else {
      try {
        co_await _keepWallpaper();
      } catch (const std::exception& e) {
        logError("wallpaper", e);
      }
    }
    if (!_session.disposed) notifyListeners();
  }
  // The serial keeps a run from clearing the flush of a later one. Resetting comes before
  // resolving, so a woken caller can start a new run.
  if (choice.flushSerial == serial) choice.flush.reset();
  done.resolve();
}

}  // namespace plimo
