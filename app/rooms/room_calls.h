#pragma once

// RoomCalls runs the group call rooms of the signed-in account, one room call at a time: it asks
// the server to start or join a group's room, checks the participant identity it hands out, makes
// the room's key agreement and media connection, applies the audio devices, decides when the
// microphone may be on, keeps the relay servers fresh, follows reconnections and ends the call
// with a phase, a reason and a code for the screens. It also follows the room frames of the live
// socket, the rooms of the chat rows, the rings of group rooms, the joined room's roster and the
// user's blocks, and sends a keeper's moderation requests.
//
// Everything runs on the UI loop. Every asynchronous step takes the call's generation when it
// starts and does nothing once the generation moved on (a newer join, an end, a dismiss, dispose).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/kit/json_read.h"
#include "app/records/chat_summary.h"
#include "app/records/room_block.h"
#include "app/records/room_member.h"
#include "app/records/room_phase.h"
#include "app/records/room_ring.h"
#include "app/rooms/live_kit_room.h"
#include "app/rooms/room_devices.h"
#include "app/rooms/room_keys.h"
#include "app/rooms/room_media_client.h"
#include "app/rooms/room_native.h"

namespace plimo {
class Api;
class RoomFrames;
}  // namespace plimo

namespace plimo::calls {
class TurnTickets;
}

namespace plimo::room_crypto {
class DeviceKeyPair;
class DeviceKeyStore;
}

namespace plimo::rooms {

class RoomCalls : public async::ChangeNotifier {
 public:
  // What a join hands the key agreement it makes.
  struct KeyParams {
    std::string session;
    std::string identity;
    room_crypto::KeyMode mode = room_crypto::KeyMode::wait;
    std::string token;
  };

  struct Deps {
    Api* api = nullptr;                                   // the home server; outlives the controller
    async::Clock* clock = nullptr;                        // outlives the controller
    std::string deviceId;                                 // the call device id of this installation
    room_crypto::DeviceKeyStore* deviceKeys = nullptr;    // outlives the controller
    RoomFrames* rooms = nullptr;                          // the home origin's room frames
    RoomDevices* devices = nullptr;                       // outlives the controller
    std::function<async::Task<void>()> endCall;           // hangs the one-to-one call up
    std::function<bool(int64_t)> isBlocked;               // the user blocked that person
    RoomNative* native = nullptr;                         // none on Linux
    std::function<void()> onLibraryFailed;                // the media client could not be loaded
    std::function<bool()> otherCallBusy;                  // a one-to-one call is in progress
    std::function<void()> stopVoiceChat;                  // ends a voice chat with a bot
    calls::TurnTickets* tickets = nullptr;                // outlives the controller
    // Loads the media client on first use; throws when it cannot. Default: loadRoomMediaClient.
    std::function<RoomMediaClient&()> loadMediaClient;
    // Makes the key agreement of a joined room. Default: a RoomKeySession over `rooms`.
    std::function<std::unique_ptr<RoomKeyAgreement>(const KeyParams&)> makeKeys;
  };

  static constexpr async::Millis kReconnectLimit{30000};
  static constexpr async::Millis kDeviceKeyLimit{10000};
  static constexpr async::Millis kTicketPeriod{480000};
  static constexpr async::Millis kTicketRenewLeft{540000};
  static constexpr int kMicOnUpTo = 8;

  explicit RoomCalls(Deps deps);
  ~RoomCalls();
  RoomCalls(const RoomCalls&) = delete;
  RoomCalls& operator=(const RoomCalls&) = delete;

  // Joins. These never fail: a failure is logged, and the join's end shows in the state.
  async::Task<void> startOrJoin(int64_t chatId);
  async::Task<void> rejoin();
  async::Task<void> acceptRing(bool fromNative = false);
  void declineRing();
  async::Task<void> leave();
  void dismiss();
  async::Task<void> setMuted(bool muted, bool fromNative = false);
  void retryKey();
  void dispose();

  // Frames, rows and blocks.
  void onFrame(const Json& frame);
  void onChats(const std::vector<ChatSummary>& chats);
  void blocksChanged();

  // A keeper's requests; fail with ApiException 409 "no_session" without a live room.
  async::Task<void> muteMember(std::string identity);
  async::Task<void> removeMember(std::string identity);

  void showScreen();
  void minimize();

  // Asked before a join while a one-to-one call runs: true to end it and switch.
  std::function<async::Task<std::optional<bool>>()> confirmSwitch;
  std::function<void()> onRestored;

