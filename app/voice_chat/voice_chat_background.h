#pragma once

// VoiceChatBackground: joins one running voice chat with the system's audio session and a keep-alive
// indicator. On this desktop the port grants the session at once, offers only the speaker and never
// reports an event, and the keep-alive shows nothing; what is left is the life cycle the driver and
// the application state rely on: the hooks installed in the driver, the route report after attaching,
// and the ordered, time-limited closing steps, each logged when it fails. Main thread only.

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/voice_chat/voice_chat_driver.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plimo::voice_chat {

struct VoiceRoutes {
  VoiceRoute current = VoiceRoute::speaker;
  std::vector<VoiceRoute> offered;
};

// The system audio session. This platform's does nothing (see platformAudioPort).
class SystemAudioPort {
 public:
  virtual ~SystemAudioPort() = default;
  // Whether the system granted the audio session.
  virtual async::Task<bool> begin() = 0;
  virtual async::Task<VoiceRoutes> routes() = 0;
  virtual async::Task<bool> reactivate() = 0;
  virtual async::Task<void> setRoute(VoiceRoute route) = 0;
  virtual async::Task<void> end() = 0;
  sigc::signal<void()>& interruptions() { return _interruptions; }
  sigc::signal<void()>& holdEvents() { return _holdEvents; }
  sigc::signal<void()>& routeEvents() { return _routeEvents; }

 private:
  sigc::signal<void()> _interruptions, _holdEvents, _routeEvents;
};

std::unique_ptr<SystemAudioPort> platformAudioPort();

// The keep-alive indicator; the first action toggles the microphone, any other ends the chat.
enum class VoiceKeepAliveAction { toggleMute, end };

class VoiceChatBackground {
 public:
  static constexpr async::Millis kStepLimit{3000};

  VoiceChatBackground(async::Clock& clock, std::unique_ptr<SystemAudioPort> port);
  ~VoiceChatBackground();
  VoiceChatBackground(const VoiceChatBackground&) = delete;
  VoiceChatBackground& operator=(const VoiceChatBackground&) = delete;

  // This platform's background (the port that does nothing, no keep-alive).
  static std::unique_ptr<VoiceChatBackground> platform(async::Clock& clock);

  // Run while detaching, after the driver's closing work; may be empty.
  std::function<async::Task<void>()> release;

  // Binds to the driver (once; a second attach changes nothing). Never fails. The driver must stay
  // alive until detach has completed.
  async::Task<void> attach(VoiceChatDriver& driver);
  // Closes down once; every later call shares the first one's steps. Never fails.
  async::Task<void> detach();
  async::Task<void> setRoute(VoiceRoute route);

  bool detached() const { return _detached; }
  sigc::signal<void(VoiceKeepAliveAction)>& keepAliveActions() { return _actions; }

 private:
  async::Task<void> _safely(std::string name, async::Task<void> step, async::Millis limit = kStepLimit);
  async::Task<void> _routes();
  void _changed();
  void _micOpened();
  async::Task<void> _detach();

  async::Clock& _clock;
  std::unique_ptr<SystemAudioPort> _port;
  VoiceChatDriver* _driver = nullptr;
  std::vector<sigc::connection> _subscriptions;
  sigc::signal<void(VoiceKeepAliveAction)> _actions;
  bool _shown = false;
  bool _muted = false;
  bool _ringing = false;
  bool _detached = false;
  int _interruptionCount = 0;
  std::optional<async::Deferred<void>> _detaching;
  async::TaskGroup _tasks{"voice chat background"};
};

}  // namespace plimo::voice_chat
