#pragma once

// The call side of the signed-in account: the one-to-one call controller with its relay tickets, its
// media engine, the system call bridge and the call audio devices, built for an account with the
// "calls" feature and torn down when the feature or the account goes; the room calls of an account
// that also has "group_calls", made right after the controller and dropped before it; the missed
// counts of the calls tab and its seen marks; and the end of live calls before an exit.
//
// The one-to-one calls and the rooms share the controller, its devices and its tickets, and each
// keeps the other from starting while it is live, so they are one service.
//
// Views that show only calls or rooms listen to `changes()` (with the state's core).
//
// No GTK here. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/account.h"
#include "app/records/call_log_entry.h"
#include "app/records/chat_summary.h"
#include "app/state/state_life.h"

namespace plimo {
class Api;
class LocalStore;
}  // namespace plimo

namespace plimo::calls {
class CallController;
class CallDevices;
class CallEngine;
class DeviceChoosingEngine;
class NativeCalls;
class TurnTickets;
}  // namespace plimo::calls

namespace plimo::rooms {
class RoomCalls;
class RoomDevices;
}  // namespace plimo::rooms

namespace plimo::room_crypto {
class DeviceKeyStore;
}

namespace plimo::voice {
class AudioDevices;
}

namespace plimo {

// What the call side needs of the rest of the state.
class CallsLinks {
 public:
  // The signed-in account; none while signed out.
  virtual const std::optional<Account>& account() const = 0;
  virtual bool foreground() const = 0;
  virtual bool homeSocketUp() const = 0;
  // Has the home socket check its line within `patience` (nothing without a socket).
  virtual void checkHomeLine(async::Millis patience) = 0;
  // Sends a frame on the home socket (nothing without a socket).
  virtual void sendHome(const Json& frame) = 0;
  // An answered call takes the microphone and the speaker from a voice chat with a bot.
  virtual void endVoiceChat() = 0;
  // A joined room takes them too.
  virtual void endVoiceChatForRoom() = 0;
  // Registers a VoIP push token in the state's steps.
  virtual void sendVoipToken(const std::string& token, const std::string& env) = 0;
  virtual voice::AudioDevices& audioDevices() = 0;
  virtual bool isBlocked(int64_t accountId) const = 0;
  // A room library failed to load: an update check runs in the state's steps.
  virtual void checkForUpdate() = 0;
  virtual const std::vector<ChatSummary>& chats() const = 0;
  // A group chat is on screen.
  virtual bool groupChatShown() const = 0;

 protected:
  ~CallsLinks() = default;
};

class CallsState {
 public:
  // The device store key of this installation's call device id.
  static constexpr const char* kCallDeviceIdKey = "call_device_id";
  // The longest an exit waits for a live room's leave (its failure ignored).
  static constexpr async::Millis kRoomLeaveLimit{1000};

  // Everything given must outlive the service.
  CallsState(StateLife& life, CallsLinks& links, Api& api, async::Clock& clock, LocalStore& keyValues);
  ~CallsState();
  CallsState(const CallsState&) = delete;
  CallsState& operator=(const CallsState&) = delete;

  // Told after every change of the call side, the rooms or the missed counts.
  AreaNotifier& changes() { return _changes; }

  // ---- One-to-one calls ----
  // The call controller of the signed-in account; null while the account has no "calls" feature.
  calls::CallController* callController() { return _callController.get(); }
  // The calls tab was seen: the missed counts go to 0 and the server is told (again at the next call
  // when it failed).
  async::Task<void> markCallsSeen();
  // Deletes one entry (a call or a room) of the call history, or the whole history, and takes the
  // missed count the server answers with, unless a seen mark was made while it travelled or is still
  // owed: then the calls it counts were seen. Throws what the server answered.
  async::Task<void> deleteCall(std::string id);
  async::Task<void> clearCalls();
  // The call history the calls tab holds now, newest first (the person cards read it); emptied when
  // the calls stop.
  async::ObservableValue<std::vector<CallLogEntry>>& recentCalls() { return _recentCalls; }
  // The missed counts of the calls tab and the revision of its call log (raised by every logged call).
  int64_t missedCalls() const { return _missedCalls; }
  int64_t missedRoomCalls() const { return _missedRoomCalls; }
  int64_t callLogRevision() const { return _callLogRevision; }
  // Makes the media engine of the calls; none loads the call media module on first use.
  std::function<std::unique_ptr<calls::CallEngine>()> makeCallEngine;  // test seam
  // Before this process exits (a quit, an installed update): hangs up a live call and leaves a live
  // room, so the peers and the server hear of it. The result settles once the call's end was
  // confirmed (the controller waits at most its own second) and the room was left (at most
  // kRoomLeaveLimit, its failure ignored); nothing when neither is live. No call starts from here on
  // until cancelExit().
  std::optional<async::Deferred<void>> endCallsBeforeExit();
  // The exit was called off: calls may start again.
  void cancelExit();

