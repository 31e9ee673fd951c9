#pragma once

// Deleting messages and clearing histories: the check of a selection, the requests to the chat's
// home server with every way they can end as an outcome, the one local step that both the answers
// and the "message_deleted" frames end in, the clearings done at once or accepted to be done later,
// and a deleted bot's chat forgotten whole. Of this session only: a sign-out forgets it all, which
// stops the saved-chat watch.
//
// The windows, rows and read state it changes are the core's: each change is told to the core's
// listeners and to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/records/chat_message.h"
#include "app/records/delete_outcome.h"
#include "app/records/instant.h"
#include "app/records/read_state.h"
#include "app/records/saved_info.h"
#include "app/state/chat_routing.h"
#include "app/state/state_life.h"

namespace plimo {

class ApiException;
class ChatRows;
class ConnectionHealth;
class GroupsState;
class HistoryState;
class Outbox;
class PeopleState;
class PinsState;
class StoreRecorder;
class VoiceOutbox;
class VoiceState;
struct BotInfo;

// What the deletions need of the areas still inside the state: the account and the chats' homes,
// the chat map, windows and rows, the read state, the device copies and the desktop notifications.
struct DeletesLinks {
  virtual ~DeletesLinks() = default;
  // None while nobody is signed in.
  virtual std::optional<int64_t> account() const = 0;
  virtual bool isSaved(int64_t chat) const = 0;
  virtual std::string homeOf(int64_t chat) const = 0;
  // A live socket was opened for `origin` ("" is the home server).
  virtual bool hasSocket(const std::string& origin) const = 0;

  // The chat's profile in the chat map; none when unknown.
  virtual const BotInfo* profileOf(int64_t chat) const = 0;
  virtual void forgetProfile(int64_t chat) = 0;
  virtual std::map<int64_t, std::vector<ChatMessage>>& windows() = 0;
  // The chat's loaded window reaches its first message.
  virtual void reachesOldest(int64_t chat) = 0;
  virtual ChatRows& rows() = 0;
  virtual const std::optional<SavedInfo>& savedInfo() const = 0;
  virtual void setSavedInfo(SavedInfo info) = 0;
  // A local edit and a removal of the chat on the shared change clock.
  virtual void chatEdited(int64_t chat) = 0;
  virtual void chatRemoved(int64_t chat) = 0;
  virtual void sawReads(int64_t chat, const ReadState& reads) = 0;
  // The chat's unread count goes; the unread total is shown again.
  virtual void dropUnread(int64_t chat) = 0;
  // The windows, rows or read state changed: the core's listeners are owed a notice.
  virtual void coreChanged() = 0;
  virtual void scheduleCacheWrite() = 0;
  // The state's notifications are held (see AppState::holdNotify).
  virtual bool notifyHeld() const = 0;
  virtual void holdNotify(bool hold) = 0;
  virtual StoreRecorder& recorder() = 0;

  // Drops the chat's desktop notification not handed on yet when it tells one of `ids`; true when
  // the one on screen tells one of them (it is then forgotten too).
  virtual bool dropGoneNotices(int64_t chat, const std::set<int64_t>& ids) = 0;
};

class DeletesState {
 public:
  using Millis = async::Millis;
  using MessageRef = std::pair<int64_t, int64_t>;  // chat id, message id

  static constexpr Millis kSavedDeleteWatch{30000};

  // The services the deletions reach; each must outlive this one.
  struct Services {
    ConnectionHealth& health;
    HistoryState& history;
    PinsState& pins;
    PeopleState& people;
    GroupsState& groups;
    Outbox& outbox;
    VoiceOutbox& voiceOutbox;
    VoiceState& playback;
  };

  // Everything given must outlive the service.
  DeletesState(StateLife& life, ChatRouting& routing, async::Clock& clock, Services services, DeletesLinks& links);
  ~DeletesState();
  DeletesState(const DeletesState&) = delete;
  DeletesState& operator=(const DeletesState&) = delete;

  // Told after every change of the deletions and clearings.
  AreaNotifier& changes() { return _changes; }

  // ---- Deleting messages ----

  // The chat's home server has its live connection: deleting and clearing need it.
  bool _homeLive(int64_t chat) const;
  // Deletes the selection for the user only or, in a person chat, for both sides. Staged messages are
  // dropped here; sent ones are asked of the chat's home server. Every failure ends in an outcome.
  async::Task<DeleteOutcome> deleteMessages(int64_t chat, std::vector<ChatMessage> messages, bool forBoth);
  // The text telling why the selection cannot be deleted; none when it can.
  std::optional<std::string> deleteBlockedReason(int64_t chat, const std::vector<ChatMessage>& messages) const;
  bool canDeleteMessage(int64_t chat, const ChatMessage& message) const;
  // The latest local deletion or clearing; deletionsSeen() is told each one as it happens.
  const std::optional<DeletedMessages>& deletions() const { return _deletions; }
  sigc::signal<void(const DeletedMessages&)>& deletionsSeen() { return _deletionsSeen; }

  // ---- Clearing histories and removing chats ----

  // Clears everything up to the newest message known here; the server may do it later ("chat_cleared"
  // frame). Every failure ends in an outcome.
  async::Task<DeleteOutcome> clearHistory(int64_t chat, bool forBoth);
  // Chats whose clearing the server accepted to do later: their screen shows "Đang xoá lịch sử…".
  const std::set<int64_t>& clearPending() const { return _clearPending; }
  // The limit of the clearing the server accepted to do later; none when none waits.
  std::optional<int64_t> clearPendingUpTo(int64_t chat) const;
  // 0 when the chat was never cleared here.
  int64_t clearedUpTo(int64_t chat) const;
  // The user deleted one of their bots: everything of its chat goes from this device.
  void botDeleted(int64_t chat);

