// The live event dispatch: every frame of a live socket, from the home server ("") or a further
// origin, passes the origin's sync keeper first and is then routed by one table of small handlers.
//
// Ownership: a further origin may only change the chats it homes. Account-wide frames (preferences,
// folders, blocks, drafts, groups and removed groups, calls, share-link alerts) are taken from the
// home server only; a chat frame only from the origin that owns the chat (differenceOwns, the rule
// the catch-up uses). A person's profile comes from the home server or from the origin that owns
// the chat with that person; files reported gone by a further origin are marked gone in the chats
// it owns only. What changes no state of the account comes from any origin: a bot's answer to a
// pressed button (from the server the press went to, the chat's home) and the hint that the
// account's share links changed (they are read again from the home server).
// Every frame moves the origin's sync position, so a frame refused here never comes again: an
// account-wide one from elsewhere is dropped, but a chat frame may be about a chat being moved to
// its origin, which the chat map learns only from that origin's list. Such a frame waits for that
// list and is handled once it shows the chat there.
//
// Failures: a handler stops at the first value of the wrong kind; what it changed before stays.
// Nothing a handler throws leaves onEvent, which runs inside the socket's loop callback.

#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "app/state/events/live_events.h"

#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/records/account.h"
#include "app/records/bot_info.h"
#include "app/records/chat_id.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/history/history_state.h"
#include "app/state/folders/folders_state.h"
#include "app/records/read_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/folders/folders_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/server_sync.h"
#include "app/state/typing/typing_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/store/store_recorder.h"