  // State.
  RoomPhase phase() const { return _phase; }
  bool busy() const { return isLivePhase(_phase); }
  bool libraryLoadFailed() const { return _phase == RoomPhase::lost && _code == "livekit_unavailable"; }
  const std::optional<RoomEndReason>& reason() const { return _reason; }
  const std::optional<std::string>& code() const { return _code; }
  const std::optional<std::string>& message() const { return _message; }
  const std::optional<int64_t>& chatId() const { return _chatId; }
  const std::optional<std::string>& forcedRoomId() const { return _forcedRoomId; }
  const std::optional<std::string>& session() const { return _session; }
  const std::optional<std::string>& identity() const { return _identity; }
  const std::string& ringTitle() const { return _ringTitle; }
  const std::optional<Instant>& startedAt() const { return _startedAt; }
  bool micOn() const { return _micOn; }
  bool micChosen() const { return _micChosen; }
  bool keyReady() const { return _keyReady; }
  bool connected() const { return _connected; }
  bool keyRetry() const { return _keyRetry; }
  const std::optional<std::array<uint8_t, 4>>& verifyIndexes() const { return _verifyIndexes; }
  const std::optional<std::string>& keyChangedName() const { return _keyChangedName; }
  bool minimized() const { return _minimized; }
  bool loudspeaker() const { return _loudspeaker; }
  bool held() const { return _held; }
  int64_t generation() const { return _generation; }
  int reconnects() const { return _reconnects; }
  const std::vector<RoomMember>& roster() const { return _roster; }
  const std::set<std::string>& speakers() const { return _speakers; }
  const std::set<std::string>& silencedBlocked() const { return _silencedBlocked; }
  const std::optional<RoomRing>& ring() const { return _ring; }
  std::vector<RoomPerson> people() const;
  bool iAmKeeper() const;
  std::optional<RoomBlock> roomOfChat(int64_t chatId) const;
  std::optional<RoomBlock> roomOfId(const std::string& roomId) const;
  bool hasLiveRooms() const;

 private:
  struct Call;  // what one joined room owns
  friend struct RoomCallsAccess;

  // Join and end (room_calls.cc).
  async::Task<void> _requestJoin(std::optional<int64_t> chatId, std::optional<std::string> forcedRoomId,
                                 std::optional<std::string> ringTitle);
  async::Task<void> _join(std::optional<int64_t> chatId, std::optional<std::string> forcedRoomId,
                          std::optional<std::string> ringTitle);
  async::Task<void> _joinSteps(int64_t gen, std::optional<std::string> forcedRoomId, std::optional<RoomBlock> block,
                               bool& connecting);
  async::Task<void> _end(RoomPhase phase, std::optional<RoomEndReason> reason, std::optional<std::string> code,
                         std::optional<std::string> message = std::nullopt);
  void _endSoon(RoomPhase phase, std::optional<RoomEndReason> reason, std::optional<std::string> code);
  async::Task<void> _cleanup();
  async::Task<void> _pushMic(int64_t gen);
  async::Task<std::shared_ptr<const room_crypto::DeviceKeyPair>> _loadDeviceKey();
  void _onKeyEvent(int64_t gen, const room_crypto::KeyClientEvent& event);
  void _onConnectionState(int64_t gen, const std::string& state);
  void _onDisconnected(int64_t gen, const std::string& reason);
  void _onMediaError(int64_t gen, const std::string& code);
  void _restoreAfterReconnect(int64_t gen);
  async::Task<void> _restoreDevices(int64_t gen, int reconnects);
  async::Task<void> _refreshTicket(int64_t gen);
  bool _current(int64_t gen) const { return !_disposed && gen == _generation; }
  void _notify();
  void _spawn(async::Task<void> task);

  // Frames, rings, roster (room_calls_frames.cc).
  void _onRoomState(const Json& frame);
  void _onRoster(const Json& frame);
  void _onRing(const Json& frame);
  void _onRingStop(const Json& frame);
  void _clearRing();
  void _stopRingFor(const RoomBlock& block);
  bool _applyBlocks();
  async::Task<void> _manage(std::string action, std::string identity);
  async::Task<void> _acceptRing(bool fromNative);

  Deps _deps;
  RoomPhase _phase = RoomPhase::idle;
  std::optional<RoomEndReason> _reason;
  std::optional<std::string> _code;
  std::optional<std::string> _message;
  std::optional<int64_t> _chatId;
  std::optional<std::string> _forcedRoomId;
  std::optional<std::string> _session;
  std::optional<std::string> _identity;
  std::string _ringTitle;
  std::optional<Instant> _startedAt;
  bool _micOn = false;
  bool _micChosen = false;
  bool _keyReady = false;
  bool _connected = false;
  bool _keyRetry = false;
  std::optional<std::array<uint8_t, 4>> _verifyIndexes;
  std::optional<std::string> _keyChangedName;
  bool _minimized = false;
  bool _loudspeaker = false;
  bool _held = false;
  int64_t _generation = 0;
  int _reconnects = 0;
  std::vector<RoomMember> _roster;
  std::map<std::string, std::string> _publicKeys;
  std::set<std::string> _speakers;
  std::map<std::string, bool> _remoteMuted;
  std::set<std::string> _silencedBlocked;
  std::map<int64_t, RoomBlock> _blocks;
  std::vector<int64_t> _blockOrder;  // chat ids in the order their blocks were first stored
  std::map<int64_t, std::string> _chatTitles;
  std::optional<RoomRing> _ring;
  async::Timer _ringTimer;

  std::unique_ptr<Call> _call;
  std::optional<Json> _heldRoster;
  bool _requesting = false;
  bool _accepting = false;
  bool _disposed = false;
  RoomMediaClient* _client = nullptr;  // loaded on the first join
  async::TaskGroup _tasks;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Whether the room line of a message that names `roomId` in chat `chatId` joins: only for the live
// room of that very chat.
bool roomLineJoins(const RoomCalls& calls, int64_t chatId, const std::string& roomId);

// The real media client, loaded on first use. None is built into this version yet, so it throws
// std::runtime_error; the join then ends with "livekit_unavailable".
RoomMediaClient& loadRoomMediaClient();

}  // namespace plimo::rooms
