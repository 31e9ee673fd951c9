// Sending files: the rules and lookups, gone files and files from strangers, staging, the once path
// and the delivery runs of the retry path. The stored upload is in file_store_send.cc.

#include "app/state/files/file_outbox.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/api/files_api.h"
#include "app/api/media_api.h"
#include "app/api/send_retry.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_id.h"
// The send record file sends share with the text sends.
#include "app/state/app_state.h"
#include "app/state/typing/typing_state.h"
#include "app/transfers/store_upload.h"

namespace plimo {
namespace {

using FilePtr = std::shared_ptr<IncomingFile>;
using Files = std::vector<FilePtr>;

// Sends files to a chat along one of two paths and tracks each file by its shared pointer
// meanwhile. sendFiles shows the upload activity and hands over to _sendFilesTold, which queues
// either a single try through _sendFilesNow or a staged PendingSend that the outbox delivers, with
// fileAttempt as one try of such a send. Both paths route the request to the chat's server and
// upload through the file store when there is one, else in one request. Work that waited in the
// chain or on the network compares the sign-in generation before it goes on.
ApiException tooLarge() { return ApiException(413, std::string(tr("Tệp vượt kích thước cho phép."))); }

}  // namespace

FileOutbox::FileOutbox(StateLife& life, ChatRouting& routing, Api& home, async::Clock& clock, LocalStore& keyValues,
                       TypingState& typing, FileOutboxLinks& links)
    : _life(life),
      _routing(routing),
      _home(home),
      _clock(clock),
      _keyValues(keyValues),
      _typing(typing),
      _links(links) {}

FileOutbox::~FileOutbox() = default;

// ---- Rules and lookups ---------------------------------------------------------------------------

ApiException FileOutbox::_groupFilesUnsupported() {
  return ApiException(400, std::string(tr("Nhóm chưa gửi được ảnh, video hay tệp.")), std::nullopt, false, false,
                      "group_files_unsupported");
}

bool FileOutbox::groupFilesOn() const { return _links.account() && _links.account()->features.groupFiles; }

void FileOutbox::_checkGroupFiles(int64_t chatId) const {
  if (isGroupChat(chatId) && !groupFilesOn()) throw _groupFilesUnsupported();
}

// Asks the same group rule as _checkGroupFiles but answers false instead of throwing, so it can be
// used to choose a path.
bool FileOutbox::canRetryFiles(int64_t chatId) const {
  if (isGroupChat(chatId) && !groupFilesOn()) return false;
  return _links.canRetryComposer(chatId);
}

// The account's own limit applies while signed in; the built-in one stands in when there is no
// account.
int64_t FileOutbox::largestFile() const {
  return _links.account() ? _links.account()->limits.fileBytes : FilesApi::kMaxFileBytes;
}

bool FileOutbox::hasFileStore() const { return _links.account() && _links.account()->limits.store.has_value(); }

// An empty list needs its own test, because all_of is true for no elements; it ends up as
// "upload_document". A photo with a video gives "upload_video", a photo with a PDF
// "upload_document".
std::string FileOutbox::uploadAction(const Files& files) {
  const bool photos =
      !files.empty() && std::all_of(files.begin(), files.end(), [](const FilePtr& f) { return f->isImage(); });
  if (photos) return "upload_photo";
  const bool video =
      std::any_of(files.begin(), files.end(), [](const FilePtr& f) { return f->mime().rfind("video/", 0) == 0; });
  return video ? "upload_video" : "upload_document";
}

// A staged message's file is in one of two places: in the pending send that owns the message, or
// in _staged while no send does. In a send, staged[i] belongs to files[i], so the two lists must
// keep the same order. An owner with files settles the answer, even when that answer is null.
FilePtr FileOutbox::waitingFile(const ChatMessage& message) const {
  if (const app_state::PendingSend* owner = _links.ownerOf(message.id); owner && !owner->files.empty()) {
    const app_state::PendingSend& send = *owner;
    for (size_t i = 0; i < send.staged.size() && i < send.files.size(); ++i) {
      if (send.staged[i].id == message.id) return send.files[i];
    }
    return nullptr;
  }
  auto staged = _staged.find(message.id);
  return staged == _staged.end() ? nullptr : staged->second;
}

// No value means either that no file waits behind the message or that its upload has reported
// nothing yet; zero is a real progress value.
std::optional<double> FileOutbox::fileSendProgress(const ChatMessage& message) const {
  FilePtr file = waitingFile(message);
  if (!file) return std::nullopt;
  auto found = _progress.find(file);
  if (found == _progress.end()) return std::nullopt;
  return found->second;
}

std::optional<double> FileOutbox::uploadProgress(const FilePtr& file) const {
  auto found = _progress.find(file);
  if (found == _progress.end()) return std::nullopt;
  return found->second;
}

// Files are compared by pointer, not by name or content, so the same file picked again as a new
// object counts as unsent. Of three files with the first delivered and the second erased, only the
// third comes back; the input order is kept.
Files FileOutbox::unsentFiles(int64_t chatId, const Files& files) const {
  std::set<FilePtr> done;
  for (const auto& [key, message] : _delivered) {
    if (std::get<1>(key) == chatId) done.insert(std::get<2>(key));
  }
  for (const FileKey& key : _erased) {
    if (std::get<1>(key) == chatId) done.insert(std::get<2>(key));
  }
  Files out;
  for (const FilePtr& file : files) {
    if (!done.contains(file)) out.push_back(file);
  }
  return out;
}

// ---- Gone files and files from strangers ---------------------------------------------------------

bool FileOutbox::fileGoneError(const ChatFile& file, const std::exception_ptr& error) {
  // Rethrowing is how the error's type is found out. The pointer must not be null, since
  // rethrowing a null exception_ptr is undefined.
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    // Status 410 alone is not enough: the body must also say gone is true. Only then are the
    // windows told, and the missing key is tested before its value is read.
    const auto gone = e.body.find("gone");
    if (e.status != 410 || gone == e.body.end() || *gone != true) return false;
  } catch (...) {
    return false;
  }
  _links.markFilesGone({file.id});
  return true;
}