namespace plimo {
namespace {

// Who may send a frame: anyone, the home server only, the origin that owns the frame's chat, or
// either of the last two.
enum class FrameScope { any, home, chat, homeOrChat };

// Frames of one origin waiting for its list; past this the oldest go.
constexpr size_t kHeldFramesPerOrigin = 500;

std::optional<int64_t> intAt(const Json& frame, std::string_view key) { return kit::asInt(kit::memberOrNull(frame, key)); }

// The chat a chat frame is about: its "bot_id", else its message's, else the chat with its person.
std::optional<int64_t> frameChat(const Json& frame) {
  std::optional<int64_t> chat = intAt(frame, "bot_id");
  if (const Json* message = kit::member(frame, "message"); !chat && message && kit::isObject(*message)) {
    chat = intAt(*message, "bot_id");
  }
  if (const Json* person = kit::member(frame, "person"); !chat && person && kit::isObject(*person)) {
    chat = intAt(*person, "id");
  }
  return chat;
}

// The unread count a fresh frame carries; none for a stale frame or a null/absent one. A present
// value that is not an integer stops the handler.
std::optional<int64_t> freshUnread(const Json& frame, bool fresh) {
  if (!fresh) return std::nullopt;
  return kit::optInt(frame, "unread");
}

}  // namespace

struct LiveEvents::FrameRoute {
  std::string_view type;
  // The type begins with `type` rather than being equal to it.
  bool prefix = false;
  FrameScope scope = FrameScope::any;
  void (*handle)(LiveEvents& events, const Json& frame, const std::string& from, bool fresh) = nullptr;
};

const std::vector<LiveEvents::FrameRoute>& LiveEvents::_frameRoutes() {
  using S = LiveEvents;
  // Looked at in this order: "calls" must be tested before the "call_" prefix.
  static const std::vector<FrameRoute> routes{
      {"calls", false, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._services.calls.onCallsFrame(f); }},
      {"room_", true, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._services.calls.onRoomFrame(f); }},
      {"call_", true, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._services.calls.onCallFrame(f); }},
      {"share_alert", false, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._links.shareFrame(f); }},
      {"share_links_changed", false, FrameScope::any,
       [](S& s, const Json& f, const std::string&, bool) { s._links.shareFrame(f); }},
      {"files_gone", false, FrameScope::any,
       [](S& s, const Json& f, const std::string& from, bool) {
         std::vector<std::string> ids;
         if (const Json* list = kit::member(f, "file_ids"); list && list->is_array()) {
           for (const Json& id : *list) {
             if (id.is_string()) ids.push_back(id.get<std::string>());
           }
         }
         if (from.empty()) {
           s._links.markFilesGone(ids, nullptr);
         } else {
           s._links.markFilesGone(ids, [&s, &from](int64_t chat) { return s._links.owns(from, chat); });
         }
       }},
      {"copy_failed", false, FrameScope::chat, [](S& s, const Json& f, const std::string&, bool) { s._onCopyFailed(f); }},
      {"hello", false, FrameScope::any, [](S& s, const Json& f, const std::string& from, bool) { s._onHello(f, from); }},
      {"message", false, FrameScope::chat,
       [](S& s, const Json& f, const std::string& from, bool fresh) { s._onMessageFrame(f, false, fresh, from); }},
      {"message_edited", false, FrameScope::chat,
       [](S& s, const Json& f, const std::string& from, bool fresh) { s._onMessageFrame(f, true, fresh, from); }},
      {"pins", false, FrameScope::chat, [](S& s, const Json& f, const std::string&, bool) { s._services.pins.onPinsEvent(f); }},
      {"plan", false, FrameScope::chat, [](S& s, const Json& f, const std::string&, bool) { s._services.pins.onPlanEvent(f); }},
      {"person", false, FrameScope::homeOrChat, [](S& s, const Json& f, const std::string&, bool) { s._onPersonFrame(f); }},
      {"group", false, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._services.groups.onGroupFrame(f); }},
      {"group_removed", false, FrameScope::home,
       [](S& s, const Json& f, const std::string&, bool) {
         kit::reqInt(f, "bot_id");
         s._services.groups.onGroupRemoved(f);
       }},
      {"voice_listened", false, FrameScope::chat,
       [](S& s, const Json& f, const std::string& from, bool) { s._onVoiceListened(f, from); }},
      {"messages_deleted", false, FrameScope::chat,
       [](S& s, const Json& f, const std::string& from, bool fresh) {
         const int64_t chat = kit::reqInt(f, "bot_id");
         if (std::optional<int64_t> unread = freshUnread(f, fresh)) s._links.sawReads(chat, ReadState{0, 0, *unread});
         std::vector<int64_t> ids;
         for (const Json& id : kit::reqArray(f, "ids")) {
           if (!id.is_number_integer()) throw FormatError("ids: expected integer");
           const int64_t gone = id.get<int64_t>();
           // The echo of a deletion already applied here (this device's own, or a replay).
           if (s._services.history.isDeleted(chat, gone)) continue;
           // This device's request for it is out: it applies the deletion once, whichever way it ends.
           if (s._links.deletedMeanwhile(chat, gone)) continue;
           ids.push_back(gone);
         }
         s._links.applyDeleted(chat, ids, from);
       }},
      {"chat_reload", false, FrameScope::chat,
       [](S& s, const Json& f, const std::string& from, bool fresh) {
         std::optional<int64_t> chat = intAt(f, "bot_id");
         if (fresh && chat) s._life.tasks().add(s._links.reloadPersonChat(*chat, from));
       }},
      {"chat_cleared", false, FrameScope::chat,
       [](S& s, const Json& f, const std::string&, bool fresh) {
         const int64_t chat = kit::reqInt(f, "bot_id");
         const int64_t upTo = kit::reqInt(f, "upto");
         if (upTo <= s._links.clearedUpTo(chat)) return;
         s._links.sawChatCleared(chat, upTo, freshUnread(f, fresh));
       }},
      {"message_deleted", false, FrameScope::chat,
       [](S& s, const Json& f, const std::string& from, bool fresh) {
         const int64_t chat = kit::reqInt(f, "bot_id");
         const int64_t id = kit::reqInt(f, "id");
         const std::optional<int64_t> unread = freshUnread(f, fresh);
         // Applied once: a replay or the echo of a deletion already applied only brings its count.
         // The saved chat's echoes settle its deletion watch, so they always go through.
         if (!s._links.isSaved(chat) && s._services.history.isDeleted(chat, id)) {
           if (unread) s._links.sawReads(chat, ReadState{0, 0, *unread});
           return;
         }
         s._links.sawMessageDeleted(chat, id, from, unread);
       }},
      {"read", false, FrameScope::chat, [](S& s, const Json& f, const std::string&, bool fresh) { s._onReadFrame(f, fresh); }},
      {"group_seen", false, FrameScope::chat, [](S& s, const Json& f, const std::string&, bool) { s._onGroupSeen(f); }},
      {"bot_read", false, FrameScope::chat, [](S& s, const Json& f, const std::string&, bool) { s._onBotRead(f); }},
      {"typing", false, FrameScope::chat, [](S& s, const Json& f, const std::string&, bool) { s._onTypingFrame(f); }},
      {"reaction", false, FrameScope::chat,
       [](S& s, const Json& f, const std::string& from, bool fresh) {
         if (fresh) s._onReactionFrame(f, from);
       }},
      {"draft", false, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._links.draftFrame(f); }},
      {"prefs", false, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._links.prefsFrame(f); }},
      {"folders", false, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._services.folders.onFoldersFrame(f); }},
      // The account's own avatar only from the home server; another person's from anyone.
      {"avatar", false, FrameScope::any,
       [](S& s, const Json& f, const std::string& from, bool) {
         const int64_t id = kit::reqInt(f, "id");
         if (const Account* user = s._links.user(); !from.empty() && user && user->id == id) return;
         s._services.people.sawAvatar(id, kit::asString(kit::memberOrNull(f, "avatar")).value_or(""));
       }},
      {"blocks", false, FrameScope::home, [](S& s, const Json& f, const std::string&, bool) { s._services.people.onBlocksFrame(f); }},
      {"callback_answer", false, FrameScope::any,
       [](S& s, const Json& f, const std::string&, bool) {
         const std::string text = kit::asString(kit::memberOrNull(f, "text")).value_or("");
         if (!text.empty()) s._noticeTexts.emit(text);
       }},
  };
  return routes;
}

