// The application's life cycle: the desktop's network reports and the window's states, told to the
// connection health and to the areas that wake or pause with them.

#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/copies/device_copies.h"
#include "app/state/events/live_events.h"
#include "app/state/calls/calls_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/origins/origins_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

void AppState::networkChanged(bool online) {
  if (_session.disposed || !_session.user) return;
  _parts->health->networkReported(online);
  if (online) _parts->originsState->networkCameBack();
  _parts->health->update();
}

void AppState::windowLifeChanged(WindowLife life) {
  _parts->liveEvents->setWindowActive(life == WindowLife::focused);
  for (AppLifecycle step : lifecycleSteps(life)) lifecycleChanged(step);
}

void AppState::lifecycleChanged(AppLifecycle state) {
  if (_session.disposed) return;
  const bool foreground = state == AppLifecycle::resumed || (state == AppLifecycle::inactive && _parts->health->foreground());
  if (state == AppLifecycle::paused) _parts->deviceCopies->onPaused();
  if (!_parts->health->foregroundChanged(foreground)) return;
  // Relay tickets are renewed ahead of calls only while the application is in front.
  _parts->callsState->foregroundChanged(foreground);
  _parts->health->update();
  if (!foreground) return;
  if (_session.user) _tasks.add(refreshMe());
  _parts->originsState->wakeSockets();
  _parts->prefsState->checkPushPermission();
  _parts->voiceOutbox->wakeVoiceQueue();
}

}  // namespace plimo
