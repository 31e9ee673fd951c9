// Deleting messages: the check of a selection, the request to the chat's home server with every way it
// can end as an outcome, and the one local step that both the answers and the "message_deleted"
// frames end in. The in-flight sets keep a frame and the answer for the same message from applying it
// twice; a frame that came while a request failed is still applied.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/kit/json_read.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/records/delete_reply.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/records/chat_summary.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/origins/origins_state.h"
#include "app/state/events/live_events.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/state/voice/voice_state.h"
#include "app/store/store_recorder.h"

namespace plimo {
namespace {

// The server's own wait, in whole seconds: the body's "retry_after" when it is a number, else the
// Retry-After header when it is a whole number, else 0.
int64_t retryAfterSeconds(const ApiException& failure) {
  // A number in the body wins over the header, even when it is 0. Fractions are cut, so 2.9 gives
  // 2, and -5 is clamped to 0.
  const Json* given = kit::member(failure.body, "retry_after");
  if (given != nullptr && given->is_number()) {
    const double seconds = given->get<double>();
    // Clamped before the cast: a silly value must not overflow it.
    return static_cast<int64_t>(std::trunc(std::clamp(seconds, 0.0, 1e12)));
  }
  if (!failure.retryAfter) return 0;
  const std::string text(kit::trimAscii(*failure.retryAfter));
  int64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole trimmed text must be digits that fit: "30" gives 30, while "1.5", an HTTP date, an
  // empty text or a number too large for 64 bits gives 0.
  if (error != std::errc() || end != text.data() + text.size() || seconds < 0) return 0;
  return seconds;
}

std::string connectionLost() { return std::string(tr("Không kết nối được máy chủ.")); }

}  // namespace

DeletesState::DeletesState(StateLife& life, ChatRouting& routing, async::Clock& clock, Services services,
                           DeletesLinks& links)
    : _life(life), _routing(routing), _clock(clock), _services(services), _links(links) {}

DeletesState::~DeletesState() = default;

// For changes to the chats themselves, where the core is told before this area's own listeners. A
// change that leaves the chats as they were, as in _clearAccepted, raises only the second signal.
void DeletesState::_changed() {
  _links.coreChanged();
  _life.changed(_changes);
}

void DeletesState::forgetAll() {
  _deleting.clear();
  _deletedMeanwhile.clear();
  _savedDeleteAsked.clear();
  _savedDeleteUnconfirmed.clear();
  _savedDeleteConfirmed.clear();
  // A watch left running from the previous account would clear the next account's unconfirmed ids
  // when it fired.
  _savedDeleteTimer.reset();
  _deletions.reset();
  _clearedUpTo.clear();
  _clearPending.clear();
  _clearPendingUpTo.clear();
  _savedUpTo.reset();
  _life.owe(_changes);
}

// Only the timer goes, because its callback holds this object. The sets stay as they are, unlike
// in forgetAll.
void DeletesState::stop() { _savedDeleteTimer.reset(); }

// True only for a message that has an outbox entry which can no longer be discarded. A message
// without an entry is not held back here.
bool DeletesState::_voiceBeyondRecall(const ChatMessage& message) const {
  const VoiceOutbox& voice = _services.voiceOutbox;
  return voice.outboxFor(message) != nullptr && !voice.canDiscardVoice(message);
}

// ---- Outcomes ------------------------------------------------------------------------------------------

std::optional<ApiException> DeletesState::_apiFailure(const std::exception_ptr& error) {
  // Rethrowing is the way to look inside an exception_ptr. The pointer must not be null, so
  // callers come here only when a request has thrown. Any other exception type gives nullopt,
  // which _failureOutcome reads as a lost connection.
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& failure) {
    return failure;
  } catch (...) {
    return std::nullopt;
  }
}

