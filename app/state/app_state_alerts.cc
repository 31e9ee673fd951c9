// The account switch (the one setter of the signed-in account) and the state's side of push alerts,
// the push badge, in-app banners and the notification prompt. This platform has no push channel:
// no token arrives, so no device is registered and no badge is set; the window title and the tray
// show the unread count instead, and banners are off for good.

#include <glib.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/prefs/prefs_state.h"

namespace plimo {

void AppState::_setUser(std::optional<Account> account) {
  const std::optional<int64_t> before = _session.user ? std::optional<int64_t>(_session.user->id) : std::nullopt;
  const std::optional<int64_t> after = account ? std::optional<int64_t>(account->id) : std::nullopt;
  // Another account's privacy answer has not come yet: its receipts show until it says otherwise.
  if (before != after) _chats.readReceiptsOn = true;
  _session.user = std::move(account);
  // The session is shared by the home client and every client of a further origin, so all of them
  // take the new own id and file permission at once.
  ApiSession& session = _api->session();
  session.ownId = _session.user ? _session.user->id : 0;
  session.groupFiles = _session.user && _session.user->features.groupFiles;
  _callsState->sync();
}

int64_t AppState::_localOffsetMinutes() const {
  GTimeZone* zone = g_time_zone_new_local();
  const int interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, _environment.clock().wallMs() / 1000);
  const int64_t offsetMinutes = interval < 0 ? 0 : g_time_zone_get_offset(zone, interval) / 60;
  g_time_zone_unref(zone);
  return offsetMinutes;
}

async::Task<void> AppState::_sendDevice() {
  if (_alerts.pushToken.empty() || !_session.user) co_return;
  try {
    co_await AccountApi::registerDevice(*_api, _alerts.pushToken, "production", _prefs.prefs.settings.previews,
                                        _localOffsetMinutes());
  } catch (const std::exception&) {
    // A failed registration is tried again with the next change of the previews setting.
  }
}

async::Task<void> AppState::_sendVoipToken(std::string token, std::string env) {
  if (!_session.user) co_return;
  try {
    co_await AccountApi::registerDevice(*_api, std::move(token), std::move(env), _prefs.prefs.settings.previews,
                                        _localOffsetMinutes(), "", "voip");
  } catch (const std::exception&) {
    // The bridge reports the token again at its next start.
  }
}

void AppState::_showBadge() {
  // Without a push channel there is no badge: the desktop integration shows the unread count.
}

void AppState::_maybeBanner(const ChatMessage& /*message*/) {
  if (!_alerts.bannersOn) return;
}

void AppState::_maybeAskNotify() {
  if (_alerts.notifyAsked || !_session.user || !_prefs.prefs.settings.notifications) return;
  _alerts.notifyAsked = true;
  // The desktop's notification permission is always granted, so there is never anything to ask.
}

void AppState::_forgetAlerts() {
  _prefsState->forgetPrompts();
  _alerts.notifyAsked = false;
  ++_alerts.notifyAskGeneration;
}

}  // namespace plimo