async::Task<bool> FileOutbox::checkChatFile(ChatFile file) {
  if (file.gone) co_return false;
  std::exception_ptr failure;
  try {
    co_await MediaApi::checkFile(_routing.apiFor(file.botId), file.id);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure ends in one of three ways: a gone file answers false, another ApiException falls
  // through to the window test below, and any other exception passes on to the caller.
  if (failure) {
    if (fileGoneError(file, failure)) co_return false;
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException&) {
      // The server answered: the file is not known to be gone.
    }
  }
  // A window may have learnt meanwhile that the file is gone.
  co_return !_links.shownGone(file.id);
}

bool FileOutbox::heldFromStranger(int64_t chatId, const ChatFile& file) const {
  return file.fromStranger && !_links.knownNotStranger(chatId);
}

// The set only grows here. It is copied, extended and set back as a whole, so the observable value
// changes once for the whole batch, and the caller gets everything shown so far, not just the new
// ids.
std::set<std::string> FileOutbox::showStrangerFiles(const std::vector<std::string>& fileIds) {
  std::set<std::string> shown = _strangerFilesShown.value();
  shown.insert(fileIds.begin(), fileIds.end());
  _strangerFilesShown.set(shown);
  return shown;
}

// ---- Staging and the two paths -------------------------------------------------------------------

std::vector<ChatMessage> FileOutbox::stageFiles(int64_t chatId, const Files& files, const std::string& caption,
                                                std::optional<int64_t> replyTo) {
  // Tested before any id is taken or message staged, so a refusal leaves nothing behind.
  _checkGroupFiles(chatId);
  std::optional<std::string> album;
  // Taken before the per-file ids, so the album id never equals a message's counter value.
  if (files.size() >= 2) album = "pending-" + std::to_string(_links.nextLocalId());
  std::vector<ChatMessage> staged;
  for (size_t i = 0; i < files.size(); ++i) {
    const IncomingFile& incoming = *files[i];
    ChatMessage message;
    message.id = _links.nextStagedId();
    message.botId = chatId;
    // The caption belongs to the first message only: three files with "Hi" give "Hi", "" and "".
    message.text = i == 0 ? caption : "";
    message.date = *instantFromMs(_clock.wallMs());
    message.pending = true;
    message.album = album;
    if (replyTo) message.reply = ReplyRef::idOnlyRef(*replyTo);
    ChatFile file;
    file.botId = chatId;
    file.kind = incoming.isImage() ? "photo" : "document";
    file.name = incoming.name();
    file.mime = incoming.mime();
    file.size = incoming.size();
    message.file = file;
    // Recorded before the message is staged, so a lookup through waitingFile already finds the
    // file when the window changes.
    _staged[message.id] = files[i];
    _links.stage(message);
    staged.push_back(std::move(message));
  }
  return staged;
}