// The order matters: without a server answer there is no status to look at, and a 429 carries a
// wait instead of a text. Everything else shows the server's own error text. deleteMessages picks
// out its 403 "not_allowed" before coming here.
DeleteOutcome DeletesState::_failureOutcome(const std::optional<ApiException>& failure) {
  if (!failure) return DeleteFailed{connectionLost()};
  if (failure->status == 429) return DeleteRateLimited{retryAfterSeconds(*failure)};
  return DeleteFailed{failure->error};
}

bool DeletesState::_homeLive(int64_t chat) const {
  const std::string home = _links.homeOf(chat);
  return _services.health.socketUp(home, _links.hasSocket(home));
}

// ---- May this be deleted -----------------------------------------------------------------------------

bool DeletesState::canDeleteMessage(int64_t chat, const ChatMessage& message) const {
  // A message counts only under the chat it names itself, so one taken from another chat's window
  // is refused.
  if (message.botId != chat) return false;
  if (_voiceBeyondRecall(message)) return false;
  if (!isGroupChat(chat) || message.pending) return true;
  const std::optional<int64_t> me = _links.account();
  // A message marked fromBot is never one's own, whatever its sender says, and without a signed-in
  // account nothing is.
  const bool own = !message.fromBot && message.from && me && message.from->id == *me;
  if (own) return true;
  // Somebody else's message in a group needs a known profile that manages the group; while no
  // profile is held the answer is no.
  const BotInfo* group = _links.profileOf(chat);
  return group != nullptr && group->managesGroup();
}

// Voice messages get a pass of their own first. canDeleteMessage refuses them too, but in a single
// pass a forbidden message earlier in the selection would hide the more useful "wait until it is
// sent" text.
std::optional<std::string> DeletesState::deleteBlockedReason(int64_t chat, const std::vector<ChatMessage>& messages) const {
  for (const ChatMessage& message : messages) {
    if (_voiceBeyondRecall(message)) return std::string(tr("Tin thoại đang gửi, chờ gửi xong rồi xoá."));
  }
  for (const ChatMessage& message : messages) {
    if (!canDeleteMessage(chat, message)) return std::string(tr("Có tin anh/chị không được xoá."));
  }
  return std::nullopt;
}

// ---- Deleting ------------------------------------------------------------------------------------------

