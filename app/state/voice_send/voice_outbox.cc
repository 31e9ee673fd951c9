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
#include "app/api/api_exception.h"
#include "app/state/app_environment.h"
#include "app/state/chat_routing.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/file_voice_outbox.h"
#include "app/voice/recording_session.h"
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

VoiceOutbox::VoiceOutbox(StateLife& life, ChatRouting& routing, AppEnvironment& environment, VoiceOutboxLinks& links)
    : _life(life), _routing(routing), _environment(environment), _links(links) {}

VoiceOutbox::~VoiceOutbox() = default;

bool VoiceOutbox::_ours(const VoiceEntry& entry) const {
  return !_life.disposed() && _links.voiceAccount() == entry->account;
}

// ---- The queue ---------------------------------------------------------------------------------------

voice::VoiceQueue& VoiceOutbox::voiceQueue() {
  if (_queue) return *_queue;
  async::Clock& clock = _environment.clock();
  voice::VoiceClipFiles& clips = clipFiles();
  _outbox =
      std::make_unique<voice::FileVoiceOutbox>(_environment.folders().data / "voice-outbox", clips.folder(), clock);
  _retryStore = std::make_unique<voice::VoiceRetryStore>(_environment.keyValues(), *_outbox);
  voice::VoiceQueue::Callbacks callbacks;
  callbacks.send = [this](VoiceEntry entry, async::AbortTrigger cut) { return _sendQueuedVoice(std::move(entry), cut); };
  callbacks.find = [this](VoiceEntry entry) { return _findSentVoice(std::move(entry)); };
  callbacks.patience = [this](const voice::OutboxEntry& entry) {
    const Millis own = voice::VoiceQueue::uploadPatience(entry);
    return _retryStore->enabled(entry) ? own + kComposerPatience : own;
  };
  callbacks.stage = [this](const VoiceEntry& entry) { _stageVoice(entry); };
  callbacks.unstage = [this](const VoiceEntry& entry) { _unstageVoice(entry); };
  callbacks.delivered = [this](const VoiceEntry& entry, const std::optional<ChatMessage>& message) {
    _voiceDelivered(entry, message);
  };
  callbacks.changed = [this] { _voiceChanged(); };
  _queue = std::make_unique<voice::VoiceQueue>(clock, *_retryStore, clips, std::move(callbacks));
  // A pending voice message plays from its own clip while the entry keeps one.
  _links.playStagedFrom([this](const ChatMessage& message) -> std::optional<std::string> {
    VoiceEntry entry = outboxFor(message);
    return entry ? entry->clipPath : std::nullopt;
  });
  return *_queue;
}

void VoiceOutbox::restoreVoice() {
  const std::optional<int64_t> account = _links.voiceAccount();
  if (!account) return;
  _life.tasks().add(voiceQueue().restore(*account));
}

void VoiceOutbox::voiceSignedOut() {
  _cancelVoiceRetries();
  _staged.clear();
  if (_queue) _queue->signedOut();
}

void VoiceOutbox::voiceEchoed(const ChatMessage& message) {
  if (_queue) _queue->echoed(message);
}

void VoiceOutbox::wakeVoiceQueue() {
  _wakeVoiceRetries();
  if (_queue) _queue->kick(true);
}

void VoiceOutbox::dropChat(int64_t chat) {
  if (_queue) _queue->dropChat(chat);
  if (_voiceSession && _voiceClips) {
    if (std::optional<voice::RecordedClip> held = _voiceSession->takeHeld(chat)) {
      _life.tasks().add(_voiceClips->remove(held->path));
    }
  }
}

void VoiceOutbox::closeVoiceQueue() {
  _cancelVoiceRetries();
  if (_queue) _queue->close();
}