async::Task<void> FileOutbox::sendFiles(int64_t chatId, Files files, std::string caption,
                                        std::optional<int64_t> replyTo, FileSendOptions options) {
  _checkGroupFiles(chatId);
  std::function<void()> stopActivity = _typing.personActivity(chatId, uploadAction(files));
  // The exception is held rather than left to fly, so the activity is stopped on both outcomes
  // before it is thrown again.
  std::exception_ptr failure;
  try {
    async::Task<void> told = _sendFilesTold(chatId, files, std::move(caption), replyTo, std::move(options));
    co_await std::move(told);
  } catch (...) {
    failure = std::current_exception();
  }
  stopActivity();
  if (failure) {
    // A failed upload's progress is stale; a retry reports its own.
    for (const FilePtr& file : files) _progress.erase(file);
    std::rethrow_exception(failure);
  }
  // Files are disposed only after success. After a failure they stay usable, because the caller
  // may send the same objects again.
  releaseFiles(files);
}

async::Task<void> FileOutbox::_sendFilesTold(int64_t chatId, Files files, std::string caption,
                                             std::optional<int64_t> replyTo, FileSendOptions options) {
  if (!options.retryTemporary || !canRetryFiles(chatId)) {
    // Taken now, not when the step runs: the step may wait behind earlier sends of the chat, and a
    // sign-out in between must make it stale.
    const uint64_t generation = _life.generation();
    std::function<async::Task<void>()> step = [this, chatId, files, caption, replyTo, generation] {
      return _sendFilesNow(chatId, files, caption, replyTo, generation);
    };
    co_await _links.chainSend(chatId, std::move(step));
    co_return;
  }
  auto send = std::make_shared<app_state::PendingSend>();
  send->chatId = chatId;
  send->generation = _life.generation();
  send->text = caption;
  send->files = files;
  send->staged = stageFiles(chatId, send->files, caption, replyTo);
  send->replyTo = replyTo;
  // Fixed once for the whole send, so later attempts keep to the same way of uploading even if the
  // account's limits change between them.
  send->storeFiles = hasFileStore();
  send->composerMounted = std::move(options.composerMounted);
  // Each message moves from _staged to the send that now owns it. From here waitingFile finds its
  // file through ownerOf, and nothing suspends between the two steps.
  for (const ChatMessage& message : send->staged) {
    _staged.erase(message.id);
    _links.own(message, send);
  }
  _life.changed(_changes);
  // The step holds the send by shared pointer, which keeps it alive until the chain reaches it.
  std::function<async::Task<void>()> step = [this, send] { return _links.deliverPending(send); };
  co_await _links.chainSend(chatId, std::move(step));
}

async::Task<void> FileOutbox::_sendFilesNow(int64_t chatId, Files files, std::string caption,
                                            std::optional<int64_t> replyTo, uint64_t generation) {
  // A stale step ends quietly instead of throwing, so sendFiles takes its success branch and
  // releases the files.
  if (!_life.current(generation)) co_return;
  // Asked again because the account's features may have changed while the step waited in the
  // chain.
  _checkGroupFiles(chatId);
  if (_links.detached(chatId)) {
    try {
      co_await _links.reopenChat(chatId);
    } catch (...) {
      // The send goes on from the window it has.
    }
    // Reopening suspends, so the generation taken before it can no longer be relied on.
    if (!_life.current(generation)) co_return;
  }
  const bool store = hasFileStore();
  if (store) {
    // One file over the limit refuses the whole send before the request starts. With a limit of
    // 100 bytes, a file of 100 passes and one of 101 throws the 413 error.
    const int64_t largest = largestFile();
    for (const FilePtr& file : files) {
      if (file->size() > largest) throw tooLarge();
    }
  }
  std::function<async::Task<std::vector<ChatMessage>>(Api&)> request = [this, chatId, files, caption, replyTo,
                                                                        store](Api& api) {
    if (store) return _sendStoreFiles(api, chatId, files, caption, replyTo, std::nullopt);
    return FilesApi::sendFiles(api, chatId, files, caption, replyTo);
  };
  std::pair<std::vector<ChatMessage>, std::string> answered;
  std::exception_ptr failure;
  try {
    answered = co_await _routing.routedValue<std::vector<ChatMessage>>(chatId, request);
  } catch (...) {
    failure = std::current_exception();
  }
  // After a sign-out the send's outcome belongs to nobody.
  if (!_life.current(generation)) co_return;
  if (failure) std::rethrow_exception(failure);
  // The second half of the routed answer goes along with each message as its origin.
  for (const ChatMessage& message : answered.first) _links.sent(message, answered.second);
  _life.changed(_changes);
}

// ---- Delivery runs of the retry path -------------------------------------------------------------

bool FileOutbox::fileSendIdempotent(const app_state::PendingSend& send) const {
  if (send.storeFiles) return true;
  // Only these chats carry the multipart request's client id.
  const bool saved = _links.account() && _links.account()->id == send.chatId;
  // Without the store, a group or another person's chat qualifies, but the account's own chat does
  // not: for account 5, a send to chat 5 gives false.
  return isGroupChat(send.chatId) || (!saved && _home.isPerson(send.chatId));
}

