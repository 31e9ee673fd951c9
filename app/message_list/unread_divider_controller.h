#pragma once

// The timing of the unread divider: once every message is read the divider keeps its place but
// fades away after 1.5 s of the all-read state. One per chat screen; the screen feeds it the chat's
// unread count on every change, and the divider view listens for `faded` turning.

#include <optional>

#include "app/async/change_notifier.h"
#include "app/async/clock.h"

namespace plimo::message_list {

class UnreadDividerController : public async::ChangeNotifier {
 public:
  static constexpr async::Millis kFadeAfter{1500};

  explicit UnreadDividerController(async::Clock& clock) : _timer(clock) {}

  // A count of the same kind as the last one (unread, or all read) changes nothing and never
  // restarts the wait.
  void update(int count);
  bool faded() const { return _faded; }

 private:
  std::optional<bool> _allRead;
  bool _faded = false;
  async::Timer _timer;
};

}  // namespace plimo::message_list
