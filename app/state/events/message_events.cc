// The "message", "message_edited" and "reaction" frames, and the desktop notifications they ask for.
//
// Replays: after a gap, a reconnect or a new epoch the same message may come again as a fresh frame.
// The unread count a frame carries is the server's count, taken as it is, so a replay never counts
// a message twice; a message already known here, or not newer than the last one notified for its
// chat, never notifies again.
//
// Notifications: every notification asked for in one loop turn waits for the turn's end and goes
// out with the others in one hand-over, the newest one per chat, so a burst of frames costs one
// desktop update rather than one per frame. Their texts are plain text.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/async/microtask.h"
#include "app/calls/call_texts.h"
#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/records/home_tab.h"
#include "app/records/plain_text.h"
#include "app/state/account/account_prefs.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/records/read_state.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/typing/typing_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/store/store_recorder.h"

namespace plimo {

void LiveEvents::_onMessageFrame(const Json& frame, bool edited, bool fresh, const std::string& from) {
  const ChatMessage message = ChatMessage::fromJson(kit::reqObject(frame, "message"));
  const int64_t chat = message.botId;
  if (message.isPerson) _services.api.session().people.insert(chat);
  if (!edited) _incomingMessages.emit(message);
  const bool incoming = message.fromBot;
  if (incoming) {
    // The other side's message ends its typing indicator.
    _services.typing.messageArrived(chat);
  }

  bool known = false;
  if (const std::vector<ChatMessage>* window = _links.window(chat)) {
    for (const ChatMessage& held : *window) known = known || (held.id == message.id && !held.pending);
  }
  if (const HistoryState::KeptOut* kept = _services.history.keptOutOf(chat)) {
    known = known || kept->contains(message.id);
  }
  // A fresh own message not known yet is the echo of a send: the staged copy it confirms goes. A
  // stale one is an old message seen again, never the echo of what is still waiting to be sent.
  if (fresh && !edited && !incoming && !known) {
    _services.outbox.acknowledgePendingText(message);
    _services.voiceOutbox.voiceEchoed(message);
  }

  if (!incoming) {
    _links.sawReads(chat, ReadState{message.id, 0, _unreadOf(chat, 0)});
    if (!edited && _services.api.isPerson(chat)) _services.people.peerAnswered(chat);
  }
  if (!edited) {
    if (std::optional<int64_t> botRead = kit::asInt(kit::memberOrNull(frame, "bot_read_id")); botRead && *botRead > 0) {
      _links.sawReads(chat, ReadState{0, *botRead, _unreadOf(chat, 0)});
    }
  }
  if (fresh) {
    if (std::optional<int64_t> unread = kit::optInt(frame, "unread")) {
      const int64_t before = _unreadOf(chat, 1);
      _links.sawReads(chat, ReadState{incoming ? 0 : message.id, 0, *unread});
      // Read on another device: its notifications go here too.
      if (!incoming && before > 0 && _unreadOf(chat, -1) == 0) _services.history.clearNotifications({chat});
    }
  }
  if (fresh && !edited && incoming && !known) {
    _notifyMessage(message);
    _services.alerts.maybeBanner(message);
    _services.alerts.maybeAskNotify();
  }
  _links.upsert(message, edited, from);
  _services.voiceChat.heard(message, edited);
  _changedChats();
}

void LiveEvents::_onReactionFrame(const Json& frame, const std::string& from) {
  const int64_t chat = kit::reqInt(frame, "bot_id");
  const std::optional<int64_t> id = kit::asInt(kit::memberOrNull(frame, "id"));
  if (!id) return;
  const std::string reaction = kit::asString(kit::memberOrNull(frame, "reaction")).value_or("");
  _links.recorder().reaction(chat, from, *id, reaction);
  if (HistoryState::KeptOut* kept = _services.history.keptOutOf(chat)) {
    // Held-back messages change silently.
    if (auto entry = kept->find(*id); entry != kept->end()) entry->second.second.reaction = reaction;
  }
  std::vector<ChatMessage>* window = _links.window(chat);
  if (!window) return;
  for (ChatMessage& message : *window) {
    if (message.id != *id) continue;
    message.reaction = reaction;
    _links.scheduleCacheWrite();
    _changedChats();
    return;
  }
}

// ---- Desktop notifications ---------------------------------------------------------------------------

void LiveEvents::_notifyMessage(const ChatMessage& message) {
  const int64_t chat = message.botId;
  const UserSettings& settings = _links.serverSettings();
  if (_windowActive || !settings.notifications || _links.isMuted(chat) || _links.peopleQuiet(chat)) return;
  // Idempotent by message id: a replayed message never notifies twice.
  if (auto last = _lastNotified.find(chat); last != _lastNotified.end() && last->second >= message.id) {
    return;
  }
  MessageNotice notice{.chatId = chat, .messageId = message.id, .key = "chat:" + std::to_string(chat),
                       .silent = !settings.sound, .avatarId = chat};
  if (!settings.previews) {
    notice.body = std::string(tr("Tin nhắn mới"));
  } else if (!message.text.empty()) {
    notice.body = message.text;
  } else if (message.call) {
    // A call's line carries no text and no file: it is told as the chat shows it.
    notice.body = calls::callOutcomeText(message.call->incoming, message.call->outcome, message.call->duration);
  } else {
    notice.body = std::string(tr("Đã gửi một tệp"));
  }
  const BotInfo* profile = _links.profile(chat);
  notice.title = profile ? profile->name() : "PLIMO Chat";
  if (profile) notice.tab = chatTab(*profile);
  const bool senderShown = profile && profile->isGroup && settings.previews && message.from;
  if (senderShown) {
    notice.avatarId = message.from->id;
    notice.avatarKey = message.from->avatar;
  }
  if (notice.avatarKey.empty() && profile) notice.avatarKey = profile->avatar;
  _lastNotified[chat] = message.id;
  _notifiedMessage[chat] = message.id;
  const bool first = _due.empty();
  if (settings.previews && !message.text.empty()) {
    _bodyUncut.insert(chat);
  } else {
    _bodyUncut.erase(chat);
  }
  _due[chat] = std::move(notice);
  if (!first) return;
  std::weak_ptr<int> life = _noticeLife;
  async::queueMicrotask([this, life] {
    if (!life.expired()) _handOverNotices();
  });
}

void LiveEvents::_handOverNotices() {
  if (_due.empty() || _life.disposed()) return;
  std::vector<MessageNotice> batch;
  batch.reserve(_due.size());
  for (auto& [chat, notice] : _due) {
    if (_bodyUncut.contains(chat)) notice.body = previewText(notice.body);
    batch.push_back(std::move(notice));
  }
  _due.clear();
  _bodyUncut.clear();
  _noticesWanted.emit(batch);
}

}  // namespace plimo
