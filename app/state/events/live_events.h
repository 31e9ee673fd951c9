#pragma once

// The live event dispatch: every frame of a live socket passes its origin's sync keeper and is then
// handed to the handler of its type, which changes this service's state or hands the frame to the
// service of its area. Also the streams the frames feed (new messages, copy failures, top notices,
// group seen marks) and the desktop notifications of new messages, handed on once per loop turn.
//
// No GTK here. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/chat_message.h"
#include "app/records/message_notice.h"
#include "app/records/user_settings.h"
#include "app/state/state_life.h"

namespace plimo {

class AlertsState;
class Api;
class CallsState;
class FoldersState;
class GroupsState;
class HistoryState;
class Outbox;
class PeopleState;
class PinsState;
class ServerSync;
class StoreRecorder;
class TypingState;
class VoiceChatState;
class VoiceOutbox;
struct Account;
struct BotInfo;
struct ReadState;

// What the dispatch reaches of the areas still inside the state. The calls that change the chats,
// their rows or windows leave that change to the dispatch to tell.
class LiveEventsLinks {
 public:
  // ---- The session and the origins ----
  virtual const Account* user() const = 0;
  virtual ServerSync& syncFor(const std::string& origin) = 0;
  // Whether `origin` ("" is the home server) owns the chat.
  virtual bool owns(const std::string& origin, int64_t chat) const = 0;
  virtual bool knownServer(const std::string& origin) const = 0;
  // Reads the origin's chat list again soon.
  virtual void refreshSoon(const std::string& origin) = 0;

  // ---- The chats ----
  // A profile or a row of the chat is held.
  virtual bool hasChat(int64_t chat) const = 0;
  virtual const BotInfo* profile(int64_t chat) const = 0;
  virtual bool isSaved(int64_t chat) const = 0;
  virtual bool isMuted(int64_t chat) const = 0;
  // The user keeps quiet the chats of people they do not know.
  virtual bool peopleQuiet(int64_t chat) const = 0;
  virtual bool readReceiptsOn() const = 0;
  virtual const std::map<int64_t, int64_t>& unreadCounts() const = 0;
  // The chat's loaded window; null when none is held.
  virtual std::vector<ChatMessage>* window(int64_t chat) = 0;
  virtual void chatEdited(int64_t chat) = 0;
  virtual void sawReads(int64_t chat, const ReadState& reads) = 0;
  virtual void upsert(const ChatMessage& message, bool isEdit, const std::string& origin) = 0;
  virtual void markFilesGone(const std::vector<std::string>& fileIds, const std::function<bool(int64_t)>& inChat) = 0;
  virtual void scheduleCacheWrite() = 0;
  virtual StoreRecorder& recorder() = 0;
  virtual async::Task<void> reloadPersonChat(int64_t chat, std::string origin) = 0;
  // The changes of the areas still inside the state.
  virtual AreaNotifier& coreChanges() = 0;

  // ---- Deleting and clearing ----
  // This device's deletion of the message is out: it applies the frame's deletion once it ends.
  // True when the frame was taken so.
  virtual bool deletedMeanwhile(int64_t chat, int64_t id) = 0;
  virtual void applyDeleted(int64_t chat, const std::vector<int64_t>& ids, const std::string& origin) = 0;
  virtual void sawMessageDeleted(int64_t chat, int64_t id, const std::string& origin, std::optional<int64_t> unread) = 0;
  virtual int64_t clearedUpTo(int64_t chat) const = 0;
  virtual void sawChatCleared(int64_t chat, int64_t upTo, std::optional<int64_t> unread) = 0;

  // ---- Preferences, drafts and share links ----
  // The account's settings as the server holds them (without this device's own voice choices).
  virtual const UserSettings& serverSettings() const = 0;
  virtual void draftFrame(const Json& frame) = 0;
  virtual void prefsFrame(const Json& frame) = 0;
  // The account has draft writes this device still owes the server.
  virtual bool draftsOwed() const = 0;
  // Sends the owed draft writes; never fails.
  virtual async::Task<void> sendOwedDrafts() = 0;
  virtual void shareFrame(const Json& frame) = 0;

 protected:
  ~LiveEventsLinks() = default;
};

class LiveEvents {
 public:
  // The services the frames are handed to; each must outlive this one.
  struct Services {
    Api& api;
    AlertsState& alerts;
    CallsState& calls;
    FoldersState& folders;
    GroupsState& groups;
    HistoryState& history;
    Outbox& outbox;
    PeopleState& people;
    PinsState& pins;
    TypingState& typing;
    VoiceChatState& voiceChat;
    VoiceOutbox& voiceOutbox;
  };

  // `life` and `links` must outlive the service.
  LiveEvents(StateLife& life, LiveEventsLinks& links, Services services);
  ~LiveEvents();
  LiveEvents(const LiveEvents&) = delete;
  LiveEvents& operator=(const LiveEvents&) = delete;

  // Told after every change a frame made (with the core's listeners when it changed the chats).
  AreaNotifier& changes() { return _changes; }

  // One live frame from `from` ("" is the home server): the origin's sync keeper judges it first,
  // then the routing table hands it to its handler. Never throws; a frame with a value of the wrong
  // kind is dropped by its handler, keeping what was changed before that point.
  void onEvent(const Json& frame, const std::string& from = "");
  // The message of every "message" frame, stale ones included; never edits.
  sigc::signal<void(const ChatMessage&)>& incomingMessages() { return _incomingMessages; }
  // The same stream under the name the forward flow's copy watch listens to.
  sigc::signal<void(const ChatMessage&)>& arrivals() { return _incomingMessages; }
  sigc::signal<void(const CopyFailed&)>& copyFailures() { return _copyFailures; }
  // Texts the screens show as a top notice.
  sigc::signal<void(const std::string&)>& noticeTexts() { return _noticeTexts; }
  // The desktop notifications of one loop turn, at most one per chat, handed on once at its end.
  sigc::signal<void(const std::vector<MessageNotice>&)>& noticesWanted() { return _noticesWanted; }
  const std::map<int64_t, int64_t>& lastNotified() const { return _lastNotified; }
  // A group's members have seen the chat up to a message: (chat id, message id).
  sigc::signal<void(int64_t, int64_t)>& groupSeenMarks() { return _groupSeenMarks; }

