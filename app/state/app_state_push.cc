// Push registration and the notification permission. This platform has no push channel: the
// desktop integration shows notifications without any registration, so no device is registered,
// no permission is asked for and no presence is said. The prompts are still answered, so a screen
// that offers them can always close them.

#include "app/state/app_state.h"

namespace plimo {

void AppState::startPush() {}

void AppState::checkPushPermission() {}

void AppState::allowPush(bool /*ask*/) {
  _push.askPush = false;
  notifyListeners();
}

void AppState::openPushSettings() {}

void AppState::allowNotify(bool /*ask*/) {
  _push.askNotify = false;
  notifyListeners();
}

}  // namespace plimo
