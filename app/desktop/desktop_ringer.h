#pragma once

// The incoming-call notification of the desktop: shown through the session-bus notifier with answer
// and decline buttons, or as a plain silent notification when there is no notifier, and taken away
// again when the ring ends. The buttons pressed come back on `actions`. The ring tone is not played
// here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sigc++/signal.h>

#include "app/async/task.h"
#include "app/desktop/linux_notifier.h"

namespace plimo::desktop {

// The call (or a room's ring) a notification rings for.
struct RingCall {
  std::string callId;  // a call id, or a room ring's session id
  std::string name;    // the caller's (or the room's) shown name
  std::string avatarKey;
  std::optional<int64_t> avatarId;
};

// A button pressed on a call notification.
struct RingAction {
  bool answer = false;
  std::string callId;
  friend bool operator==(const RingAction&, const RingAction&) = default;
};

// The notification key of a call's incoming notification, and of its missed-call notification.
std::string ringKey(const std::string& callId);
std::string missedCallKey(const std::string& callId);

class DesktopRinger {
 public:
  struct Deps {
    // The session-bus notifier, or null while there is none.
    std::function<LinuxNotifier*()> notifier;
    // The caller's picture file; none when there is none.
    std::function<async::Task<std::optional<std::string>>(std::string avatarKey, std::optional<int64_t> avatarId)>
        picture;
    // A plain silent notification (title, body, key): the fallback without the notifier.
    std::function<async::Task<void>(std::string title, std::string body, std::string key)> notifySilently;
    std::function<async::Task<void>(std::string key)> forget;
  };
  struct Texts {
    std::optional<std::string> body;         // "Gọi thoại PLIMO Chat" when none
    std::optional<std::string> answerLabel;  // "Nghe" when none
  };

  explicit DesktopRinger(Deps deps);
  ~DesktopRinger();
  DesktopRinger(const DesktopRinger&) = delete;
  DesktopRinger& operator=(const DesktopRinger&) = delete;

  // Shows the incoming-call notification of `call`; completes when it was shown or given up. Never
  // fails. A `stop` before it is shown prevents it; a `stop` while it is being shown removes it again.
  async::Task<void> ring(RingCall call, Texts texts = {});
  // Takes the call's notification away. Never fails.
  async::Task<void> stop(std::string callId);

  // The buttons pressed on the notifications, for every listener.
  sigc::signal<void(RingAction)>& actions() { return _state->actions; }
  bool ringing(const std::string& callId) const { return _state->ringing.contains(callId); }

 private:
  // What the notification callbacks and the steps still running use, so none outlives what it reads.
  struct State {
    Deps deps;
    std::set<std::string> ringing;
    sigc::signal<void(RingAction)> actions;
  };
  static async::Task<void> _ring(std::shared_ptr<State> state, RingCall call, Texts texts);
  static async::Task<void> _stop(std::shared_ptr<State> state, std::string callId);

  std::shared_ptr<State> _state;
};

}  // namespace plimo::desktop
