// Voice message sending: a recorded clip becomes an entry of the voice queue, shown at once as a
// pending message of its chat; the queue's tries upload it after the chat's earlier sends, a late
// try first looks for a copy the server already has, and a settled entry takes its pending message
// along. The person may discard an unsent voice message (with an undo window) or send it again.
// A clip goes up in chunks through the account's file store when its limits name one (posted by
// its receipt), else in one multipart request, else, on a server without voice uploads, as a file.
//
// The queue leans on the clients: its sends check the session and the account before each request,
// so a sign-out or another account stops a try before its next request.

#include "app/api/chats_api.h"
#include "app/api/files_api.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/records/history_window.h"
#include "app/records/voice_unsupported.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/transfers/store_upload.h"
#include "app/voice/sent_voice_match.h"
#include "app/voice/time_limit.h"
#include "app/voice/voice_clip_upload.h"

namespace plimo {

namespace {

// A group chat id lies below this.
constexpr int64_t kGroupIdBelow = -1000000000000;
// What a try of a voice message sent from the composer may take beyond the queue's own patience.
constexpr Millis kComposerPatience{300000};

}  // namespace

voice::VoiceClipFiles& AppState::_voiceClipFiles() {
  // One instance for the recorder and the queue: both write, read and delete in the same folder.
  if (!_voiceClips) {
    _voiceClips = std::make_unique<voice::VoiceClipFiles>(_environment.folders().cache / "voice", _environment.clock());
  }
  return *_voiceClips;
}

// ---- The queue ---------------------------------------------------------------------------------------

voice::VoiceQueue& AppState::voiceQueue() {
  app_state::VoiceSendArea& area = _voiceSend;
  if (area.queue) return *area.queue;
  async::Clock& clock = _environment.clock();
  voice::VoiceClipFiles& clips = _voiceClipFiles();
  area.outbox = std::make_unique<voice::FileVoiceOutbox>(_environment.folders().data / "voice-outbox", clips.folder(), clock);
  area.retryStore = std::make_unique<voice::VoiceRetryStore>(_environment.keyValues(), *area.outbox);
  voice::VoiceQueue::Callbacks callbacks;
  callbacks.send = [this](VoiceEntry entry, async::AbortTrigger cut) { return _sendQueuedVoice(std::move(entry), cut); };
  callbacks.find = [this](VoiceEntry entry) { return _findSentVoice(std::move(entry)); };
  callbacks.patience = [this](const voice::OutboxEntry& entry) {
    const Millis own = voice::VoiceQueue::uploadPatience(entry);
    return _voiceSend.retryStore->enabled(entry) ? own + kComposerPatience : own;
  };
  callbacks.stage = [this](const VoiceEntry& entry) { _stageVoice(entry); };
  callbacks.unstage = [this](const VoiceEntry& entry) { _unstageVoice(entry); };
  callbacks.delivered = [this](const VoiceEntry& entry, const std::optional<ChatMessage>& message) {
    _voiceDelivered(entry, message);
  };
  callbacks.changed = [this] { _voiceChanged(); };
  area.queue = std::make_unique<voice::VoiceQueue>(clock, *area.retryStore, clips, std::move(callbacks));
  // A pending voice message plays from its own clip while the entry keeps one.
  stagedVoiceClip = [this](const ChatMessage& message) -> std::optional<std::string> {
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
  _cancelVoiceRetries();
  _voiceSend.staged.clear();
  if (_voiceSend.queue) _voiceSend.queue->signedOut();
}

void AppState::_voiceEchoed(const ChatMessage& message) {
  if (_voiceSend.queue) _voiceSend.queue->echoed(message);
}

void AppState::_wakeVoiceQueue() {
  _wakeVoiceRetries();
  if (_voiceSend.queue) _voiceSend.queue->kick(true);
}

void AppState::_closeVoiceQueue() {
  _cancelVoiceRetries();
  if (_voiceSend.queue) _voiceSend.queue->close();
}

void AppState::_voiceChanged() {
  if (_session.disposed) return;
  // A composer run that gave up shows its entry as failed for good, with the server's words.
  const std::vector<VoiceEntry> live = _voiceSend.queue->entries();
  std::erase_if(_voiceRetry.failures, [&live](const auto& failed) {
    return std::find(live.begin(), live.end(), failed.first) == live.end();
  });
  for (const auto& [entry, failure] : _voiceRetry.failures) {
    if (entry->state != voice::OutboxState::failed) continue;
    entry->permanent = true;
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      entry->errorText = e.error;
    } catch (...) {
      entry->errorText = std::string(tr("Chưa gửi được"));
    }
  }
  // A reply target the server lost was dropped from the entry: its pending message follows.
  for (const VoiceEntry& entry : _voiceSend.queue->entries()) {
    auto staged = _voiceSend.staged.find(entry->clientId);
    if (staged == _voiceSend.staged.end()) continue;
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
                                                          std::optional<int64_t> replyTo, bool retryTemporary,
                                                          bool voiceMode) {
  _checkGroupFiles(chatId);
  if (!_session.user) throw std::logic_error("sendVoiceClip: signed out");
  voice::VoiceAddOptions options;
  options.voiceMode = voiceMode;
  options.replyTo = replyTo;
  options.person = _api->isPerson(chatId);
  voice::VoiceQueue& queue = voiceQueue();
  // The queue stages the new entry before add() first waits: exactly that entry takes the mode.
  _voiceRetry.nextRetryMode = retryTemporary && !voiceMode && canRetryFiles(chatId);
  std::optional<async::Task<VoiceEntry>> adding;
  try {
    adding.emplace(queue.add(_session.user->id, chatId, clip, options));
  } catch (...) {
    _voiceRetry.nextRetryMode = false;
    throw;
  }
  _voiceRetry.nextRetryMode = false;
  co_return co_await std::move(*adding);
}

async::Task<AppState::VoiceEntry> AppState::sendVoiceClip(int64_t chatId, voice::RecordedClip clip,
                                                          std::optional<int64_t> replyTo, bool retryTemporary,
                                                          bool voiceMode) {
  _checkGroupFiles(chatId);
  if (!_session.user) throw std::logic_error("sendVoiceClip: signed out");
  clip.releasePreview();
  voice::ClipToSend take{clip.path.string(), clip.durationMs, clip.waveform, clip.mime, clip.ext};
  co_return co_await sendVoiceClip(chatId, std::move(take), replyTo, retryTemporary, voiceMode);
}

bool AppState::_holdUnsupportedGroupVoice(const VoiceEntry& entry) {
  if (entry->chat >= kGroupIdBelow || groupFilesOn()) return false;
  const ApiException refusal = _groupFilesUnsupported();
  entry->state = voice::OutboxState::failed;
  entry->permanent = true;
  entry->errorText = refusal.error;
  entry->errorCode = refusal.code;
  return true;
}

void AppState::_stageVoice(const VoiceEntry& entry) {
  const bool ours = !_session.disposed && _session.user && _session.user->id == entry->account;
  if (entry->person && ours) _api->session().people.insert(entry->chat);
  if (_voiceRetry.held.contains(entry)) {
    entry->state = voice::OutboxState::failed;
    entry->permanent = true;
    entry->errorText = std::string(tr("Chưa gửi được"));
  }
  _holdUnsupportedGroupVoice(entry);
  if (_voiceRetry.nextRetryMode) _voiceSend.retryStore->enable(*entry);
  if (!ours) return;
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
  if (entry->storeUpload) {
    const Json& upload = *entry->storeUpload;
    if (auto id = upload.find("upload_id"); id != upload.end() && id->is_string()) {
      for (const auto& [key, uploader] : _files.uploaders) _tasks.add(uploader->forgetUpload(id->get<std::string>()));
    }
  }
  auto staged = _voiceSend.staged.find(entry->clientId);
  if (staged == _voiceSend.staged.end()) return;
  const ChatMessage message = staged->second;
  _voiceSend.staged.erase(staged);
  if (!_session.disposed) _drop(message);
}

// One try of the queue. An entry sent from the composer runs its own retry policy within the try;
// any other try is one upload after the chat's earlier sends, and a cut one fails at its next check as
// a lost connection.
async::Task<ChatMessage> AppState::_sendQueuedVoice(VoiceEntry entry, async::AbortTrigger cut) {
  _checkGroupFiles(entry->chat);
  if (_voiceSend.retryStore->enabled(*entry)) {
    async::Task<ChatMessage> run = _sendComposerVoice(entry, cut);
    co_return co_await std::move(run);
  }
  std::function<void()> check = [this, entry, cut] {
    if (cut.aborted()) throw ApiException(0, std::string(tr("Không kết nối được máy chủ.")));
    if (!_session.user || _session.user->id != entry->account) throw std::logic_error("voice entry of another account");
    _checkGroupFiles(entry->chat);
  };
  auto result = std::make_shared<std::optional<ChatMessage>>();
  std::function<async::Task<void>()> step = [this, entry, cut, check, result]() -> async::Task<void> {
    return [](AppState* self, VoiceEntry entry, async::AbortTrigger cut, std::function<void()> check,
              std::shared_ptr<std::optional<ChatMessage>> result) -> async::Task<void> {
      check();
      if (self->_historyState->isDetached(entry->chat)) {
        // A chat showing an older window is brought back to its newest messages first.
        co_await self->_historyState->openChat(entry->chat, true);
        check();
      }
      *result = co_await self->_uploadVoice(entry, cut, check);
    }(this, entry, cut, check, result);
  };
  co_await _chainSend(entry->chat, std::move(step));
  co_return std::move(**result);
}

async::Task<ChatMessage> AppState::_uploadVoice(VoiceEntry entry, async::AbortTrigger cut, std::function<void()> check) {
  try {
    if (!_hasFileStore()) {
      async::Task<ChatMessage> direct = _directVoice(entry, cut);
      co_return co_await std::move(direct);
    }
    std::shared_ptr<IncomingFile> file = _voiceFile(entry);
    check();
    _checkVoiceSize(*file);
    std::function<async::Task<ChatMessage>(Api&)> store = [this, entry, file, cut, check](Api& api) {
      return _sendStoreVoice(api, entry, file, cut, check, false);
    };
    auto [message, origin] = co_await routedAt<ChatMessage>(entry->chat, std::move(store));
    co_return message;
  } catch (const VoiceUnsupported&) {
    // A server without the voice upload takes the clip as a file, in the same try.
  }
  std::shared_ptr<IncomingFile> file = _voiceFile(entry);
  check();
  async::Task<std::vector<ChatMessage>> sending = _voiceAsFile(entry, std::move(file));
  const std::vector<ChatMessage> messages = co_await std::move(sending);
  co_return _voiceOfFileSend(messages);
}

async::Task<std::vector<ChatMessage>> AppState::_voiceAsFile(const VoiceEntry& entry,
                                                             std::shared_ptr<IncomingFile> file) {
  const std::optional<int64_t> replyTo = entry->replyTo;
  const std::string clientId = entry->clientId;
  const int64_t chat = entry->chat;
  std::function<async::Task<std::vector<ChatMessage>>(Api&)> send = [file, replyTo, clientId, chat](Api& api) {
    return FilesApi::sendFiles(api, chat, {file}, "", replyTo, clientId);
  };
  auto [messages, origin] = co_await routedAt<std::vector<ChatMessage>>(chat, std::move(send));
  co_return messages;
}

ChatMessage AppState::_voiceOfFileSend(const std::vector<ChatMessage>& messages) {
  if (messages.empty()) throw ApiException(500, std::string(tr("Chưa gửi được tin thoại — thử lại")));
  for (size_t i = 1; i < messages.size(); ++i) _sent(messages[i]);
  return messages.front();
}

std::shared_ptr<IncomingFile> AppState::_voiceFile(const VoiceEntry& entry) {
  if (!entry->clipPath) throw std::runtime_error("voice entry without a clip");
  std::string bytes = _voiceClipFiles().read(*entry->clipPath);
  return IncomingFile::fromBytes(entry->filename(), std::move(bytes), entry->mime);
}

void AppState::_checkVoiceSize(const IncomingFile& file) const {
  if (file.size() > _largestFile()) throw ApiException(413, std::string(tr("Tệp vượt kích thước cho phép.")));
}

async::Task<ChatMessage> AppState::_directVoice(VoiceEntry entry, async::AbortTrigger abort) {
  FilesApi::VoiceClip clip = voice::voiceClipUpload(*entry);
  clip.abortTrigger = abort;
  clip.autoText = settings().voiceAutoText;
  std::function<async::Task<ChatMessage>(Api&)> upload = [clip](Api& api) { return FilesApi::sendVoice(api, clip); };
  auto [message, origin] = co_await routedAt<ChatMessage>(entry->chat, std::move(upload));
  co_return message;
}

async::Task<ChatMessage> AppState::_sendStoreVoice(Api& api, VoiceEntry entry, std::shared_ptr<IncomingFile> file,
                                                   async::AbortTrigger abort, std::function<void()> check,
                                                   bool automatic) {
  check();
  StoreUpload& uploader = _storeUpload(api);
  StoreUpload::SendOptions options;
  options.resume = entry->storeUpload;
  // Where the upload stands goes with the entry, so the next start continues it on the server.
  options.remember = [this, entry, check](const Json& upload) {
    check();
    entry->storeUpload = upload;
    _tasks.add(_keepVoiceEntry(entry));
  };
  StoreUpload::Callback moved;
  if (automatic) moved = [this, entry] { _voiceStoreProgress(entry); };
  std::string receipt;
  bool unavailable = false;
  try {
    receipt = co_await uploader.send(entry->chat, file, abort.signal(), automatic, check, "voice", moved, moved, options);
  } catch (const StoreUnavailable&) {
    unavailable = true;
  }
  if (unavailable) {
    check();
    FilesApi::VoiceClip clip = voice::voiceClipUpload(*entry);
    clip.abortTrigger = abort;
    clip.autoText = settings().voiceAutoText;
    ChatMessage direct = co_await FilesApi::sendVoice(api, clip);
    co_return direct;
  }
  check();
  FilesApi::VoiceReceipt post;
  post.chatId = entry->chat;
  post.receipt = std::move(receipt);
  post.autoText = settings().voiceAutoText;
  post.check = check;
  post.clientId = entry->clientId;
  post.durationMs = entry->durationMs;
  post.replyTo = entry->replyTo;
  post.voiceMode = entry->voiceMode;
  post.waveform = entry->waveform;
  ChatMessage message = co_await FilesApi::sendVoiceReceipt(api, std::move(post));
  co_await uploader.forget(entry->chat, file);
  co_return message;
}

async::Task<void> AppState::_keepVoiceEntry(VoiceEntry entry) {
  try {
    co_await _voiceSend.retryStore->put(entry);
  } catch (const std::exception& e) {
    // The entry shows as not saved; the upload goes on.
    logError("voice send", e);
  }
}

// ---- Lookup and settling -----------------------------------------------------------------------------

async::Task<std::optional<ChatMessage>> AppState::_findSentVoice(VoiceEntry entry) {
  _checkGroupFiles(entry->chat);
  if (_voiceSend.retryStore->enabled(*entry)) {
    async::Task<std::optional<ChatMessage>> find = _findComposerVoice(entry);
    co_return co_await std::move(find);
  }
  const int64_t chat = entry->chat;
  std::function<async::Task<HistoryPage>(Api&)> newest = [chat](Api& api) { return ChatsApi::history(api, chat); };
  async::Task<std::pair<HistoryPage, std::string>> lookup =
      voice::withinLimit(_environment.clock(), routedAt<HistoryPage>(chat, std::move(newest)), kVoiceLookupLimit,
                         "voice lookup");
  auto [page, origin] = co_await std::move(lookup);
  co_return voice::matchSentVoice(*entry, page.messages);
}

void AppState::_voiceDelivered(const VoiceEntry& entry, const std::optional<ChatMessage>& message) {
  app_state::VoiceRetryArea& area = _voiceRetry;
  area.held.erase(entry);
  if (auto retry = area.retries.find(entry); retry != area.retries.end()) {
    std::shared_ptr<SendRetry> policy = retry->second;
    area.retries.erase(retry);
    policy->cancel();
  }
  area.failures.erase(entry);
  area.deadlines.erase(entry);
  _unstageVoice(entry);
  if (message && !_session.disposed && _session.user && _session.user->id == entry->account) _sent(*message);
  if (entry->voiceMode) _voiceChatDelivered(entry->clientId, message);
}

// ---- The person's actions ----------------------------------------------------------------------------

AppState::VoiceEntry AppState::outboxFor(const ChatMessage& message) const {
  if (!message.pending || !_voiceSend.queue) return nullptr;
  for (const auto& [clientId, staged] : _voiceSend.staged) {
    if (staged.id == message.id && staged.botId == message.botId) return _voiceSend.queue->byClientId(clientId);
  }
  return nullptr;
}

bool AppState::canDiscardVoice(const ChatMessage& message) const {
  VoiceEntry entry = outboxFor(message);
  if (!entry) return false;
  if (entry->state != voice::OutboxState::sending) return true;
  // A composer run between its attempts may be stopped; an upload that cannot be recalled may not.
  return _voiceRetry.retries.contains(entry) && !_voiceRetry.fileSends.contains(entry);
}

AppState::VoiceEntry AppState::discardVoice(const ChatMessage& message, Millis undoFor) {
  if (!canDiscardVoice(message)) return nullptr;
  VoiceEntry entry = outboxFor(message);
  _voiceRetry.held.erase(entry);
  if (entry->state == voice::OutboxState::sending) {
    auto retry = _voiceRetry.retries.find(entry);
    if (retry == _voiceRetry.retries.end()) return nullptr;
    std::shared_ptr<SendRetry> policy = retry->second;
    policy->cancel();
    // The queue discards no entry it is sending.
    entry->state = voice::OutboxState::failed;
  }
  _voiceSend.queue->discard(entry, undoFor);
  return entry;
}

void AppState::undoDiscardVoice(const VoiceEntry& entry) {
  if (!entry || entry->done || !_voiceSend.queue) return;
  if (_voiceSend.retryStore->enabled(*entry)) {
    _voiceRetry.failures.erase(entry);
    _voiceRetry.deadlines.erase(entry);
    if (!entry->permanent) {
      _tasks.add(_releaseVoice(entry, true, false));
      return;
    }
    _voiceRetry.held.insert(entry);
  }
  _voiceSend.queue->undo(entry);
}

void AppState::retryVoice(const ChatMessage& message) {
  VoiceEntry entry = outboxFor(message);
  if (!entry) return;
  if (_holdUnsupportedGroupVoice(entry)) {
    notifyListeners();
    _warnings.emit(entry->errorText);
    return;
  }
  _voiceRetry.held.erase(entry);
  if (_voiceSend.retryStore->enabled(*entry)) {
    // The person's retry gets a fresh budget.
    _voiceRetry.failures.erase(entry);
    _voiceRetry.deadlines.erase(entry);
    _tasks.add(_releaseVoice(entry, false, _voiceRetry.fileSends.contains(entry)));
    return;
  }
  _voiceSend.queue->retry(entry);
}

}  // namespace plimo