async::Task<DeleteOutcome> DeletesState::deleteMessages(int64_t chat, std::vector<ChatMessage> messages, bool forBoth) {
  if (!_homeLive(chat)) co_return DeleteOffline{};
  if (deleteBlockedReason(chat, messages)) co_return DeleteNotAllowed{};
  // Staged messages never reached the server: they only leave this device, and their sends stop
  // first, so no waiting retry delivers one and no kept text comes back after a restart.
  _discardStagedOf(messages);
  std::vector<int64_t> pending;
  std::vector<int64_t> sent;
  bool othersMessage = false;
  for (const ChatMessage& message : messages) {
    (message.pending ? pending : sent).push_back(message.id);
    // Remembered for the fallback below: one sent message with fromBot set is enough to rule out
    // deleting one at a time.
    othersMessage = othersMessage || (!message.pending && message.fromBot);
  }
  // Only staged messages were selected, so no request is made and the local step ends the work.
  if (sent.empty()) {
    _applyDeleted(chat, pending);
    co_return DeleteDone{static_cast<int64_t>(pending.size())};
  }

  const bool saved = _links.isSaved(chat);
  // The session is noted before the first wait. After each one a sign-out or another account may
  // have taken over, and then neither the sets nor the windows may be touched on behalf of this
  // request.
  const uint64_t g = _life.generation();
  const int64_t account = _links.account().value_or(0);
  auto sameSession = [this, g, account] {
    return _life.current(g) && _links.account() == std::optional<int64_t>(account);
  };
  // The ids are entered before the request leaves, since a frame can overtake the answer. For the
  // saved chat, _sawMessageDeleted looks in the first two sets; for other chats, _leftToRequest
  // looks in _deleting.
  for (int64_t id : sent) {
    if (saved) {
      _savedDeleteUnconfirmed.insert(id);
      _savedDeleteAsked.insert(id);
    } else {
      _deleting.insert({chat, id});
    }
  }

  std::optional<DeleteReply> reply;
  std::exception_ptr error;
  bool unsupported = false;
  try {
    // The ids are copied into the call, not moved, because every path after the answer goes
    // through them again.
    std::function<async::Task<DeleteReply>(Api&)> batch = [chat, sent, forBoth](Api& api) {
      return MessagesApi::deleteMessages(api, chat, sent, forBoth);
    };
    auto [answer, servedBy] = co_await _routing.routedValue(chat, std::move(batch));
    reply = std::move(answer);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    std::optional<ApiException> failure = _apiFailure(error);
    // A 404 without an error code is taken as a missing endpoint. A 404 that carries a code is the
    // server's answer about this request and stays a failure.
    if (failure && failure->status == 404 && failure->code.empty()) {
      error = nullptr;
      if (!isGroupChat(chat) && !othersMessage) {
        // A server without the batch endpoint still takes them one at a time, in selection order.
        try {
          for (int64_t id : sent) {
            // Leaving the loop early still fills the reply below, but the session check that
            // follows then ends in DeleteFailed and applies nothing.
            if (!sameSession()) break;
            co_await _routing.routed(chat, [chat, id, forBoth](Api& api) {
              return MessagesApi::recall(api, chat, id, forBoth);
            });
          }
          reply = DeleteReply{.deleted = sent};
        } catch (...) {
          // The reply stays empty even if some ids went through. With 5, 6 and 7 and a failure at
          // 6, message 5 is removed below only if its frame has already come; otherwise its later
          // frame removes it.
          error = std::current_exception();
        }
      } else {
        unsupported = true;
      }
    }
  }

  DeleteOutcome outcome = DeleteDone{};
  if (unsupported) {
    if (sameSession()) {
      // No deletion was carried out, so a later frame for one of these ids is real news and must
      // not be swallowed as an echo. The staged messages were discarded already and leave the
      // window all the same.
      for (int64_t id : sent) _savedDeleteUnconfirmed.erase(id);
      _applyDeleted(chat, pending);
    }
    outcome = DeleteUnsupported{};
  } else if (reply) {
    if (sameSession()) {
      // The answer settles every id, so the confirmations are not needed. The unconfirmed entries
      // stay on purpose: a frame arriving after the answer is then taken as its echo, until the
      // watch ends.
      for (int64_t id : sent) _savedDeleteConfirmed.erase(id);
      // Ids the reply lists as gone leave this device just like those it deleted, and all are
      // counted: 2 deleted, 1 gone and 1 staged give DeleteDone with 4.
      std::vector<int64_t> gone = reply->deleted;
      gone.insert(gone.end(), reply->gone.begin(), reply->gone.end());
      gone.insert(gone.end(), pending.begin(), pending.end());
      _applyDeleted(chat, gone);
      outcome = DeleteDone{static_cast<int64_t>(gone.size())};
    } else {
      outcome = DeleteFailed{connectionLost()};
    }
  } else {
    if (sameSession()) {
      // What the server confirmed by frames while the request was out is gone all the same.
      std::vector<int64_t> confirmed;
      for (int64_t id : sent) {
        const bool echoed =
            saved ? _savedDeleteConfirmed.contains(id) : _deletedMeanwhile.contains({chat, id});
        if (echoed) confirmed.push_back(id);
        if (saved) {
          _savedDeleteConfirmed.erase(id);
          // The request failed, so a frame that comes from now on has to be applied and not taken
          // for an echo.
          _savedDeleteUnconfirmed.erase(id);
        }
      }
      confirmed.insert(confirmed.end(), pending.begin(), pending.end());
      if (!confirmed.empty()) _applyDeleted(chat, confirmed);
    }
    std::optional<ApiException> failure = _apiFailure(error);
    if (failure && failure->status == 403 && failure->code == "not_allowed") {
      outcome = DeleteNotAllowed{};
    } else {
      outcome = _failureOutcome(failure);
    }
  }

  // The sets are of this session: a sign-out replaced them already.
  if (sameSession()) {
    // From here a frame for these ids goes straight to _applyDeleted, except for saved ids still
    // waiting for their echo.
    for (int64_t id : sent) {
      if (saved) {
        _savedDeleteAsked.erase(id);
        _savedDeleteConfirmed.erase(id);
      } else {
        _deleting.erase({chat, id});
        _deletedMeanwhile.erase({chat, id});
      }
    }
    // After a failure nothing may be left to wait for, and then the watch stops early.
    if (saved) _settleSavedWatch();
  }
  co_return outcome;
}

