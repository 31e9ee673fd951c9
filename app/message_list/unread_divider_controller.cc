/*
 * Marks the unread divider faded once the count has stayed at zero or below for kFadeAfter.
 */
#include "app/message_list/unread_divider_controller.h"

namespace plimo::message_list {

void UnreadDividerController::update(int count) {
  const bool allRead = count <= 0;
  // Repeated zero counts return here, so they never restart the running fade timer.
  if (_allRead == allRead) return;
  _allRead = allRead;
  _timer.stop();
  const bool wasFaded = _faded;
  _faded = false;
  if (allRead) {
    _timer.start(kFadeAfter, [this] {
      _faded = true;
      notifyChanged();
    });
  }
  if (wasFaded) notifyChanged();
}

}  // namespace plimo::message_list
