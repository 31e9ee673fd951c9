// Voice message sending: a recorded clip becomes an entry of the voice queue, shown at once as a
// pending message of its chat; the queue's tries upload it after the chat's earlier sends, a late
// try first looks for a copy the server already has, and a settled entry takes its pending message
// along. The person may discard an unsent voice message (with an undo window) or send it again.
//
// The queue leans on the clients: its sends check the session and the account before each request,
// so a sign-out or another account stops a try before its next request.

#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "app/app_state_internal.h"
#include "app/chats_api.h"
#include "app/files_api.h"
#include "app/history_window.h"
#include "app/localisation.h"
#include "app/net/incoming_file.h"
#include "app/voice/sent_voice_match.h"
#include "app/voice/time_limit.h"
#include "app/voice/voice_clip_upload.h"
#include "app/voice_unsupported.h"

namespace plimo {

namespace {

// A group chat id lies below this.
constexpr int64_t kGroupIdBelow = -1000000000000;

}  // namespace

// ---- The queue ---------------------------------------------------------------------------------------

voice::VoiceQueue& AppState::voiceQueue() {
  app_state::VoiceSendArea& area = _voiceSend;
  // Built on first use, and each later call returns the same queue. The queue pointer is assigned
  // after the stores it refers to, so a set pointer means the whole area is ready. The sign-out,
  // echo, wake and close methods below test that pointer instead of calling this, so they never
  // build a queue just to tell it something.
  if (area.queue) return *area.queue;
  async::Clock& clock = _environment.clock();
  const std::filesystem::path clipFolder = _environment.folders().cache / "voice";
  area.clips = std::make_unique<voice::VoiceClipFiles>(clipFolder, clock);
  area.outbox = std::make_unique<voice::FileVoiceOutbox>(_environment.folders().data / "voice-outbox", clipFolder, clock);
  area.retryStore = std::make_unique<voice::VoiceRetryStore>(_environment.keyValues(), *area.outbox);
  voice::VoiceQueue::Callbacks callbacks;
  callbacks.send = [this](VoiceEntry entry, async::AbortTrigger cut) { return _sendQueuedVoice(std::move(entry), cut); };
  callbacks.find = [this](VoiceEntry entry) { return _findSentVoice(std::move(entry)); };
  callbacks.patience = [](const voice::OutboxEntry& entry) { return voice::VoiceQueue::uploadPatience(entry); };
  callbacks.stage = [this](const VoiceEntry& entry) { _stageVoice(entry); };
  callbacks.unstage = [this](const VoiceEntry& entry) { _unstageVoice(entry); };
  callbacks.delivered = [this](const VoiceEntry& entry, const std::optional<ChatMessage>& message) {
    _voiceDelivered(entry, message);
  };
  callbacks.changed = [this] { _voiceChanged(); };
  area.queue = std::make_unique<voice::VoiceQueue>(clock, *area.retryStore, *area.clips, std::move(callbacks));
  // A pending voice message plays from its own clip while the entry keeps one.
  stagedVoiceClip = [this](const ChatMessage& message) -> std::optional<std::string> {
    // outboxFor gives null for a message that is not pending or has no staged record, and the
    // answer is then empty.
    VoiceEntry entry = outboxFor(message);
    return entry ? entry->clipPath : std::nullopt;
  };
  return *area.queue;
}

void AppState::_restoreVoice() {
  if (!_session.user) return;
  _tasks.add(voiceQueue().restore(_session.user->id));
}

void AppState::_voiceSignedOut() {
  // The records go before the queue is told, so an unstage callback arriving afterwards finds no
  // record and returns without touching the chat.
  _voiceSend.staged.clear();
  if (_voiceSend.queue) _voiceSend.queue->signedOut();
}

void AppState::_voiceEchoed(const ChatMessage& message) {
  if (_voiceSend.queue) _voiceSend.queue->echoed(message);
}

void AppState::_wakeVoiceQueue() {
  if (_voiceSend.queue) _voiceSend.queue->kick(true);
}

void AppState::_closeVoiceQueue() {
  if (_voiceSend.queue) _voiceSend.queue->close();
}

void AppState::_voiceChanged() {
  // Runs as a callback of the queue, which is why the loop below uses the queue pointer without
  // testing it.
  if (_session.disposed) return;
  // A reply target the server lost was dropped from the entry: its pending message follows.
  for (const VoiceEntry& entry : _voiceSend.queue->entries()) {
    auto staged = _voiceSend.staged.find(entry->clientId);
    if (staged == _voiceSend.staged.end()) continue;
    // Both sides are optional ids, so "no reply" compares equal to "no reply". A staged reply to
    // 50 with an entry whose replyTo is now empty differs: the reply is cleared and the message is
    // put into the chat again.
    const std::optional<int64_t> shown =
        staged->second.reply ? std::optional<int64_t>(staged->second.reply->id) : std::nullopt;
    if (shown == entry->replyTo) continue;
    staged->second.reply =
        entry->replyTo ? std::optional<ReplyRef>(ReplyRef::idOnlyRef(*entry->replyTo)) : std::nullopt;
    _upsert(staged->second);
  }
  notifyListeners();
}

// ---- Sending -----------------------------------------------------------------------------------------

async::Task<AppState::VoiceEntry> AppState::sendVoiceClip(int64_t chatId, voice::ClipToSend clip,
                                                          std::optional<int64_t> replyTo, bool voiceMode) {
  _checkGroupFiles(chatId);
  if (!_session.user) throw std::logic_error("sendVoiceClip: signed out");
  voice::VoiceAddOptions options;
  options.voiceMode = voiceMode;
  options.replyTo = replyTo;
  // Stored with the entry, so that staging it later can put the chat back among the session's
  // people.
  options.person = _api->isPerson(chatId);
  co_return co_await voiceQueue().add(_session.user->id, chatId, clip, options);
}

async::Task<AppState::VoiceEntry> AppState::sendVoiceClip(int64_t chatId, voice::RecordedClip clip,
                                                          std::optional<int64_t> replyTo, bool voiceMode) {
  // The other overload makes the same checks again. Here they come before the preview is released,
  // so a signed-out call throws with the recording still untouched.
  _checkGroupFiles(chatId);
  if (!_session.user) throw std::logic_error("sendVoiceClip: signed out");
  clip.releasePreview();
  voice::ClipToSend take{clip.path.string(), clip.durationMs, clip.waveform, clip.mime, clip.ext};
  co_return co_await sendVoiceClip(chatId, std::move(take), replyTo, voiceMode);
}

bool AppState::_holdUnsupportedGroupVoice(const VoiceEntry& entry) {
  // Returns true only when it has marked the entry as failed for good. Chat -1000000000001 lies
  // below the limit and is held while group files are off; chats 42 and -5 are not below it, so
  // their entries stay unchanged.
  if (entry->chat >= kGroupIdBelow || groupFilesOn()) return false;
  const ApiException refusal = _groupFilesUnsupported();
  entry->state = voice::OutboxState::failed;
  entry->permanent = true;
  entry->errorText = refusal.error;
  entry->errorCode = refusal.code;
  return true;
}

void AppState::_stageVoice(const VoiceEntry& entry) {
  // An entry of another account, or one staged after disposal, may still be marked as held below,
  // but it gets no message and adds nobody to the session's people.
  const bool ours = !_session.disposed && _session.user && _session.user->id == entry->account;
  if (entry->person && ours) _api->session().people.insert(entry->chat);
  _holdUnsupportedGroupVoice(entry);
  if (!ours) return;
  // Staging the same entry again must not make a second message. If its message is still in the
  // chat's window nothing happens; if the window no longer holds it, the stored message is put
  // back under the same id.
  auto known = _voiceSend.staged.find(entry->clientId);
  if (known != _voiceSend.staged.end()) {
    auto window = _chats.history.find(entry->chat);
    if (window != _chats.history.end()) {
      for (const ChatMessage& shown : window->second) {
        if (shown.id == known->second.id) return;
      }
    }
  }
  if (known == _voiceSend.staged.end()) {
    ChatMessage message;
    // The counter is raised before use: with localIds at 4 it becomes 5 and the id is
    // kStagedIdBase + 5. outboxFor later finds the entry through this id and the chat.
    message.id = kStagedIdBase + ++_sends.localIds;
    message.botId = entry->chat;
    message.date = instantFromMs(entry->at).value_or(Instant{});
    message.pending = true;
    if (entry->replyTo) message.reply = ReplyRef::idOnlyRef(*entry->replyTo);
    ChatFile file;
    file.kind = "voice";
    file.name = entry->filename();
    file.mime = entry->mime;
    file.botId = entry->chat;
    VoiceInfo voice;
    voice.durationMs = entry->durationMs;
    voice.waveform = entry->waveform;
    voice.transcript.status = "off";
    file.voice = voice;
    message.file = file;
    known = _voiceSend.staged.emplace(entry->clientId, std::move(message)).first;
  }
  _upsert(known->second);
}

void AppState::_unstageVoice(const VoiceEntry& entry) {
  auto staged = _voiceSend.staged.find(entry->clientId);
  if (staged == _voiceSend.staged.end()) return;
  // Copied first, because erasing the record destroys the message the iterator points to and _drop
  // still needs it.
  const ChatMessage message = staged->second;
  _voiceSend.staged.erase(staged);
  if (!_session.disposed) _drop(message);
}

// One try of the queue: after the chat's earlier sends, one upload. A cut try (the queue gave it up,
// or settled the entry otherwise) fails at its next check as a lost connection.
async::Task<ChatMessage> AppState::_sendQueuedVoice(VoiceEntry entry, async::AbortTrigger cut) {
  // Checked before joining the chat's chain as well as inside the step, since the step may start
  // much later, behind earlier sends.
  _checkGroupFiles(entry->chat);
  // Called again after each wait that comes before a further request, because the cut or the
  // signed-in account may have changed meanwhile. A cut is thrown as an ApiException with status
  // 0, another account as a logic_error.
  std::function<void()> check = [this, entry, cut] {
    if (cut.aborted()) throw ApiException(0, std::string(tr("Không kết nối được máy chủ.")));
    if (!_session.user || _session.user->id != entry->account) throw std::logic_error("voice entry of another account");
    _checkGroupFiles(entry->chat);
  };
  // The chained step returns nothing, so the sent message travels through this shared slot.
  // Reading it at the end relies on the step having filled it; a failed step must leave by its
  // exception before that.
  auto result = std::make_shared<std::optional<ChatMessage>>();
  std::function<async::Task<void>()> step = [this, entry, cut, check, result]() -> async::Task<void> {
    // This inner lambda captures nothing and takes all it needs as parameters. A coroutine keeps
    // its parameters in its own frame but not the captures of its lambda, which could be destroyed
    // while it is suspended.
    return [](AppState* self, VoiceEntry entry, async::AbortTrigger cut, std::function<void()> check,
              std::shared_ptr<std::optional<ChatMessage>> result) -> async::Task<void> {
      check();
      if (self->_history.detached.contains(entry->chat)) {
        // A chat showing an older window is brought back to its newest messages first.
        co_await self->openChat(entry->chat, true);
        check();
      }
      *result = co_await self->_uploadVoice(entry, cut, check);
    }(this, entry, cut, check, result);
  };
  co_await _chainSend(entry->chat, std::move(step));
  co_return std::move(**result);
}

// Only VoiceUnsupported leads on to the file upload. Other failures leave the method at once, so a
// lost connection is not followed by a second upload of the same clip within this try.
async::Task<ChatMessage> AppState::_uploadVoice(VoiceEntry entry, async::AbortTrigger cut, std::function<void()> check) {
  FilesApi::VoiceClip clip = voice::voiceClipUpload(*entry);
  clip.abortTrigger = cut;
  clip.autoText = settings().voiceAutoText;
  try {
    std::function<async::Task<ChatMessage>(Api&)> upload = [clip](Api& api) { return FilesApi::sendVoice(api, clip); };
    auto [message, origin] = co_await routedAt<ChatMessage>(entry->chat, std::move(upload));
    co_return message;
  } catch (const VoiceUnsupported&) {
    // A server without the voice upload takes the clip as a file, in the same try.
  }
  std::ifstream in(clip.path, std::ios::binary);
  if (!in) throw std::runtime_error("voice clip unreadable");
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The first upload may have taken long before it was refused, so the cut and the account are
  // checked again before the second request.
  check();
  auto file = IncomingFile::fromBytes(entry->filename(), bytes.str(), entry->mime);
  const std::optional<int64_t> replyTo = entry->replyTo;
  const std::string clientId = entry->clientId;
  const int64_t chat = entry->chat;
  std::function<async::Task<std::vector<ChatMessage>>(Api&)> send = [file, replyTo, clientId, chat](Api& api) {
    return FilesApi::sendFiles(api, chat, {file}, "", replyTo, clientId);
  };
  auto [messages, origin] = co_await routedAt<std::vector<ChatMessage>>(chat, std::move(send));
  if (messages.empty()) throw ApiException(500, std::string(tr("Chưa gửi được tin thoại — thử lại")));
  // The queue settles an entry with one message. With three messages in the answer, the second and
  // third are handed to _sent here, and the first is returned for _voiceDelivered to handle.
  for (size_t i = 1; i < messages.size(); ++i) _sent(messages[i]);
  co_return messages.front();
}

// ---- Lookup and settling -----------------------------------------------------------------------------

async::Task<std::optional<ChatMessage>> AppState::_findSentVoice(VoiceEntry entry) {
  _checkGroupFiles(entry->chat);
  const int64_t chat = entry->chat;
  std::function<async::Task<HistoryPage>(Api&)> newest = [chat](Api& api) { return ChatsApi::history(api, chat); };
  // One page of history is fetched under a time limit and compared with the entry, so a copy
  // outside that page is not seen.
  async::Task<std::pair<HistoryPage, std::string>> lookup =
      voice::withinLimit(_environment.clock(), routedAt<HistoryPage>(chat, std::move(newest)), kVoiceLookupLimit,
                         "voice lookup");
  auto [page, origin] = co_await std::move(lookup);
  co_return voice::matchSentVoice(*entry, page.messages);
}

void AppState::_voiceDelivered(const VoiceEntry& entry, const std::optional<ChatMessage>& message) {
  // The pending message goes before the delivered one is added, with no suspension between. It
  // goes even when no message came or the account has changed; only the adding depends on those.
  _unstageVoice(entry);
  if (message && !_session.disposed && _session.user && _session.user->id == entry->account) _sent(*message);
}

// ---- The person's actions ----------------------------------------------------------------------------

AppState::VoiceEntry AppState::outboxFor(const ChatMessage& message) const {
  // Matched by message id and chat together among the staged records. The result is null once the
  // entry has been unstaged.
  if (!message.pending || !_voiceSend.queue) return nullptr;
  for (const auto& [clientId, staged] : _voiceSend.staged) {
    if (staged.id == message.id && staged.botId == message.botId) return _voiceSend.queue->byClientId(clientId);
  }
  return nullptr;
}

bool AppState::canDiscardVoice(const ChatMessage& message) const {
  VoiceEntry entry = outboxFor(message);
  return entry && entry->state != voice::OutboxState::sending;
}

AppState::VoiceEntry AppState::discardVoice(const ChatMessage& message, Millis undoFor) {
  // Nothing runs between this test and the lookup below, so the entry found there is not null. A
  // null result tells the caller that nothing was discarded.
  if (!canDiscardVoice(message)) return nullptr;
  VoiceEntry entry = outboxFor(message);
  _voiceSend.queue->discard(entry, undoFor);
  return entry;
}

void AppState::undoDiscardVoice(const VoiceEntry& entry) {
  // Null is accepted, so the result of discardVoice can be passed on as it is. An entry already
  // done is left alone.
  if (!entry || entry->done || !_voiceSend.queue) return;
  _voiceSend.queue->undo(entry);
}

void AppState::retryVoice(const ChatMessage& message) {
  VoiceEntry entry = outboxFor(message);
  if (!entry) return;
  // The group rule is tested afresh: while group files are still off the entry stays failed and
  // its error text is shown as a warning; once they are on, the entry goes to the queue.
  if (_holdUnsupportedGroupVoice(entry)) {
    notifyListeners();
    _warnings.emit(entry->errorText);
    return;
  }
  _voiceSend.queue->retry(entry);
}

}  // namespace plimo