void DeletesState::_discardStagedOf(const std::vector<ChatMessage>& messages) {
  // The screens see the discards and the deletion as one change.
  const bool held = _links.notifyHeld();
  // The earlier state is put back at the end, on a throw as well, so a caller that already holds
  // the notices keeps its hold.
  _links.holdNotify(true);
  try {
    for (const ChatMessage& message : messages) {
      if (!message.pending) continue;
      // A voice message with an outbox entry is stopped on the voice side; any other staged
      // message belongs to the ordinary outbox.
      if (_services.voiceOutbox.outboxFor(message)) {
        _services.voiceOutbox.discardVoice(message, Millis(0));
      } else {
        _services.outbox.discardSend(message);
      }
    }
  } catch (...) {
    _links.holdNotify(held);
    throw;
  }
  _links.holdNotify(held);
}

// ---- Applying deletions --------------------------------------------------------------------------------

void DeletesState::_markRepliesDeleted(int64_t chat, const std::function<bool(int64_t)>& gone) {
  // Only the loaded window is changed. The quote keeps its message id but becomes a deleted
  // reference, so the quoted content does not outlive its message.
  std::map<int64_t, std::vector<ChatMessage>>& windows = _links.windows();
  auto window = windows.find(chat);
  if (window == windows.end()) return;
  for (ChatMessage& message : window->second) {
    if (message.reply && gone(message.reply->id)) message.reply = ReplyRef::deletedRef(message.reply->id);
  }
}

// The shared end of answers and frames. src is the origin a frame came from; it is left out for a
// request's own answer, and _storeDelete then looks up the home. With no ids nobody is notified.
void DeletesState::_applyDeleted(int64_t chat, const std::vector<int64_t>& ids, std::optional<std::string> src) {
  if (ids.empty()) return;
  // A deleted message stays readable nowhere, its desktop notification included.
  _dropGoneNotes(chat, std::set<int64_t>(ids.begin(), ids.end()));
  if (_links.isSaved(chat)) {
    _applySavedDeleted(ids);
  } else {
    for (int64_t id : ids) _deleteMessage(chat, id, src);
  }
  _dropInUse(chat, std::set<int64_t>(ids.begin(), ids.end()));
  _told(DeletedMessages{.chat = chat, .ids = std::set<int64_t>(ids.begin(), ids.end())});
}

void DeletesState::_told(DeletedMessages deleted) {
  _deletions = std::move(deleted);
  // Listeners get a copy, because a handler that leads to another deletion or to forgetAll would
  // overwrite or reset _deletions while it is still being read.
  const DeletedMessages told = *_deletions;
  _deletionsSeen.emit(told);
  _links.scheduleCacheWrite();
  _changed();
}

void DeletesState::_dropInUse(int64_t chatId, const std::set<int64_t>& messageIds) {
  if (messageIds.empty()) return;
  _services.playback.dropInUse(chatId, messageIds);
  // A transcript still being made for a message that went will never arrive.
  std::map<int64_t, std::vector<ChatMessage>>& windows = _links.windows();
  auto window = windows.find(chatId);
  if (window == windows.end()) return;
  for (ChatMessage& message : window->second) {
    // In a chat being viewed, the deleted row is still in the window while it shrinks away, so it
    // can be found here. Only a "pending" transcript is switched off; a finished one is left
    // alone.
    if (!messageIds.contains(message.id) || !message.file || !message.file->voice) continue;
    if (message.file->voice->transcript.status == "pending") message.file->voice->transcript = Transcript::off();
  }
}