bool LiveEvents::_frameOwned(const FrameRoute& route, const Json& frame, const std::string& from) const {
  switch (route.scope) {
    case FrameScope::any:
      return true;
    case FrameScope::home:
      return from.empty();
    case FrameScope::chat:
    case FrameScope::homeOrChat: {
      if (route.scope == FrameScope::homeOrChat && from.empty()) return true;
      const std::optional<int64_t> chat = frameChat(frame);
      // Without a chat id the handler itself refuses the frame.
      return !chat || _links.owns(from, *chat);
    }
  }
  return false;
}

const LiveEvents::FrameRoute* LiveEvents::_routeFor(std::string_view type) {
  for (const FrameRoute& route : _frameRoutes()) {
    if (route.prefix ? type.starts_with(route.type) : type == route.type) return &route;
  }
  return nullptr;
}

void LiveEvents::onEvent(const Json& frame, const std::string& from) {
  if (_life.disposed()) return;
  // Always first, whatever the type: the keeper moves or gap-checks its position from every frame.
  const SyncVerdict verdict = _links.syncFor(from).event(frame);
  const std::optional<std::string> type = kit::asString(kit::memberOrNull(frame, "type"));
  if (!type) return;
  const FrameRoute* route = _routeFor(*type);
  if (!route) return;
  const bool fresh = verdict == SyncVerdict::fresh;
  if (_frameOwned(*route, frame, from)) {
    _runFrame(*route, *type, frame, from, fresh);
  } else if (route->scope == FrameScope::chat) {
    _holdFrame(frame, from, fresh);
  }
}

void LiveEvents::_runFrame(const FrameRoute& route, const std::string& type, const Json& frame, const std::string& from,
                         bool fresh) {
  try {
    route.handle(*this, frame, from, fresh);
  } catch (const std::exception& e) {
    logLine("events", type + " frame dropped (" + typeid(e).name() + ")");
  }
}

// ---- Chat frames of an origin not known as the chat's home ------------------------------------------

void LiveEvents::_holdFrame(const Json& frame, const std::string& from, bool fresh) {
  const std::optional<int64_t> chat = frameChat(frame);
  // Groups live on the home server, and an origin off the server list has no list to tell: no
  // answer could make the chat theirs.
  if (!chat || isGroupChat(*chat) || !(from.empty() || _links.knownServer(from))) return;
  std::vector<HeldFrame>& held = _heldFrames[from];
  if (held.size() >= kHeldFramesPerOrigin) {
    logLine("events", "too many frames wait for a chat list: the oldest is dropped");
    held.erase(held.begin());
  }
  held.push_back(HeldFrame{.number = ++_framesHeld, .frame = frame, .fresh = fresh});
  _links.refreshSoon(from);
}