void VoiceOutbox::_voiceChanged() {
  if (_life.disposed()) return;
  // A composer run that gave up shows its entry as failed for good, with the server's words.
  const std::vector<VoiceEntry> live = _queue->entries();
  std::erase_if(_failures, [&live](const auto& failed) {
    return std::find(live.begin(), live.end(), failed.first) == live.end();
  });
  for (const auto& [entry, failure] : _failures) {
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
  for (const VoiceEntry& entry : _queue->entries()) {
    auto staged = _staged.find(entry->clientId);
    if (staged == _staged.end()) continue;
    const std::optional<int64_t> shown =
        staged->second.reply ? std::optional<int64_t>(staged->second.reply->id) : std::nullopt;
    if (shown == entry->replyTo) continue;
    staged->second.reply =
        entry->replyTo ? std::optional<ReplyRef>(ReplyRef::idOnlyRef(*entry->replyTo)) : std::nullopt;
    _links.showStaged(staged->second);
  }
  _life.changed(_changes);
}

// ---- Sending -----------------------------------------------------------------------------------------

async::Task<VoiceOutbox::VoiceEntry> VoiceOutbox::sendVoiceClip(int64_t chatId, voice::ClipToSend clip,
                                                                std::optional<int64_t> replyTo, bool retryTemporary,
                                                                bool voiceMode) {
  _links.checkGroupFiles(chatId);
  const std::optional<int64_t> account = _links.voiceAccount();
  if (!account) throw std::logic_error("sendVoiceClip: signed out");
  voice::VoiceAddOptions options;
  options.voiceMode = voiceMode;
  options.replyTo = replyTo;
  options.person = _links.isPerson(chatId);
  voice::VoiceQueue& queue = voiceQueue();
  // The queue stages the new entry before add() first waits: exactly that entry takes the mode.
  _nextRetryMode = retryTemporary && !voiceMode && _links.canRetryFiles(chatId);
  std::optional<async::Task<VoiceEntry>> adding;
  try {
    adding.emplace(queue.add(*account, chatId, clip, options));
  } catch (...) {
    _nextRetryMode = false;
    throw;
  }
  _nextRetryMode = false;
  co_return co_await std::move(*adding);
}

async::Task<VoiceOutbox::VoiceEntry> VoiceOutbox::sendVoiceClip(int64_t chatId, voice::RecordedClip clip,
                                                                std::optional<int64_t> replyTo, bool retryTemporary,
                                                                bool voiceMode) {
  _links.checkGroupFiles(chatId);
  if (!_links.voiceAccount()) throw std::logic_error("sendVoiceClip: signed out");
  clip.releasePreview();
  voice::ClipToSend take{clip.path.string(), clip.durationMs, clip.waveform, clip.mime, clip.ext};
  co_return co_await sendVoiceClip(chatId, std::move(take), replyTo, retryTemporary, voiceMode);
}

bool VoiceOutbox::_holdUnsupportedGroupVoice(const VoiceEntry& entry) {
  if (entry->chat >= kGroupIdBelow || _links.groupFilesOn()) return false;
  const ApiException refusal = _links.groupFilesRefusal();
  entry->state = voice::OutboxState::failed;
  entry->permanent = true;
  entry->errorText = refusal.error;
  entry->errorCode = refusal.code;
  return true;
}

void VoiceOutbox::_stageVoice(const VoiceEntry& entry) {
  const bool ours = _ours(entry);
  if (entry->person && ours) _links.notePerson(entry->chat);
  if (_held.contains(entry)) {
    entry->state = voice::OutboxState::failed;
    entry->permanent = true;
    entry->errorText = std::string(tr("Chưa gửi được"));
  }
  _holdUnsupportedGroupVoice(entry);
  if (_nextRetryMode) _retryStore->enable(*entry);
  if (!ours) return;
  auto known = _staged.find(entry->clientId);
  if (known != _staged.end()) {
    if (_links.showsMessage(entry->chat, known->second.id)) return;
  }
  if (known == _staged.end()) {
    ChatMessage message;
    message.id = _links.nextStagedId();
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
    known = _staged.emplace(entry->clientId, std::move(message)).first;
  }
  _links.showStaged(known->second);
}

void VoiceOutbox::_unstageVoice(const VoiceEntry& entry) {
  if (entry->storeUpload) {
    const Json& upload = *entry->storeUpload;
    if (auto id = upload.find("upload_id"); id != upload.end() && id->is_string()) {
      _links.forgetStoreUpload(id->get<std::string>());
    }
  }
  auto staged = _staged.find(entry->clientId);
  if (staged == _staged.end()) return;
  const ChatMessage message = staged->second;
  _staged.erase(staged);
  if (!_life.disposed()) _links.dropStaged(message);
}

// One try of the queue. An entry sent from the composer runs its own retry policy within the try;
// any other try is one upload after the chat's earlier sends, and a cut one fails at its next check as
// a lost connection.
async::Task<ChatMessage> VoiceOutbox::_sendQueuedVoice(VoiceEntry entry, async::AbortTrigger cut) {
  _links.checkGroupFiles(entry->chat);
  if (_retryStore->enabled(*entry)) {
    async::Task<ChatMessage> run = _sendComposerVoice(entry, cut);
    co_return co_await std::move(run);
  }
  std::function<void()> check = [this, entry, cut] {
    if (cut.aborted()) throw ApiException(0, std::string(tr("Không kết nối được máy chủ.")));
    if (_links.voiceAccount() != entry->account) throw std::logic_error("voice entry of another account");
    _links.checkGroupFiles(entry->chat);
  };
  auto result = std::make_shared<std::optional<ChatMessage>>();
  std::function<async::Task<void>()> step = [this, entry, cut, check, result]() -> async::Task<void> {
    return [](VoiceOutbox* self, VoiceEntry entry, async::AbortTrigger cut, std::function<void()> check,
              std::shared_ptr<std::optional<ChatMessage>> result) -> async::Task<void> {
      check();
      if (self->_links.showsOlderWindow(entry->chat)) {
        // A chat showing an older window is brought back to its newest messages first.
        co_await self->_links.reopenNewest(entry->chat);
        check();
      }
      *result = co_await self->_uploadVoice(entry, cut, check);
    }(this, entry, cut, check, result);
  };
  co_await _links.chainSend(entry->chat, std::move(step));
  co_return std::move(**result);
}

async::Task<ChatMessage> VoiceOutbox::_uploadVoice(VoiceEntry entry, async::AbortTrigger cut,
                                                   std::function<void()> check) {
  try {
    if (!_links.hasFileStore()) {
      async::Task<ChatMessage> direct = _directVoice(entry, cut);
      co_return co_await std::move(direct);
    }
    std::shared_ptr<IncomingFile> file = _voiceFile(entry);
    check();
    _checkVoiceSize(*file);
    std::function<async::Task<ChatMessage>(Api&)> store = [this, entry, file, cut, check](Api& api) {
      return _sendStoreVoice(api, entry, file, cut, check, false);
    };
    auto [message, origin] = co_await _routing.routedValue<ChatMessage>(entry->chat, std::move(store));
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

async::Task<std::vector<ChatMessage>> VoiceOutbox::_voiceAsFile(const VoiceEntry& entry,
                                                                std::shared_ptr<IncomingFile> file) {
  const std::optional<int64_t> replyTo = entry->replyTo;
  const std::string clientId = entry->clientId;
  const int64_t chat = entry->chat;
  std::function<async::Task<std::vector<ChatMessage>>(Api&)> send = [file, replyTo, clientId, chat](Api& api) {
    return FilesApi::sendFiles(api, chat, {file}, "", replyTo, clientId);
  };
  auto [messages, origin] = co_await _routing.routedValue<std::vector<ChatMessage>>(chat, std::move(send));
  co_return messages;
}

ChatMessage VoiceOutbox::_voiceOfFileSend(const std::vector<ChatMessage>& messages) {
  if (messages.empty()) throw ApiException(500, std::string(tr("Chưa gửi được tin thoại — thử lại")));
  for (size_t i = 1; i < messages.size(); ++i) _links.sentVoice(messages[i]);
  return messages.front();
}

std::shared_ptr<IncomingFile> VoiceOutbox::_voiceFile(const VoiceEntry& entry) {
  if (!entry->clipPath) throw std::runtime_error("voice entry without a clip");
  std::string bytes = clipFiles().read(*entry->clipPath);
  return IncomingFile::fromBytes(entry->filename(), std::move(bytes), entry->mime);
}

void VoiceOutbox::_checkVoiceSize(const IncomingFile& file) const {
  if (file.size() > _links.largestFile()) throw ApiException(413, std::string(tr("Tệp vượt kích thước cho phép.")));
}

async::Task<ChatMessage> VoiceOutbox::_directVoice(VoiceEntry entry, async::AbortTrigger abort) {
  FilesApi::VoiceClip clip = voice::voiceClipUpload(*entry);
  clip.abortTrigger = abort;
  clip.autoText = _links.voiceAutoText();
  std::function<async::Task<ChatMessage>(Api&)> upload = [clip](Api& api) { return FilesApi::sendVoice(api, clip); };
  auto [message, origin] = co_await _routing.routedValue<ChatMessage>(entry->chat, std::move(upload));
  co_return message;
}

async::Task<ChatMessage> VoiceOutbox::_sendStoreVoice(Api& api, VoiceEntry entry, std::shared_ptr<IncomingFile> file,
                                                      async::AbortTrigger abort, std::function<void()> check,
                                                      bool automatic) {
  check();
  StoreUpload& uploader = _links.storeUpload(api);
  StoreUpload::SendOptions options;
  options.resume = entry->storeUpload;
  // Where the upload stands goes with the entry, so the next start continues it on the server.
  options.remember = [this, entry, check](const Json& upload) {
    check();
    entry->storeUpload = upload;
    _life.tasks().add(_keepVoiceEntry(entry));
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
    clip.autoText = _links.voiceAutoText();
    ChatMessage direct = co_await FilesApi::sendVoice(api, clip);
    co_return direct;
  }
  check();
  FilesApi::VoiceReceipt post;
  post.chatId = entry->chat;
  post.receipt = std::move(receipt);
  post.autoText = _links.voiceAutoText();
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

async::Task<void> VoiceOutbox::_keepVoiceEntry(VoiceEntry entry) {
  try {
    co_await _retryStore->put(entry);
  } catch (const std::exception& e) {
    // The entry shows as not saved; the upload goes on.
    logError("voice send", e);
  }
}

// ---- Lookup and settling -----------------------------------------------------------------------------

async::Task<std::optional<ChatMessage>> VoiceOutbox::_findSentVoice(VoiceEntry entry) {
  _links.checkGroupFiles(entry->chat);
  if (_retryStore->enabled(*entry)) {
    async::Task<std::optional<ChatMessage>> find = _findComposerVoice(entry);
    co_return co_await std::move(find);
  }
  const int64_t chat = entry->chat;
  std::function<async::Task<HistoryPage>(Api&)> newest = [chat](Api& api) { return ChatsApi::history(api, chat); };
  async::Task<std::pair<HistoryPage, std::string>> lookup =
      voice::withinLimit(_environment.clock(), _routing.routedValue<HistoryPage>(chat, std::move(newest)),
                         kVoiceLookupLimit, "voice lookup");
  auto [page, origin] = co_await std::move(lookup);
  co_return voice::matchSentVoice(*entry, page.messages);
}

void VoiceOutbox::_voiceDelivered(const VoiceEntry& entry, const std::optional<ChatMessage>& message) {
  _held.erase(entry);
  if (auto retry = _retries.find(entry); retry != _retries.end()) {
    std::shared_ptr<SendRetry> policy = retry->second;
    _retries.erase(retry);
    policy->cancel();
  }
  _failures.erase(entry);
  _deadlines.erase(entry);
  _unstageVoice(entry);
  if (message && _ours(entry)) _links.sentVoice(*message);
  if (entry->voiceMode) _links.voiceChatDelivered(entry->clientId, message);
}

// ---- The person's actions ----------------------------------------------------------------------------

VoiceOutbox::VoiceEntry VoiceOutbox::outboxFor(const ChatMessage& message) const {
  if (!message.pending || !_queue) return nullptr;
  for (const auto& [clientId, staged] : _staged) {
    if (staged.id == message.id && staged.botId == message.botId) return _queue->byClientId(clientId);
  }
  return nullptr;
}

bool VoiceOutbox::canDiscardVoice(const ChatMessage& message) const {
  VoiceEntry entry = outboxFor(message);
  if (!entry) return false;
  if (entry->state != voice::OutboxState::sending) return true;
  // A composer run between its attempts may be stopped; an upload that cannot be recalled may not.
  return _retries.contains(entry) && !_fileSends.contains(entry);
}

VoiceOutbox::VoiceEntry VoiceOutbox::discardVoice(const ChatMessage& message, Millis undoFor) {
  if (!canDiscardVoice(message)) return nullptr;
  VoiceEntry entry = outboxFor(message);
  _held.erase(entry);
  if (entry->state == voice::OutboxState::sending) {
    auto retry = _retries.find(entry);
    if (retry == _retries.end()) return nullptr;
    std::shared_ptr<SendRetry> policy = retry->second;
    policy->cancel();
    // The queue discards no entry it is sending.
    entry->state = voice::OutboxState::failed;
  }
  _queue->discard(entry, undoFor);
  return entry;
}

void VoiceOutbox::undoDiscardVoice(const VoiceEntry& entry) {
  if (!entry || entry->done || !_queue) return;
  if (_retryStore->enabled(*entry)) {
    _failures.erase(entry);
    _deadlines.erase(entry);
    if (!entry->permanent) {
      _life.tasks().add(_releaseVoice(entry, true, false));
      return;
    }
    _held.insert(entry);
  }
  _queue->undo(entry);
}

void VoiceOutbox::retryVoice(const ChatMessage& message) {
  VoiceEntry entry = outboxFor(message);
  if (!entry) return;
  if (_holdUnsupportedGroupVoice(entry)) {
    _life.changed(_changes);
    _links.warn(entry->errorText);
    return;
  }
  _held.erase(entry);
  if (_retryStore->enabled(*entry)) {
    // The person's retry gets a fresh budget.
    _failures.erase(entry);
    _deadlines.erase(entry);
    _life.tasks().add(_releaseVoice(entry, false, _fileSends.contains(entry)));
    return;
  }
  _queue->retry(entry);
}

}  // namespace plimo