  // The main window has the focus: new messages then notify inside it, not on the desktop.
  bool windowActive() const { return _windowActive; }
  void setWindowActive(bool active) { _windowActive = active; }

  // A bot's "typing" frame: its indicator (the typing service's) and its work status and jobs (the
  // pins service's).
  void _botTyping(const Json& frame);
  // Marks the chat's voice messages with `id` listened; true when a mark changed. Tells nobody.
  bool markListened(int64_t chatId, int64_t id);

  // ---- Chat frames held for their origin's chat list ----
  // How many frames were held so far: a list read after this count was taken tells about them.
  uint64_t framesHeld() const { return _framesHeld; }
  bool holdsFramesOf(const std::string& origin) const { return _heldFrames.contains(origin); }
  void dropFramesOf(const std::string& origin) { _heldFrames.erase(origin); }
  // After a list of `origin` was taken: its held frames about chats now homed there are handled; the
  // others held before `heldBefore` was counted are dropped, later ones wait for the next list.
  void replayHeldFrames(const std::string& origin, uint64_t heldBefore);

  // These messages of the chat went: a notification still due for one of them goes. True when the
  // notification on screen told one of them.
  bool dropGoneNotices(int64_t chat, const std::set<int64_t>& ids);
  // Sign-out: the notification marks and held frames were the account's; a queued hand-over is
  // dropped. The window's focus stays.
  void forgetAll();

 private:
  struct FrameRoute;
  // A chat frame from an origin that the chat map does not take for the chat's home, with its sync
  // verdict and its number in arrival order.
  struct HeldFrame {
    uint64_t number = 0;
    Json frame;
    bool fresh = true;
  };

  static const std::vector<FrameRoute>& _frameRoutes();
  // The route of a frame type; null for a type no route takes.
  static const FrameRoute* _routeFor(std::string_view type);
  // Whether `from` may change what `frame` is about: account-wide frames only from the home server,
  // chat frames only from the origin that owns the chat.
  bool _frameOwned(const FrameRoute& route, const Json& frame, const std::string& from) const;
  // Hands the frame to its route's handler; what the handler throws ends there.
  void _runFrame(const FrameRoute& route, const std::string& type, const Json& frame, const std::string& from,
                 bool fresh);
  // A chat frame `from` an origin not (yet) the chat's home: kept until that origin's chat list was
  // read again, unless no list of it could ever make the chat its own.
  void _holdFrame(const Json& frame, const std::string& from, bool fresh);
  void _onMessageFrame(const Json& frame, bool edited, bool fresh, const std::string& from);
  void _onReactionFrame(const Json& frame, const std::string& from);
  void _onReadFrame(const Json& frame, bool fresh);
  void _onCopyFailed(const Json& frame);
  void _onHello(const Json& frame, const std::string& from);
  // The home greeting waits for the owed draft writes, so that its catch-up reads what they changed.
  async::Task<void> _helloAfterOwed(Json frame, uint64_t generation);
  void _onPersonFrame(const Json& frame);
  void _onVoiceListened(const Json& frame, const std::string& from);
  void _onGroupSeen(const Json& frame);
  void _onBotRead(const Json& frame);
  void _onTypingFrame(const Json& frame);
  // A fresh incoming message of a chat that may notify: queued for the end of the loop turn.
  void _notifyMessage(const ChatMessage& message);
  void _handOverNotices();
  // The chat's unread count; `fallback` when none is held.
  int64_t _unreadOf(int64_t chat, int64_t fallback) const;
  // The chats changed: their listeners, this area's and the whole state's are told.
  void _changedChats();

  StateLife& _life;
  LiveEventsLinks& _links;
  Services _services;
  AreaNotifier _changes;

  bool _windowActive = true;
  // Chat id to the id of the last message shown as a desktop notification.
  std::map<int64_t, int64_t> _lastNotified;
  // Chat id to the message its desktop notification on screen tells; it goes when that message is
  // deleted (and the notification with it).
  std::map<int64_t, int64_t> _notifiedMessage;
  // Notifications asked for in this loop turn, the newest per chat; handed on together at its end.
  std::map<int64_t, MessageNotice> _due;
  // Chats among `_due` whose body still holds the whole message text: its preview is cut at the
  // hand-over, so a burst of frames cuts one preview per chat, not one per frame.
  std::set<int64_t> _bodyUncut;
  // Held only by the service: a queued hand-over is skipped once the marks were forgotten or the
  // service went.
  std::shared_ptr<int> _noticeLife = std::make_shared<int>(0);
  // By origin, in arrival order: chat frames waiting for that origin's own chat list, which tells
  // whether the chat lives there now (a chat being moved). `_framesHeld` numbers them.
  std::map<std::string, std::vector<HeldFrame>> _heldFrames;
  uint64_t _framesHeld = 0;

  sigc::signal<void(const ChatMessage&)> _incomingMessages;
  sigc::signal<void(const CopyFailed&)> _copyFailures;
  sigc::signal<void(const std::string&)> _noticeTexts;
  sigc::signal<void(const std::vector<MessageNotice>&)> _noticesWanted;
  sigc::signal<void(int64_t, int64_t)> _groupSeenMarks;
};

}  // namespace plimo