void DeletesState::_dropGoneNotes(int64_t chat, const std::set<int64_t>& ids) {
  if (_links.dropGoneNotices(chat, ids)) _services.history.forgetChatNotification(chat);
}

void DeletesState::_applySavedDeleted(const std::vector<int64_t>& ids) {
  // The saved chat's id is the account's own id, so an account must be signed in when this runs.
  const int64_t chat = *_links.account();
  std::vector<ChatMessage>* window = nullptr;
  std::map<int64_t, std::vector<ChatMessage>>& windows = _links.windows();
  if (auto found = windows.find(chat); found != windows.end()) window = &found->second;
  HistoryState::KeptOut* kept = _services.history.keptOutOf(chat);
  const std::set<int64_t> gone(ids.begin(), ids.end());
  int64_t counted = 0;
  int64_t bytes = 0;
  for (int64_t id : ids) {
    _services.history.markDeleted(chat, id);
    _storeDelete(chat, id, std::nullopt);
    std::optional<ChatMessage> taken;
    if (window) {
      auto at = std::find_if(window->begin(), window->end(), [id](const ChatMessage& m) { return m.id == id; });
      if (at != window->end()) {
        taken = *at;
        window->erase(at);
      }
    }
    if (kept) {
      auto held = kept->find(id);
      if (held != kept->end()) {
        // A message may sit both in the window and among the kept ones. It is removed from both
        // but taken once, so the totals drop by one message.
        if (!taken) taken = held->second.second;
        kept->erase(held);
      }
    }
    // Staged messages are not part of the totals. An id found in neither place takes nothing off
    // either, as its size is unknown here.
    if (taken && !taken->pending) {
      ++counted;
      bytes += taken->file ? taken->file->size : 0;
    }
  }
  _markRepliesDeleted(chat, [&gone](int64_t id) { return gone.contains(id); });
  _services.people.savedChanged();
  if (_links.savedInfo()) {
    SavedInfo info = *_links.savedInfo();
    // The newest message is replaced only if it went. The candidates are read after the removals
    // above, so a deleted message cannot come back as the newest.
    if (info.lastMessage && gone.contains(info.lastMessage->id)) {
      info.lastMessage.reset();
      if (window && !window->empty()) info.lastMessage = window->back();
      // A staged message at the end of the window stays the newest, whatever is kept aside.
      // Otherwise the higher id wins: 40 in the window against 55 kept gives 55.
      const bool lastPending = info.lastMessage && info.lastMessage->pending;
      if (!lastPending && kept && !kept->empty()) {
        const ChatMessage& newestKept = kept->rbegin()->second.second;
        if (!info.lastMessage || newestKept.id > info.lastMessage->id) info.lastMessage = newestKept;
      }
    }
    // The totals may be behind the loaded messages, so they stop at 0: a count of 2 with 3
    // messages taken gives 0, not -1.
    info.count = std::max<int64_t>(0, info.count - counted);
    info.bytes = std::max<int64_t>(0, info.bytes - bytes);
    _links.setSavedInfo(std::move(info));
  }
  _services.people.loadSavedSoon();
  // One watch serves all waiting ids. A further deletion while it runs does not extend it.
  if (!_savedDeleteUnconfirmed.empty() && !_savedDeleteTimer) _watchSavedDeletions();
}

// If no origin was given and the recorder knows no home for the chat, nothing is recorded.
void DeletesState::_storeDelete(int64_t chat, int64_t messageId, const std::optional<std::string>& src) {
  std::optional<std::string> home = src;
  StoreRecorder& recorder = _links.recorder();
  if (!home) home = _links.isSaved(chat) ? std::optional<std::string>("") : recorder.storeHome(chat);
  if (home) recorder.deleteMessage(chat, *home, messageId);
}