  // ---- What the rest of the state hands in ----

  // Removes the messages here: `src` is the origin that reported them, none for this device's own
  // requests. Notifies.
  void _applyDeleted(int64_t chat, const std::vector<int64_t>& ids, std::optional<std::string> src = std::nullopt);
  // The "message_deleted" frame of `origin`; `unread` only for a fresh frame that carried one. A
  // message this device is deleting is left to its request, so it is applied once.
  void _sawMessageDeleted(int64_t chat, int64_t id, const std::string& origin, std::optional<int64_t> unread = std::nullopt);
  // A frame reports the message deleted while this device's request for it is out: the request
  // applies it when it ends, whichever way it ends. True when it was left to the request.
  bool _leftToRequest(int64_t chat, int64_t id);
  // The server took on the clearing, up to `upTo`, to do later: the chat shows that it is being
  // cleared until it is. Nothing for a limit this device already cleared to. Notifies.
  void _clearAccepted(int64_t chat, int64_t upTo);
  // Removes the chat's messages up to `upTo` everywhere on the device; `clearedAt` (now when none)
  // becomes the row's cleared date. Notifies.
  void _clearChatLocal(int64_t chat, int64_t upTo, std::optional<Instant> clearedAt = std::nullopt);
  // The "chat_cleared" frame; `unread` only for a fresh frame that carried one.
  void _sawChatCleared(int64_t chat, int64_t upTo, std::optional<int64_t> unread = std::nullopt);
  // Tells the store recorder that a message went: under `src`, else under "" for the saved chat and
  // the chat's stored home for others; nothing for a chat the store does not hold.
  void _storeDelete(int64_t chat, int64_t messageId, const std::optional<std::string>& src);
  // Sign-out: every deletion and clearing of the session; the saved-chat watch stops. Tells nobody.
  void forgetAll();
  // Disposal: the saved-chat watch stops.
  void stop();

 private:
  // The server's refusal behind `error`; none for any other failure.
  static std::optional<ApiException> _apiFailure(const std::exception_ptr& error);
  // A failed delete or clear request that is neither 403 "not_allowed" nor a 404 without a code:
  // rate limited for 429, else failed with the server's text (the connection text without one).
  static DeleteOutcome _failureOutcome(const std::optional<ApiException>& failure);
  // A staged voice message whose upload can no longer be called back: it stays until it is sent.
  bool _voiceBeyondRecall(const ChatMessage& message) const;
  // Takes the staged messages of a selection out of the sending side (voice outbox or text sends),
  // with the screens' notifications held back meanwhile.
  void _discardStagedOf(const std::vector<ChatMessage>& messages);
  // One deletion in a chat other than saved messages; does not notify.
  void _deleteMessage(int64_t chat, int64_t id, const std::optional<std::string>& src);
  // Every reply to `ids` in the chat's window now quotes a deleted message.
  void _markRepliesDeleted(int64_t chat, const std::function<bool(int64_t)>& gone);
  // The saved chat's part of _applyDeleted.
  void _applySavedDeleted(const std::vector<int64_t>& ids);
  // Takes away the chat's desktop notification when it tells one of the deleted `ids`, and drops a
  // notification of one of them not handed on yet.
  void _dropGoneNotes(int64_t chat, const std::set<int64_t>& ids);
  // Messages of the chat were deleted or cleared: the player stops on one, a correction open on one
  // closes ("Tin đã bị xoá."), and transcripts still being made for them are off.
  void _dropInUse(int64_t chatId, const std::set<int64_t>& messageIds);
  // Tells a deletion or clearing to the screens (deletionsSeen) and to the listeners.
  void _told(DeletedMessages deleted);
  void _watchSavedDeletions();
  // Stops the saved-chat watch when nothing awaits its echo any more.
  void _settleSavedWatch();
  // The core's change and this one's, told now.
  void _changed();

  StateLife& _life;
  ChatRouting& _routing;
  async::Clock& _clock;
  Services _services;
  DeletesLinks& _links;
  AreaNotifier _changes;
  sigc::signal<void(const DeletedMessages&)> _deletionsSeen;

  // Requests in flight for every chat but saved messages, and those of them whose
  // "message_deleted" frame came meanwhile (the request's end applies them).
  std::set<MessageRef> _deleting;
  std::set<MessageRef> _deletedMeanwhile;
  // Saved messages: asked for; deleted here and not yet echoed by a frame; echoed while asked for.
  std::set<int64_t> _savedDeleteAsked;
  std::set<int64_t> _savedDeleteUnconfirmed;
  std::set<int64_t> _savedDeleteConfirmed;
  // Empties _savedDeleteUnconfirmed when the echoes do not come in time.
  std::shared_ptr<async::Timer> _savedDeleteTimer;
  std::optional<DeletedMessages> _deletions;
  // Clearings: applied on this device, accepted by the server to be done later, and the saved chat's.
  std::map<int64_t, int64_t> _clearedUpTo;
  std::set<int64_t> _clearPending;
  std::map<int64_t, int64_t> _clearPendingUpTo;
  std::optional<int64_t> _savedUpTo;
};

}  // namespace plimo