void FileOutbox::resetFileUploads(const app_state::PendingSend& send) {
  if (!send.storeFiles) return;
  // The send does not record which uploader took its files, so each one is asked; a null upload
  // means that uploader has none for this chat and file.
  for (const auto& [key, uploader] : _uploaders) {
    for (const FilePtr& file : send.files) {
      if (std::shared_ptr<StoreUpload::Upload> upload = uploader->upload(send.chatId, file)) upload->resetForDelivery();
    }
  }
}

async::Task<std::vector<ChatMessage>> FileOutbox::fileAttempt(SendPtr send) {
  _checkGroupFiles(send->chatId);
  if (send->storeFiles) {
    const int64_t largest = largestFile();
    for (const FilePtr& file : send->files) {
      if (file->size() > largest) throw tooLarge();
    }
  }
  // Set on the first attempt and kept in the send, so a repeated request carries the same key as
  // the one before. The send's client id is preferred when it has one.
  if (!send->storeFiles && !send->filesKey) send->filesKey = send->clientId ? *send->clientId : Api::newClientId();
  // The two callbacks hold the send weakly, so a copy of them does not keep it alive. Once it is
  // gone, checkActive throws SendCancelled and owns answers false.
  std::weak_ptr<app_state::PendingSend> weak = send;
  StoreSendJob job;
  job.send = send;
  job.checkActive = [this, weak] {
    auto s = weak.lock();
    if (!s) throw SendCancelled();
    _links.checkSend(*s);
    _checkGroupFiles(s->chatId);
  };
  job.owns = [this, weak] {
    auto s = weak.lock();
    return s && _links.sendOurs(*s);
  };
  std::function<async::Task<std::vector<ChatMessage>>(Api&)> request = [this, send, job](Api& api) {
    if (send->storeFiles) return _sendStoreFiles(api, send->chatId, send->files, send->text, send->replyTo, job);
    return FilesApi::sendFiles(api, send->chatId, send->files, send->text, send->replyTo, send->filesKey);
  };
  std::pair<std::vector<ChatMessage>, std::string> answered =
      co_await _routing.routedValue<std::vector<ChatMessage>>(send->chatId, request);
  // Only the messages are returned and the origin is left out. Unlike _sendFilesNow, this step
  // does not itself pass the request's answer to the links.
  co_return std::move(answered.first);
}

void FileOutbox::_storeMemberDelivered(const SendPtr& send, size_t index, const ChatMessage& message) {
  // Idempotent by index: a member reported twice is dropped and announced once.
  if (send->delivered.contains(index)) return;
  send->delivered[index] = message;
  if (index < send->staged.size()) {
    // Copied, so the message stays valid whatever releasing it does to the send's own list.
    const ChatMessage staged = send->staged[index];
    _links.dropMember(send, staged);
  }
  _links.sent(message, std::nullopt);
  _life.changed(_changes);
}

void FileOutbox::_storeMemberErased(const SendPtr& send, size_t index) {
  // Delivery wins over erasure, and insert reports false for an index already erased, so a repeat
  // changes nothing.
  if (send->delivered.contains(index) || !send->erased.insert(index).second) return;
  if (index < send->staged.size()) {
    const ChatMessage staged = send->staged[index];
    _links.dropMember(send, staged);
  }
  _life.changed(_changes);
}

// ---- Releasing and forgetting --------------------------------------------------------------------

void FileOutbox::releaseFiles(const Files& files) {
  for (const FilePtr& file : files) {
    _progress.erase(file);
    // Disposal is handed to the life's tasks and not awaited, so releasing returns at once.
    _life.tasks().add(file->dispose());
  }
}

// Forgets the bookkeeping of the sends. It does not dispose the files, and _uploaders is left as
// it is.
void FileOutbox::endFileSends() {
  _staged.clear();
  _progress.clear();
  _delivered.clear();
  _erased.clear();
  _albumKeys.clear();
  _life.owe(_changes);
}

void FileOutbox::forgetStaged(int64_t stagedId) {
  // A change is owed only if something was erased. An id already handed to a pending send is no
  // longer here, so forgetting it does nothing.
  if (_staged.erase(stagedId) != 0) _life.owe(_changes);
}

void FileOutbox::forgetUpload(const std::string& uploadId) {
  // The upload id is not matched to an uploader here, so each one is told, and the tasks run on
  // without being awaited.
  for (const auto& [key, uploader] : _uploaders) _life.tasks().add(uploader->forgetUpload(uploadId));
}

}  // namespace plimo