void DeletesState::_deleteMessage(int64_t chat, int64_t id, const std::optional<std::string>& src) {
  // The mark comes first: a viewed row stays in the window while it vanishes, and the search for a
  // new last message below relies on the mark to skip it.
  _services.history.markDeleted(chat, id);
  _storeDelete(chat, id, src);
  _markRepliesDeleted(chat, [id](int64_t target) { return target == id; });
  if (HistoryState::KeptOut* kept = _services.history.keptOutOf(chat)) kept->erase(id);
  std::map<int64_t, std::vector<ChatMessage>>& windows = _links.windows();
  auto window = windows.find(chat);
  if (window != windows.end()) {
    auto at =
        std::find_if(window->second.begin(), window->second.end(), [id](const ChatMessage& m) { return m.id == id; });
    if (at != window->second.end()) {
      // On screen the row shrinks away first; the vanish step takes it out of the window.
      if (_services.history.isViewing(chat)) {
        _services.history.startVanishing(chat, id);
      } else {
        window->second.erase(at);
      }
    }
  }
  for (ChatSummary& row : _links.rows()) {
    if (row.info.id != chat || !row.lastMessage || row.lastMessage->id != id) continue;
    row.lastMessage.reset();
    if (window != windows.end()) {
      // Searched from the newest back, passing over rows still shrinking away. With 7, 8 and 9
      // loaded, 8 already marked and 9 deleted now, the row shows 7. If nothing is left or no
      // window is loaded, it shows no last message.
      for (auto it = window->second.rbegin(); it != window->second.rend(); ++it) {
        if (!_services.history.isDeleted(chat, it->id)) {
          row.lastMessage = *it;
          break;
        }
      }
    }
  }
  _links.chatEdited(chat);
  _links.scheduleCacheWrite();
}

// ---- Frames and the saved-chat watch -------------------------------------------------------------------

void DeletesState::_sawMessageDeleted(int64_t chat, int64_t id, const std::string& origin, std::optional<int64_t> unread) {
  if (_links.isSaved(chat)) {
    // The clearing has dealt with everything up to this id: after clearing to 120, a frame for 118
    // is ignored and one for 121 goes on.
    if (_savedUpTo && id <= *_savedUpTo) return;
    // The echo of a deletion this device already applied.
    if (_savedDeleteUnconfirmed.erase(id) > 0) {
      // While the request is still out, the echo is noted so that a failed answer can still remove
      // the message. Once the request has ended, there is nothing to note.
      if (_savedDeleteAsked.contains(id)) _savedDeleteConfirmed.insert(id);
      _settleSavedWatch();
      return;
    }
  }
  // Taken before the in-flight check, since the frame's unread count holds even when the deletion
  // itself is left to the request.
  if (unread) _links.sawReads(chat, ReadState{0, 0, *unread});
  if (_leftToRequest(chat, id)) {
    // _applyDeleted would have notified by itself; on this path only the unread count may have
    // changed.
    if (unread) _changed();
    return;
  }
  _applyDeleted(chat, {id}, origin);
}

// True when a request for this message is still out, and its end will apply the deletion. The
// frame is noted, so that the message goes even if the request fails.
bool DeletesState::_leftToRequest(int64_t chat, int64_t id) {
  if (!_deleting.contains({chat, id})) return false;
  _deletedMeanwhile.insert({chat, id});
  return true;
}

void DeletesState::_watchSavedDeletions() {
  auto timer = std::make_shared<async::Timer>(_clock);
  _savedDeleteTimer = timer;
  // The timer belongs to the area: a sign-out or disposal drops it before it can fire.
  timer->start(kSavedDeleteWatch, [this] {
    // Echoes that have not come by now are no longer expected; a later frame for such an id is
    // applied like any other deletion.
    _savedDeleteUnconfirmed.clear();
    _savedDeleteTimer.reset();
  });
}

// With the timer gone, the next saved deletion starts a new watch of full length.
void DeletesState::_settleSavedWatch() {
  if (_savedDeleteUnconfirmed.empty()) _savedDeleteTimer.reset();
}

}  // namespace plimo