  // ---- Group call rooms ----
  // The room calls of the signed-in account; null unless it has "group_calls" and calls.
  rooms::RoomCalls* roomCalls() { return _roomCalls.get(); }
  // A room is joined or being joined.
  bool roomBusy() const;
  // Room calls exist and a room is live or a group chat is on screen: rows whose room the socket's
  // frames may have missed.
  bool roomsShown() const;

  // ---- What the rest of the state hands in ----
  // Brings the call side in line with the signed-in account: built for an account with "calls",
  // stopped when it goes or another account comes.
  void sync();
  // Stops the call side and forgets the missed counts; its caller tells the state.
  void stop();
  void socketState(bool connected);
  // The network came back: a live call checks its line and restarts its path at once, however soon
  // after an earlier report.
  void networkBack();
  // Relay tickets are renewed ahead of calls only while the application is in front.
  void foregroundChanged(bool foreground);
  // A "call_..." frame of the home socket.
  void onCallFrame(const Json& frame);
  // The account-wide "calls" frame: the call it logs and the missed counts.
  void onCallsFrame(const Json& frame);
  // A "room_..." frame of the home socket.
  void onRoomFrame(const Json& frame);
  // The home server's chat rows.
  void takeRows(const std::vector<ChatSummary>& rows);
  // The user's blocks changed.
  void blocksChanged();

 private:
  async::Task<void> _buildCalls(uint64_t generation, int64_t accountId);
  // The stored call device id, or a new one written back.
  async::Task<std::string> _callDeviceId();
  async::Task<void> _loadMissedCalls();
  async::Task<void> _leaveRoomBeforeExit(async::Deferred<void> left);
  async::Task<void> _endCallsBeforeExit(std::optional<async::Deferred<void>> hangUp, bool inRoom,
                                        async::Deferred<void> done);
  // Where the seen marks stood when a missed count was asked for.
  struct MissedAsk {
    uint64_t generation = 0;
    uint64_t seenSerial = 0;
    bool seenOwed = false;
  };
  MissedAsk _missedAsk() const;
  // Takes a missed count the server gave to `ask` unless a seen mark is newer than it.
  void _takeMissedCount(int64_t missed, std::optional<int64_t> roomMissed, const MissedAsk& ask);
  void _clearMissedIfNoneLeft();
  // Brings the room calls in line with the account; true when they were made or dropped.
  bool _syncRooms();
  void _stopRooms();
  void _roomCallBusyChanged();
  void _changed() { _life.changed(_changes); }

  StateLife& _life;
  CallsLinks& _links;
  Api& _api;
  async::Clock& _clock;
  LocalStore& _keyValues;
  AreaNotifier _changes;

  // Raised whenever the call side is built or stopped: a build that waited is dropped when it moved.
  uint64_t _generation = 0;
  // A build waits for the call device id.
  bool _building = false;
  // The account the call side was built (or is being built) for.
  std::optional<int64_t> _accountId;
  // A "seen" mark of the calls tab is owed to the server.
  bool _seenOwed = false;
  // One mark travels at a time; calls missed while it travels are marked by one more after it.
  bool _seenInFlight = false;
  bool _seenAgain = false;
  // Raised by every seen mark: a missed count asked for before the latest mark is older than it.
  uint64_t _seenSerial = 0;
  int64_t _missedCalls = 0;
  int64_t _missedRoomCalls = 0;
  int64_t _callLogRevision = 0;

  // The controller leans on the tickets, the engine and the bridge: declared after them, it goes
  // first.
  std::unique_ptr<calls::TurnTickets> _turnTickets;
  std::unique_ptr<calls::CallEngine> _callEngine;
  std::unique_ptr<calls::NativeCalls> _nativeCalls;
  std::unique_ptr<calls::CallController> _callController;
  async::ObservableValue<std::vector<CallLogEntry>> _recentCalls;

  // Built and dropped with the call controller (before the audio devices are disposed); the
  // controller drives _callEngine through _deviceEngine, which selects the chosen devices on it.
  std::unique_ptr<calls::CallDevices> _callDevices;
  std::unique_ptr<calls::DeviceChoosingEngine> _deviceEngine;

  // The rooms: built after the call controller and dropped before it and the devices they share:
  // declared after them, they go first.
  std::unique_ptr<room_crypto::DeviceKeyStore> _roomDeviceKeys;
  std::unique_ptr<rooms::RoomDevices> _roomDevices;
  std::unique_ptr<rooms::RoomCalls> _roomCalls;
  sigc::connection _roomCallWatch;
};

}  // namespace plimo
