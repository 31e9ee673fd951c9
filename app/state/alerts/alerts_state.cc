// The state's side of push alerts, the push badge, in-app banners and the notification prompt. This
// platform has no push channel: no token arrives, so no device is registered and no badge is set;
// the window title and the tray show the unread count instead, and banners are off for good.

#include <glib.h>

#include <exception>
#include <string>
#include <utility>

#include "app/state/alerts/alerts_state.h"

#include "app/api/account_api.h"

namespace plimo {

AlertsState::AlertsState(Api& home, async::Clock& clock, AlertsLinks& links)
    : _home(home), _clock(clock), _links(links) {}

int64_t AlertsState::_localOffsetMinutes() const {
  GTimeZone* zone = g_time_zone_new_local();
  const int interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, _clock.wallMs() / 1000);
  const int64_t offsetMinutes = interval < 0 ? 0 : g_time_zone_get_offset(zone, interval) / 60;
  g_time_zone_unref(zone);
  return offsetMinutes;
}

async::Task<void> AlertsState::sendDevice() {
  if (_pushToken.empty() || !_links.signedIn()) co_return;
  try {
    co_await AccountApi::registerDevice(_home, _pushToken, "production", _links.previewsOn(), _localOffsetMinutes());
  } catch (const std::exception&) {
    // A failed registration is tried again with the next change of the previews setting.
  }
}

async::Task<void> AlertsState::sendVoipToken(std::string token, std::string env) {
  if (!_links.signedIn()) co_return;
  try {
    co_await AccountApi::registerDevice(_home, std::move(token), std::move(env), _links.previewsOn(),
                                        _localOffsetMinutes(), "", "voip");
  } catch (const std::exception&) {
    // The bridge reports the token again at its next start.
  }
}

void AlertsState::showBadge() {
  // Without a push channel there is no badge: the desktop integration shows the unread count.
}

void AlertsState::maybeBanner(const ChatMessage& /*message*/) {
  if (!_bannersOn) return;
}

void AlertsState::maybeAskNotify() {
  if (_notifyAsked || !_links.signedIn() || !_links.notificationsOn()) return;
  _notifyAsked = true;
  // The desktop's notification permission is always granted, so there is never anything to ask.
}

void AlertsState::forgetAll() {
  _links.forgetPrompts();
  _notifyAsked = false;
  ++_notifyAskGeneration;
}

}  // namespace plimo