void LiveEvents::replayHeldFrames(const std::string& origin, uint64_t heldBefore) {
  auto found = _heldFrames.find(origin);
  if (found == _heldFrames.end()) return;
  std::vector<HeldFrame> frames = std::move(found->second);
  _heldFrames.erase(found);
  for (HeldFrame& held : frames) {
    const std::string type = kit::asString(kit::memberOrNull(held.frame, "type")).value_or("");
    const FrameRoute* route = _routeFor(type);
    if (route && _frameOwned(*route, held.frame, origin)) {
      _runFrame(*route, type, held.frame, origin, held.fresh);
    } else if (held.number > heldBefore) {
      // It came while the list was being read, which may predate the move: the next list tells.
      _heldFrames[origin].push_back(std::move(held));
    } else {
      logLine("events", type + " frame dropped: its chat does not live on the server that sent it");
    }
  }
}

// ---- Account-wide frames ---------------------------------------------------------------------------

void LiveEvents::_onHello(const Json& frame, const std::string& from) {
  if (!_links.user()) return;
  // A new connection carries no echo of what was pushed before it.
  if (from.empty()) _services.people.newConnection();
  _services.history._retryOlder();
  if (!from.empty() || !_links.draftsOwed()) {
    _links.syncFor(from).hello(frame);
    return;
  }
  _life.tasks().add(_helloAfterOwed(frame, _life.generation()));
}

async::Task<void> LiveEvents::_helloAfterOwed(Json frame, uint64_t generation) {
  // The owed writes never fail: whichever way they end, the catch-up follows.
  co_await _links.sendOwedDrafts();
  if (_life.current(generation)) _links.syncFor("").hello(frame);
}

void LiveEvents::_onPersonFrame(const Json& frame) {
  const Json* person = kit::member(frame, "person");
  if (!person || !kit::isObject(*person)) return;
  const std::optional<int64_t> id = intAt(*person, "id");
  const Account* user = _links.user();
  if (!id || (user && user->id == *id)) return;
  // A person without a chat here gets no row from a profile change.
  if (!_links.hasChat(*id)) return;
  _services.people.personSeen(BotInfo::fromPerson(*person), true);
}

// ---- Chat frames -----------------------------------------------------------------------------------

void LiveEvents::_onCopyFailed(const Json& frame) {
  const std::optional<int64_t> chat = intAt(frame, "bot_id");
  const std::optional<int64_t> source = intAt(frame, "source_id");
  if (!chat || !source) return;
  const std::string code = kit::optString(frame, "code").value_or("");
  _copyFailures.emit(CopyFailed{.chatId = *chat, .sourceId = *source, .sourceChat = intAt(frame, "source_chat"), .code = code});
}

void LiveEvents::_onVoiceListened(const Json& frame, const std::string& from) {
  const std::optional<int64_t> chat = intAt(frame, "bot_id");
  const std::optional<int64_t> id = intAt(frame, "id");
  if (!chat || !id) return;
  _links.recorder().voiceListened(*chat, from, *id);
  if (markListened(*chat, *id)) _changedChats();
}

bool LiveEvents::markListened(int64_t chatId, int64_t id) {
  bool changed = false;
  const auto mark = [&](ChatMessage& message) {
    if (message.id != id || !message.file || !message.file->isVoice() || !message.file->voice) return;
    if (!message.file->voice->listened) changed = true;
    message.file->voice->listened = true;
  };
  if (std::vector<ChatMessage>* window = _links.window(chatId)) {
    for (ChatMessage& message : *window) mark(message);
  }
  if (HistoryState::KeptOut* kept = _services.history.keptOutOf(chatId)) {
    if (auto entry = kept->find(id); entry != kept->end()) mark(entry->second.second);
  }
  if (changed) _links.scheduleCacheWrite();
  return changed;
}

