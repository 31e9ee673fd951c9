// The theme and the dark palette's wallpaper chosen on this device: shown at once, kept per account
// as a pending record that survives a restart, and sent with one request in flight until the server
// holds them. A server value that moved away from the value a choice was made against came from
// another device and wins; one that did not makes the choice be sent again.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/state/theme/theme_sync.h"

#include "app/api/account_api.h"
#include "app/api/api_exception.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/localstores/local_store.h"
#include "app/state/owned_step.h"

namespace plimo {

ThemeSync::ThemeSync(StateLife& life, ThemeSyncLinks& links, Api& api, LocalStore& store)
    : _life(life), _links(links), _api(api), _store(store) {}

// The handler connected in bindThemes() captures `this`, and the controller is not owned here, so
// a palette change after destruction would call into a dead object without this.
ThemeSync::~ThemeSync() { _themesChanged.disconnect(); }

// Disconnecting before the pointer is replaced keeps at most one connection, so binding twice does
// not report each palette change twice, and a controller that was replaced is no longer heard.
void ThemeSync::bindThemes(ThemeController* themes) {
  _themesChanged.disconnect();
  _themes = themes;
  if (_themes != nullptr) {
    _themesChanged = _themes->signalChanged().connect([this] {
      _life.owe(_changes);
      _links.paletteChanged();
    });
  }
}

// With nobody signed in the key ends in 0, and the methods here that read or write a record check
// the account first. Account 42 gives "plimochat.theme.pending.42".
std::string ThemeSync::themeKey() const {
  return "plimochat.theme.pending." + std::to_string(_links.account().value_or(0));
}

std::string ThemeSync::wallpaperKey() const {
  return "plimochat.wallpaper." + std::to_string(_links.account().value_or(0));
}

// Asked after a server request has suspended the caller: the user may have signed out or the state
// may have ended meanwhile, and the answer then belongs to nobody here.
bool ThemeSync::_sameAccount(int64_t account) const { return !_life.disposed() && _links.account() == account; }

ThemeSync::PendingChoice& ThemeSync::_choice(Choice which) {
  return which == Choice::theme ? _themeChoice : _wallpaperChoice;
}

std::optional<std::string> ThemeSync::_localValue(Choice which) const {
  if (which == Choice::wallpaper) return _wallpaper;
  if (!_themes) return std::nullopt;
  return std::string(storedName(_themes->choice()));
}

// ---- Local choices -------------------------------------------------------------------------------------

async::Task<void> ThemeSync::chooseTheme(AppTheme theme) {
  if (!_themes) co_return;
  PendingChoice& choice = _themeChoice;
  // The base is fixed by the first unsent choice only. With "a" on the server, choosing "b" and
  // then "c" keeps "a" as base, so a server still at "a" is recognised as unmoved.
  if (!choice.pending) choice.base = choice.server;
  _themes->choose(theme);
  choice.pending = true;
  ++choice.seq;
  _themeByUser = true;
  // The settings screen hands the choice on and waits for none of it: the writes are the state's.
  auto keepAndSend = [](ThemeSync* self) -> async::Task<void> {
    // `self` is a parameter because parameters are copied into the coroutine frame, while a
    // capture would stay in the lambda object, which ends with this function. The record is
    // written before sending, so a restart between the two still finds the choice.
    co_await self->_keepTheme();
    co_await self->_flushTheme();
  };
  co_await app_state::ownedStep(_life.tasks(), keepAndSend(this));
}

async::Task<void> ThemeSync::setWallpaper(std::string id) {
  // The wallpaper screen hands the choice on and waits for none of it: the writes are the state's.
  if (_themes && _themes->palette().brightness == Brightness::light) {
    co_await app_state::ownedStep(_life.tasks(), _setLightWallpaper(std::move(id)));
    co_return;
  }
  PendingChoice& choice = _wallpaperChoice;
  if (!choice.pending) choice.base = choice.server;
  _wallpaper = std::move(id);
  choice.pending = true;
  ++choice.seq;
  _life.changed(_changes);
  auto keepAndSend = [](ThemeSync* self) -> async::Task<void> {
    co_await self->_keepWallpaper();
    co_await self->_flushWallpaper();
  };
  co_await app_state::ownedStep(_life.tasks(), keepAndSend(this));
}

std::string ThemeSync::activeWallpaper() const {
  if (_themes && _themes->palette().brightness == Brightness::light) return _links.settings().wallpaperLight;
  return _wallpaper;
}

// No pending record: the light wallpaper changes only once the server holds it.
async::Task<void> ThemeSync::_setLightWallpaper(std::string id) {
  const std::optional<int64_t> signedIn = _links.account();
  // Choosing the wallpaper the settings already hold sends no request.
  if (!signedIn || id == _links.settings().wallpaperLight) co_return;
  const int64_t account = *signedIn;
  try {
    Json changes{{"wallpaper_light", std::move(id)}};
    Prefs answer = co_await AccountApi::saveSettings(_api, std::move(changes));
    if (!_sameAccount(account)) co_return;
    _links.tookPrefs(answer);
  } catch (const ApiException& e) {
    if (!_sameAccount(account)) co_return;
    _links.showError(e.error);
  }
  _life.changed(_changes);
}

// ---- Restoring the records -----------------------------------------------------------------------------

async::Task<void> ThemeSync::restore() {
  co_await _restoreWallpaper();
  co_await _restoreTheme();
}

async::Task<void> ThemeSync::_restoreTheme() {
  PendingChoice& choice = _themeChoice;
  const std::optional<int64_t> signedIn = _links.account();
  if (!signedIn || choice.restoredFor == signedIn) co_return;
  const int64_t account = *signedIn;
  // Marked before the read suspends, so a second call meanwhile does not read again. A read that
  // yields nothing is not repeated for this account until forget() clears the mark.
  choice.restoredFor = account;
  std::optional<std::string> text = co_await _links.readBounded(themeKey());
  // During the read the account may have changed, or the user may have made a choice, which is
  // newer than the record.
  if (_links.account() != account || choice.pending || !text) co_return;
  std::optional<Json> record = kit::parseJsonObject(*text);
  if (!record) co_return;
  // A record of another theme than the one in use is stale: the theme file changed since.
  std::optional<std::string> theme = kit::asString(record->value("theme", Json()));
  if (!theme || theme != _localValue(Choice::theme)) co_return;
  choice.pending = true;
  // The base may be absent; _serverValue() then has nothing to compare with and sends the choice.
  choice.base = kit::asString(record->value("base", Json()));
}

async::Task<void> ThemeSync::_restoreWallpaper() {
  PendingChoice& choice = _wallpaperChoice;
  const std::optional<int64_t> signedIn = _links.account();
  if (!signedIn || choice.restoredFor == signedIn) co_return;
  const int64_t account = *signedIn;
  choice.restoredFor = account;
  std::optional<std::string> text = co_await _links.readBounded(wallpaperKey());
  if (_links.account() != account || !text) co_return;
  std::optional<Json> record = kit::parseJsonObject(*text);
  std::optional<std::string> id = record ? kit::asString(record->value("id", Json())) : std::nullopt;
  if (!id) co_return;
  _wallpaper = *id;
  const Json* pending = kit::member(*record, "pending");
  // {"id":"b","pending":true,"base":"a"} restores "b" as an unsent choice made against "a".
  // {"id":"b"} alone restores "b" as both the shown and the server's value. A "pending" that is
  // not a boolean counts as false.
  choice.pending = pending != nullptr && pending->is_boolean() && pending->get<bool>();
  // Without a pending choice the stored id was the server's.
  choice.server = choice.pending ? kit::asString(record->value("base", Json())) : id;
  choice.base = choice.server;
  _life.changed(_changes);
}

// ---- Records -------------------------------------------------------------------------------------------

async::Task<void> ThemeSync::_keepTheme() {
  if (!_links.account()) co_return;
  const PendingChoice& choice = _themeChoice;
  // With nothing pending an empty object overwrites the old record, and _restoreTheme() ignores it
  // because it has no "theme".
  Json record = Json::object();
  std::optional<std::string> theme = _localValue(Choice::theme);
  if (choice.pending && theme) {
    record["theme"] = *theme;
    if (choice.base) record["base"] = *choice.base;
  }
  try {
    co_await _store.write(themeKey(), kit::dumpJson(record));
  } catch (const std::exception& e) {
    logError("theme", e);
  }
}

async::Task<void> ThemeSync::_keepWallpaper() {
  if (!_links.account()) co_return;
  const PendingChoice& choice = _wallpaperChoice;
  // Unlike the theme's record, this one holds the id even when nothing is pending, since
  // _restoreWallpaper() is what brings the shown wallpaper back after a restart.
  Json record{{"id", _wallpaper}};
  if (choice.pending) {
    record["pending"] = true;
    if (choice.base) record["base"] = *choice.base;
  }
  co_await _store.write(wallpaperKey(), kit::dumpJson(record));
}

// ---- Server values -------------------------------------------------------------------------------------

bool ThemeSync::_serverValue(Choice which, const std::string& value, bool echo, bool fresh) {
  PendingChoice& choice = _choice(which);
  // A live value outdates any load asked for earlier, which the moved counter reveals. A fresh
  // value is such a load's own answer and moves nothing.
  if (!fresh) ++choice.seq;
  if (echo) {
    auto sent = std::find(choice.echo.begin(), choice.echo.end(), value);
    if (sent != choice.echo.end()) {
      // Entries before the match go too, as the server has passed them. With [a, b] waiting, the
      // echo "a" leaves [b] and is ignored as outdated; the echo "b" then empties the list and is
      // handled below. A value not in the list is treated as a change from elsewhere.
      choice.echo.erase(choice.echo.begin(), sent + 1);
      // The echo of a send that a newer one followed.
      if (!choice.echo.empty()) return false;
    }
  }
  choice.server = value;
  if (!choice.pending) return true;
  if (which == Choice::theme && _localValue(which) == value) {
    choice.pending = false;
    _life.tasks().add(_keepTheme());
    return false;
  }
  // After a refusal, live values do not trigger the same send again; a fresh load does.
  if (choice.rejected && !fresh) return false;
  // With base "a" and choice "b", a server value "a" sends "b", while "c" wins over it. While a
  // send is in flight the choice is kept whatever the value, and _flushChoice() merely joins that
  // run.
  if (!choice.base || value == *choice.base || choice.flush) {
    _life.tasks().add(_flushChoice(which));
    return false;
  }
  // Another device changed it since this choice was made: the server wins.
  choice.pending = false;
  if (which == Choice::theme) _life.tasks().add(_keepTheme());
  return true;
}

void ThemeSync::serverTheme(std::string value, bool echo, bool fresh) {
  if (!_serverValue(Choice::theme, value, echo, fresh)) return;
  if (_themes) _themes->adopt(value);
}

async::Task<void> ThemeSync::serverWallpaper(std::string value, bool echo, bool fresh) {
  if (!_serverValue(Choice::wallpaper, value, echo, fresh)) co_return;
  if (_wallpaper != value) {
    _wallpaper = value;
    _life.changed(_changes);
  }
  // Written even when the id is unchanged, because a choice that was pending may just have been
  // dropped and the stored record would still call it pending.
  co_await _keepWallpaper();
}

// ---- Sending -------------------------------------------------------------------------------------------

async::Task<void> ThemeSync::_flushTheme() { return _flushChoice(Choice::theme); }
async::Task<void> ThemeSync::_flushWallpaper() { return _flushChoice(Choice::wallpaper); }

async::Task<void> ThemeSync::_flushChoice(Choice which) {
  PendingChoice& choice = _choice(which);
  if (!choice.flush) {
    // The account is fixed here and handed to the run, which compares it after each request to
    // notice a change of user.
    const std::optional<int64_t> account = _links.account();
    if (!account) co_return;
    async::Deferred<void> done;
    const uint64_t serial = ++choice.flushSerial;
    choice.flush = done;
    _life.tasks().add(_flushRun(which, *account, done, serial));
  }
  // The wait is on a local copy, since the run's end or forget() empties choice.flush while this
  // coroutine is suspended.
  async::Deferred<void> running = *choice.flush;
  co_await running.wait();
}

async::Task<void> ThemeSync::_flushRun(Choice which, int64_t account, async::Deferred<void> done, uint64_t serial) {
  PendingChoice& choice = _choice(which);
  const bool theme = which == Choice::theme;
    bool ended = false;
  while (choice.pending) {
    // Read anew each round, so a choice made during a request is what the next round sends. If "c"
    // is chosen while "b" is under way, "b" no longer matches the local value, the choice stays
    // pending and "c" follows.
    std::optional<std::string> sent = _localValue(which);
    if (!sent) break;
    // Noted before the request, because the echo on the socket may arrive ahead of the answer.
    choice.echo.push_back(*sent);
    std::optional<ApiException> refused;
    std::optional<Prefs> answer;
    try {
      Json changes{{theme ? "theme" : "wallpaper", *sent}};
      answer = co_await AccountApi::saveSettings(_api, std::move(changes));
    } catch (const ApiException& e) {
      refused = e;
    } catch (const std::exception& e) {
      logError(theme ? "theme" : "wallpaper", e);
    }
    // Another account signed in meanwhile: nothing of it is touched.
    if (!_sameAccount(account)) {
      ended = true;
      break;
    }
    if (!answer) {
      if (refused && refused->status == 400) choice.rejected = true;
      // A failed send gets no echo, so its entry is taken back. The search runs from the end
      // because an equal earlier entry may still await its own: [a, b, a] becomes [a, b].
      // `std::next(last).base()` is the forward iterator to the element `last` refers to.
      auto last = std::find(choice.echo.rbegin(), choice.echo.rend(), *sent);
      if (last != choice.echo.rend()) choice.echo.erase(std::next(last).base());
      const bool named = refused && refused->status == 400 && refused->error.find("theme") != std::string::npos;
      if (theme && _themeByUser && refused && !named) _links.showError(refused->error);
      if (theme) _themeByUser = false;
      // The choice stays pending, so the record written below still holds it for a later attempt.
      break;
    }
    choice.rejected = false;
    ++choice.seq;
    _links.tookPrefs(*answer);
    if (theme) _themeByUser = false;
    // An answer without a theme says nothing about the server's value, so base and server stay as
    // they were.
    if (!theme || answer->settings.themeGiven) {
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
      // An exception escaping here would skip the end of the run, leaving choice.flush set and the
      // waiters suspended.
      try {
        co_await _keepWallpaper();
      } catch (const std::exception& e) {
        logError("wallpaper", e);
      }
    }
    if (!_life.disposed()) _life.changed(_changes);
  }
  // forget() can clear the slot and a later run can fill it while this one is suspended. If run 3
  // ends after run 4 began, the serials differ and run 4's entry stays; run 3 still releases its
  // own waiters.
  if (choice.flushSerial == serial) choice.flush.reset();
  done.resolve();
}

// ---- Loads and sign-out --------------------------------------------------------------------------------

void ThemeSync::takeLoadedTheme(const UserSettings& settings, Seen seen) {
  if (_themeChoice.seq != seen.theme) return;
  // Leftover entries would mislead _serverValue(): with [a, b] still listed, a later live "a"
  // would be dropped as an old echo.
  _themeChoice.echo.clear();
  if (settings.themeGiven) {
    serverTheme(settings.theme, false, true);
  } else if (_themeChoice.pending) {
    // The server holds no theme at all: the pending choice is sent.
    _life.tasks().add(_flushTheme());
  }
}

// The counter is not checked here; wallpaperUnmoved() has to be asked beforehand.
async::Task<void> ThemeSync::takeLoadedWallpaper(std::string value) {
  _wallpaperChoice.echo.clear();
  return serverWallpaper(std::move(value), false, true);
}

void ThemeSync::forget() {
  auto forget = [](PendingChoice& choice) {
    // A counter restarted at 0 could climb back to the number an earlier load had seen, and that
    // load's answer would pass as current. Clearing the rest, restoredFor included, lets the next
    // sign-in read its records again.
    const int64_t seq = choice.seq;
    const uint64_t serial = choice.flushSerial;
    choice = {};
    choice.seq = seq;
    choice.flushSerial = serial;
  };
  forget(_themeChoice);
  forget(_wallpaperChoice);
  _wallpaper.clear();
  _themeByUser = false;
  _life.owe(_changes);
}

}  // namespace plimo
