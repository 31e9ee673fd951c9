#pragma once

// Turns the room controller's current ring into a desktop call notification with join and decline
// and the looping incoming tone. It follows the controller: a ring shows once, a ring that goes or
// changes is withdrawn and its tone stopped. Its own loop plays the tone at most 23 times, and stops
// after a tone that lasted under a second (a missing sound file). Two join presses of one ring start
// one join. After dispose nothing has any effect.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/records/bot_info.h"
#include "app/records/instant.h"

namespace plimo::voice_chat {
class AssetCues;
}
namespace plimo::rooms {
class RoomCalls;
}

namespace plimo::rooms_view {

class RoomRingBinder {
 public:
  static constexpr int kMaxTones = 23;

  // One player per ring, made by the binder's factory.
  class CuePlayer {
   public:
    virtual ~CuePlayer() = default;
    // Completes when the tone is over; `started` runs just before it sounds.
    virtual async::Task<void> playIncoming(std::function<void()> started) = 0;
    virtual async::Task<void> stop() = 0;
    virtual async::Task<void> dispose() = 0;
  };
  // A cue player over the application's cue sounds.
  static std::unique_ptr<CuePlayer> assetCues(std::unique_ptr<voice_chat::AssetCues> cues);

  // What the desktop shows for a ring.
  struct RingCall {
    std::string callId;  // the ring's session
    BotInfo peer;        // the group: id 0, the ring's title as its name
    Instant expiresAt{};
    std::string body;
    std::string answerLabel;
  };
  class Ringer {
   public:
    virtual ~Ringer() = default;
    virtual async::Task<void> ring(RingCall call) = 0;
    // Withdraws the notification of `callId`.
    virtual async::Task<void> stop(std::string callId) = 0;
    // Presses: answer (true) or decline (false), with the call id.
    virtual sigc::signal<void(bool, std::string)>& actions() = 0;
  };

  RoomRingBinder(std::function<std::unique_ptr<CuePlayer>()> cues, bool ringSound, Ringer& ringer,
                 rooms::RoomCalls& calls, async::Clock& clock, std::function<void()> bringToFront);
  ~RoomRingBinder();
  RoomRingBinder(const RoomRingBinder&) = delete;
  RoomRingBinder& operator=(const RoomRingBinder&) = delete;

  void dispose();
  const std::optional<std::string>& shownSession() const { return _shown; }

 private:
  void _changed();
  void _end();
  async::Task<void> _play(CuePlayer* player, std::string session, uint64_t generation);
  bool _loopCurrent(CuePlayer* player, const std::string& session, uint64_t generation) const;
  void _pressed(bool answer, const std::string& callId);
  async::Task<void> _join(std::string callId);

  std::function<std::unique_ptr<CuePlayer>()> _cues;
  bool _ringSound;
  Ringer& _ringer;
  rooms::RoomCalls& _calls;
  async::Clock& _clock;
  std::function<void()> _bringToFront;
  sigc::connection _listening;
  sigc::connection _actions;
  std::optional<std::string> _shown;
  std::optional<std::string> _answering;
  std::unique_ptr<CuePlayer> _player;
  bool _disposed = false;
  uint64_t _generation = 0;
  async::TaskGroup _tasks{"rooms"};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::rooms_view