void LiveEvents::_onReadFrame(const Json& frame, bool fresh) {
  const int64_t chat = kit::reqInt(frame, "bot_id");
  _links.chatEdited(chat);
  const int64_t current = _unreadOf(chat, 0);
  const std::optional<int64_t> readId = intAt(frame, "read_id");
  const std::optional<int64_t> unread = intAt(frame, "unread");
  if (!readId || !unread) {
    _links.sawReads(chat, ReadState{0, intAt(frame, "bot_read_id").value_or(0), current});
  } else {
    ReadState reads = ReadState::fromJson(frame);
    // A stale frame moves the marks but knows nothing newer about the count.
    if (!fresh) reads.unread = current;
    const bool hadUnread = !_links.unreadCounts().contains(chat) || current > 0;
    _links.sawReads(chat, reads);
    // Cleared once: the echo of a mark already taken here finds nothing left to take away.
    if (hadUnread && reads.unread == 0) _services.history.clearNotifications({chat});
  }
  _changedChats();
}

void LiveEvents::_onGroupSeen(const Json& frame) {
  const std::optional<int64_t> chat = intAt(frame, "bot_id");
  const Account* user = _links.user();
  if (!chat || !isGroupChat(*chat) || !user || !user->features.groupFiles || !_links.readReceiptsOn()) {
    return;
  }
  const std::optional<int64_t> upTo = intAt(frame, "up_to");
  const std::optional<int64_t> botRead = intAt(frame, "bot_read_id");
  if (!upTo || !botRead) return;
  _links.chatEdited(*chat);
  _links.sawReads(*chat, ReadState{0, *botRead, _unreadOf(*chat, 0)});
  _groupSeenMarks.emit(*chat, *upTo);
  _changedChats();
}

void LiveEvents::_onBotRead(const Json& frame) {
  const int64_t chat = kit::reqInt(frame, "bot_id");
  _links.chatEdited(chat);
  _links.sawReads(chat, ReadState{0, intAt(frame, "read_id").value_or(0), _unreadOf(chat, 0)});
  _changedChats();
}

void LiveEvents::_onTypingFrame(const Json& frame) {
  const int64_t chat = kit::reqInt(frame, "bot_id");
  if (kit::asString(kit::memberOrNull(frame, "kind")) == "person") {
    _services.typing.personTyping(chat, kit::asString(kit::memberOrNull(frame, "action")).value_or("typing"));
  } else {
    _botTyping(frame);
  }
}

void LiveEvents::_botTyping(const Json& frame) {
  const std::optional<int64_t> chat = kit::asInt(kit::memberOrNull(frame, "bot_id"));
  if (!chat) return;
  const std::string action = kit::asString(kit::memberOrNull(frame, "action")).value_or("typing");
  _services.typing.botTyping(*chat, action);
  _services.pins.takeWork(*chat, frame);
  if (action != "cancel") _services.voiceChat.typing(*chat, kit::asString(kit::memberOrNull(frame, "status")).value_or(""));
  _life.changed(_services.typing.changes());
}

// ---- The service ---------------------------------------------------------------------------------------

LiveEvents::LiveEvents(StateLife& life, LiveEventsLinks& links, Services services)
    : _life(life), _links(links), _services(services) {}

LiveEvents::~LiveEvents() = default;

int64_t LiveEvents::_unreadOf(int64_t chat, int64_t fallback) const {
  const std::map<int64_t, int64_t>& counts = _links.unreadCounts();
  auto found = counts.find(chat);
  return found == counts.end() ? fallback : found->second;
}

void LiveEvents::_changedChats() {
  _life.owe(_links.coreChanges());
  _life.changed(_changes);
}

bool LiveEvents::dropGoneNotices(int64_t chat, const std::set<int64_t>& ids) {
  if (auto due = _due.find(chat); due != _due.end() && ids.contains(due->second.messageId)) {
    _due.erase(due);
    _bodyUncut.erase(chat);
  }
  auto shown = _notifiedMessage.find(chat);
  if (shown == _notifiedMessage.end() || !ids.contains(shown->second)) return false;
  _notifiedMessage.erase(shown);
  return true;
}

void LiveEvents::forgetAll() {
  _lastNotified.clear();
  _notifiedMessage.clear();
  _due.clear();
  _bodyUncut.clear();
  // A hand-over already queued finds its life gone.
  _noticeLife = std::make_shared<int>(0);
  _heldFrames.clear();
  _framesHeld = 0;
  _life.owe(_changes);
}

}  // namespace plimo
