#pragma once

// Typing indicators both ways: the user's activity sent to person chats on the home socket,
// rate-limited, and the indicators of people and bots kept until they expire.
//
// A person's indicator raises `typingTick()`; a bot's indicator (and the sweep of an expired one)
// tells `changes()` and the chat's `changesOf()`. The bot's work status and jobs of the same frame
// are the pins service's.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/async/observable_value.h"
#include "app/kit/json_read.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;

// What the typing service needs of the rest of the state: the home socket, which comes and goes.
class TypingLinks {
 public:
  // The home socket exists (open or opening).
  virtual bool hasHomeSocket() const = 0;
  // Sends the frame on the home socket when there is one; else drops it.
  virtual void sendHome(const Json& frame) = 0;

 protected:
  ~TypingLinks() = default;
};

class TypingState {
 public:
  static constexpr async::Millis kTypingShown{6000};
  static constexpr async::Millis kTypingRepeat{4000};
  static constexpr async::Millis kTypingSwitch{2000};
  static constexpr async::Millis kTypingTick{1000};

  // `life`, `home` (the home server's client), `clock` and `links` must outlive the service.
  TypingState(StateLife& life, Api& home, async::Clock& clock, TypingLinks& links);
  ~TypingState();
  TypingState(const TypingState&) = delete;
  TypingState& operator=(const TypingState&) = delete;

  // Told when a bot's indicator starts, stops or expires.
  AreaNotifier& changes() { return _changes; }
  // Told when the chat's bot indicator starts, stops or expires, and with the state's next
  // notification when the chat's message ends it: a view of one chat is not woken by the others.
  AreaNotifier& changesOf(int64_t chatId);

  // Sends the user's activity in a person chat ("typing", "record_voice", "upload_photo",
  // "upload_video", "upload_document", "cancel"), within the repeat limits; other chats send nothing.
  void noteTyping(int64_t chatId, const std::string& action);
  // An activity announced again every second (within the limits) until the returned function is
  // called; calling it again does nothing.
  std::function<void()> personActivity(int64_t chatId, const std::string& action);
  bool isTyping(int64_t chatId) const;
  std::string typingKind(int64_t chatId) const;
  // Raised when a person chat's indicator starts, stops or expires.
  async::ObservableValue<int64_t>& typingTick() { return _typingTick; }

  // ---- What the rest of the state hands in ----
  // An incoming indicator of a person (the "typing" frame of kind "person").
  void personTyping(int64_t chatId, const std::string& action);
  // A bot's indicator (from its "typing" frame). The chat's notifier is owed: the frame's own
  // change is told by its caller.
  void botTyping(int64_t chatId, const std::string& action);
  // The other side's message ends its typing indicator. The chat's notifier is owed: the caller
  // tells the message.
  void messageArrived(int64_t chatId);
  // The user sent a message: the next typing notice of the chat is not held back by the one before.
  void messageSent(int64_t chatId);
  // Starts the expiry sweep while the home socket exists and some indicator is held; else stops it.
  void scheduleSweep();
  // Sign-out: the sweep stops.
  void forgetAll();
  // The state's end: the sweep and every activity's keep-alive stop.
  void stop();

 private:
  void _sweep();
  void _send(int64_t chatId, const std::string& action);
  // The chat's notifier, when some view listens to it, is told with the state's next notification.
  void _owe(int64_t chatId);

  StateLife& _life;
  Api& _home;
  async::Clock& _clock;
  TypingLinks& _links;
  AreaNotifier _changes;
  std::map<int64_t, std::unique_ptr<AreaNotifier>> _chatChanges;
  async::ObservableValue<int64_t> _typingTick;

  // Times are monotonic ms.
  // Incoming: when each chat's indicator expires, and its action.
  std::map<int64_t, int64_t> _until;
  std::map<int64_t, std::string> _kinds;
  std::shared_ptr<async::Timer> _sweepTimer;
  // Outgoing: the last action other than "cancel" (sent, or due without a socket), and the last frame.
  std::map<int64_t, int64_t> _sentAt;
  std::map<int64_t, std::string> _sentKind;
  std::map<int64_t, int64_t> _frameAt;
  // The activities running in each chat, oldest first, and their one-second keep-alive.
  std::map<int64_t, std::vector<std::pair<uint64_t, std::string>>> _activities;
  std::map<int64_t, std::shared_ptr<async::Timer>> _activityTimers;
  uint64_t _activityTokens = 0;
  // Held only by the service, which lasts as long as the state: a stop function called after the
  // state went does nothing.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace plimo
