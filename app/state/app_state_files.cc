// Sending files: staged file messages and albums on the chat's send chain, the stored upload with a
// receipt per file, the multipart request where no store serves, and the small lookups the chat
// screen asks of a file (its progress, the file a staged message waits for, gone and stranger files).
//
// A file send is staged like a text and settled the same way (app_state_send.cc): the retry path
// makes a PendingSend delivered through the chat's chain; the once path makes one attempt. A
// stored-upload send keeps, between its delivery runs, which files the server already made a message
// for (or deleted meanwhile) and the album key they share, so a retry neither uploads nor announces a
// file twice. File sends are never written to disk; after a restart only the uploader's resume
// entries remain, and a new send of the same file continues where the server stands.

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
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_id.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/typing/typing_state.h"
#include "app/transfers/store_upload.h"

namespace plimo {
namespace {

using FilePtr = std::shared_ptr<IncomingFile>;
using Files = std::vector<FilePtr>;

// Digits come out lowest first, so each one is put in front of those before it: 71 gives 'z' (35),
// then '1', hence "1z". The loop tests its condition at the end so that 0 yields "0" and not an
// empty string.
std::string base36(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

ApiException tooLarge() { return ApiException(413, std::string(tr("Tệp vượt kích thước cho phép."))); }

// Rethrows to learn the type, so `error` must not be null. An exception that is not an
// ApiException says nothing about the server's side, so it counts as possibly written and the
// answer is false.
bool refusedBeforeWrite(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.rejectedBeforeWrite;
  } catch (...) {
    return false;
  }
}

// Compares pointers, not contents: the same document picked twice is two files here, as it is in
// the maps keyed by FileKey.
bool holds(const Files& files, const FilePtr& file) { return std::find(files.begin(), files.end(), file) != files.end(); }

}  // namespace

// ---- Rules and lookups ---------------------------------------------------------------------------

ApiException AppState::_groupFilesUnsupported() {
  return ApiException(400, std::string(tr("Nhóm chưa gửi được ảnh, video hay tệp.")), std::nullopt, false, false,
                      "group_files_unsupported");
}

bool AppState::groupFilesOn() const { return _session.user && _session.user->features.groupFiles; }

// Called again at several points of a send, not just at its start, because the feature flag is
// read from the session's user and may change while files wait in the chain or upload.
void AppState::_checkGroupFiles(int64_t chatId) const {
  if (isGroupChat(chatId) && !groupFilesOn()) throw _groupFilesUnsupported();
}

bool AppState::canRetryFiles(int64_t chatId) const {
  if (isGroupChat(chatId) && !groupFilesOn()) return false;
  return canRetryComposer(chatId);
}

int64_t AppState::_largestFile() const {
  return _session.user ? _session.user->limits.fileBytes : FilesApi::kMaxFileBytes;
}

bool AppState::_hasFileStore() const { return _session.user && _session.user->limits.store.has_value(); }

// One action stands for the whole list. Photos alone give "upload_photo", a photo with a video
// gives "upload_video", a photo with a PDF gives "upload_document". The emptiness test is needed
// because `all_of` is true for an empty list, which would otherwise count as photos.
std::string AppState::uploadAction(const Files& files) {
  const bool photos =
      !files.empty() && std::all_of(files.begin(), files.end(), [](const FilePtr& f) { return f->isImage(); });
  if (photos) return "upload_photo";
  const bool video =
      std::any_of(files.begin(), files.end(), [](const FilePtr& f) { return f->mime().rfind("video/", 0) == 0; });
  return video ? "upload_video" : "upload_document";
}

// A staged message's file is found in one of two places: through the PendingSend that owns the
// message once the retry path has taken it over, or in `_files.staged` before that. Null means
// that the message waits for no file.
FilePtr AppState::waitingFile(const ChatMessage& message) const {
  if (auto owner = _sends.pending.find(message.id); owner != _sends.pending.end() && !owner->second->files.empty()) {
    const app_state::PendingSend& send = *owner->second;
    // `staged` and `files` run in parallel, one message per file in the same order, so the index
    // of the message is the index of its file.
    for (size_t i = 0; i < send.staged.size() && i < send.files.size(); ++i) {
      if (send.staged[i].id == message.id) return send.files[i];
    }
    return nullptr;
  }
  auto staged = _files.staged.find(message.id);
  return staged == _files.staged.end() ? nullptr : staged->second;
}

std::optional<double> AppState::fileSendProgress(const ChatMessage& message) const {
  FilePtr file = waitingFile(message);
  if (!file) return std::nullopt;
  auto found = _files.progress.find(file);
  if (found == _files.progress.end()) return std::nullopt;
  return found->second;
}

// Empty until the upload reports a first fraction. Files of up to kProgressFileBytes get no
// progress callback in _sendStoreFiles, so for them there is nothing to show.
std::optional<double> AppState::uploadProgress(const FilePtr& file) const {
  auto found = _files.progress.find(file);
  if (found == _files.progress.end()) return std::nullopt;
  return found->second;
}

// Matches on chat and file and ignores the key's Api, so a file counts as done whichever server
// took it. Deleted messages count as done too: with A delivered, B erased and C untouched, the
// result is C alone. The order of `files` is kept.
Files AppState::unsentFiles(int64_t chatId, const Files& files) const {
  std::set<FilePtr> done;
  for (const auto& [key, message] : _files.delivered) {
    if (std::get<1>(key) == chatId) done.insert(std::get<2>(key));
  }
  for (const app_state::FileKey& key : _files.erased) {
    if (std::get<1>(key) == chatId) done.insert(std::get<2>(key));
  }
  Files out;
  for (const FilePtr& file : files) {
    if (!done.contains(file)) out.push_back(file);
  }
  return out;
}

// ---- Gone files and files from strangers ---------------------------------------------------------

bool AppState::fileGoneError(const ChatFile& file, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    const auto gone = e.body.find("gone");
    // Status 410 is not enough: _sendStoreFiles meets the same status for a deleted message. The
    // body must also carry `gone` set to true before the file is marked.
    if (e.status != 410 || gone == e.body.end() || *gone != true) return false;
  } catch (...) {
    return false;
  }
  markFilesGone({file.id});
  return true;
}

async::Task<bool> AppState::checkChatFile(ChatFile file) {
  if (file.gone) co_return false;
  std::exception_ptr failure;
  try {
    co_await MediaApi::checkFile(apiFor(file.botId), file.id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (fileGoneError(file, failure)) co_return false;
    try {
      // Rethrown to sort the failure by type. An ApiException is swallowed and the check goes on;
      // another kind of exception leaves through here to the caller, who then gets no answer about
      // the file.
      std::rethrow_exception(failure);
    } catch (const ApiException&) {
      // The server answered: the file is not known to be gone.
    }
  }
  // A window may have learnt meanwhile that the file is gone.
  for (const auto& [chat, window] : _chats.history) {
    for (const ChatMessage& message : window) {
      if (message.file && message.file->id == file.id && message.file->gone) co_return false;
    }
  }
  co_return true;
}

bool AppState::heldFromStranger(int64_t chatId, const ChatFile& file) const {
  return file.fromStranger && !_knownNotStranger(chatId);
}

// Returns the whole set, earlier choices included, and not just the ids added now. Ids already
// shown change nothing.
std::set<std::string> AppState::showStrangerFiles(const std::vector<std::string>& fileIds) {
  std::set<std::string> shown = _strangerFilesShown.value();
  shown.insert(fileIds.begin(), fileIds.end());
  _strangerFilesShown.set(shown);
  return shown;
}

// ---- Staging and the two paths -------------------------------------------------------------------

std::vector<ChatMessage> AppState::stageFiles(int64_t chatId, const Files& files, const std::string& caption,
                                              std::optional<int64_t> replyTo) {
  _checkGroupFiles(chatId);
  std::optional<std::string> album;
  // Taken before the per-file ids, so the album id never equals a message's counter value.
  if (files.size() >= 2) album = "pending-" + std::to_string(++_sends.localIds);
  std::vector<ChatMessage> staged;
  for (size_t i = 0; i < files.size(); ++i) {
    const IncomingFile& incoming = *files[i];
    ChatMessage message;
    // With the counter at 4 and two files, the album becomes "pending-5" and the messages get
    // kStagedIdBase + 6 and kStagedIdBase + 7.
    message.id = kStagedIdBase + ++_sends.localIds;
    message.botId = chatId;
    // The caption belongs to the first message of an album; the announcing loop of _sendStoreFiles
    // follows the same rule, so the staged album looks like the sent one.
    message.text = i == 0 ? caption : "";
    message.date = *instantFromMs(_environment.clock().wallMs());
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
    // Both maps use the message's id. _sendFilesTold removes the two entries again when a
    // PendingSend takes the message over.
    _sends.staged[message.id] = message;
    _files.staged[message.id] = files[i];
    _upsert(message);
    // Moved last, after the map and _upsert have used it.
    staged.push_back(std::move(message));
  }
  return staged;
}

// Wraps either path with what both need: the activity shown to the other side, stopped on success
// and on failure alike, and the clean-up of the files. On failure the files are not disposed of
// here, since a retry still has to read them.
async::Task<void> AppState::sendFiles(int64_t chatId, Files files, std::string caption,
                                      std::optional<int64_t> replyTo, FileSendOptions options) {
  _checkGroupFiles(chatId);
  std::function<void()> stopActivity = _typingState->personActivity(chatId, uploadAction(files));
  std::exception_ptr failure;
  try {
    // `files` goes in as a copy because the list is needed again below for the clean-up.
    async::Task<void> told = _sendFilesTold(chatId, files, std::move(caption), replyTo, std::move(options));
    co_await std::move(told);
  } catch (...) {
    // Kept instead of handled at once, so that stopActivity runs before the failure is passed on.
    failure = std::current_exception();
  }
  stopActivity();
  if (failure) {
    // A failed upload's progress is stale; a retry reports its own.
    for (const FilePtr& file : files) _files.progress.erase(file);
    std::rethrow_exception(failure);
  }
  _releaseFiles(files);
}

async::Task<void> AppState::_sendFilesTold(int64_t chatId, Files files, std::string caption,
                                           std::optional<int64_t> replyTo, FileSendOptions options) {
  // The once path is taken when the caller did not ask for retries or when the chat cannot retry
  // files at the moment.
  if (!options.retryTemporary || !canRetryFiles(chatId)) {
    // Read before the send joins the chain. A send that waited behind others then sees in
    // _sendFilesNow that the session has changed, and ends without sending.
    const uint64_t generation = _session.generation;
    std::function<async::Task<void>()> step = [this, chatId, files, caption, replyTo, generation] {
      return _sendFilesNow(chatId, files, caption, replyTo, generation);
    };
    co_await _chainSend(chatId, std::move(step));
    co_return;
  }
  auto send = std::make_shared<app_state::PendingSend>();
  send->chatId = chatId;
  send->generation = _session.generation;
  send->text = caption;
  send->files = files;
  send->staged = stageFiles(chatId, send->files, caption, replyTo);
  send->replyTo = replyTo;
  // Decided once at staging. The delivery runs, _fileSendIdempotent and _forgetStoreSend read this
  // field, so they agree on the path even if the account's limits change in between.
  send->storeFiles = _hasFileStore();
  send->composerMounted = std::move(options.composerMounted);
  // Ownership of each message moves from the staged maps to `_sends.pending`. From here
  // waitingFile finds the file through the send, and _storeMemberDelivered can tell whether the
  // message is still this send's.
  for (const ChatMessage& message : send->staged) {
    _sends.staged.erase(message.id);
    _files.staged.erase(message.id);
    _sends.pending[message.id] = send;
    _upsert(message);
  }
  notifyListeners();
  std::function<async::Task<void>()> step = [this, send] { return _deliverPending(send); };
  co_await _chainSend(chatId, std::move(step));
}

async::Task<void> AppState::_sendFilesNow(int64_t chatId, Files files, std::string caption,
                                          std::optional<int64_t> replyTo, uint64_t generation) {
  // The send may have waited in the chain for long; without this test it could go out under a
  // later session.
  if (!_current(generation)) co_return;
  _checkGroupFiles(chatId);
  if (_historyState->isDetached(chatId)) {
    try {
      co_await _historyState->openChat(chatId, true);
    } catch (...) {
      // The send goes on from the window it has.
    }
    if (!_current(generation)) co_return;
  }
  const bool store = _hasFileStore();
  if (store) {
    const int64_t largest = _largestFile();
    // Sizes are checked for the whole list before the first upload, so one file that is too large
    // stops the album while nothing has been sent yet.
    for (const FilePtr& file : files) {
      if (file->size() > largest) throw tooLarge();
    }
  }
  std::function<async::Task<std::vector<ChatMessage>>(Api&)> request = [this, chatId, files, caption, replyTo,
                                                                          store](Api& api) {
    // Without a job there is no PendingSend to keep state in; _sendStoreFiles then shows the
    // messages of a partly failed send itself.
    if (store) return _sendStoreFiles(api, chatId, files, caption, replyTo, std::nullopt);
    return FilesApi::sendFiles(api, chatId, files, caption, replyTo);
  };
  std::pair<std::vector<ChatMessage>, std::string> answered;
  std::exception_ptr failure;
  try {
    answered = co_await routedAt<std::vector<ChatMessage>>(chatId, request);
  } catch (...) {
    failure = std::current_exception();
  }
  // After a sign-out the send's outcome belongs to nobody.
  if (!_current(generation)) co_return;
  if (failure) std::rethrow_exception(failure);
  for (const ChatMessage& message : answered.first) _sent(message, answered.second);
  notifyListeners();
}

// ---- Delivery runs of the retry path -------------------------------------------------------------

bool AppState::_fileSendIdempotent(const app_state::PendingSend& send) const {
  // A stored upload can be repeated because finished files are remembered and skipped, and an
  // announcement carries the upload's own id.
  if (send.storeFiles) return true;
  // Only these chats carry the multipart request's client id.
  return isGroupChat(send.chatId) || (!isSaved(send.chatId) && _api->isPerson(send.chatId));
}

void AppState::_resetFileUploads(const app_state::PendingSend& send) {
  if (!send.storeFiles) return;
  // An upload may sit under more than one Api or account, so each uploader is asked. It answers
  // null for a file it holds no upload for.
  for (const auto& [key, uploader] : _files.uploaders) {
    for (const FilePtr& file : send.files) {
      if (std::shared_ptr<StoreUpload::Upload> upload = uploader->upload(send.chatId, file)) upload->resetForDelivery();
    }
  }
}

// One delivery run of the retry path. The rules on groups and sizes are checked anew in each run,
// since the user's features and limits may have changed since the last one.
async::Task<std::vector<ChatMessage>> AppState::_fileAttempt(SendPtr send) {
  _checkGroupFiles(send->chatId);
  if (send->storeFiles) {
    const int64_t largest = _largestFile();
    for (const FilePtr& file : send->files) {
      if (file->size() > largest) throw tooLarge();
    }
  }
  // Set in the first run and kept on the send, so a repeated multipart request carries the same
  // key as the first one. A client id the send already has is preferred to a new one.
  if (!send->storeFiles && !send->filesKey) send->filesKey = send->clientId ? *send->clientId : Api::newClientId();
  // The callbacks hold the send weakly, as they may be called after it has ended. Once it is
  // destroyed, `checkActive` throws SendCancelled and `owns` answers false.
  std::weak_ptr<app_state::PendingSend> weak = send;
  StoreSendJob job;
  job.send = send;
  job.checkActive = [this, weak] {
    auto s = weak.lock();
    if (!s) throw SendCancelled();
    _checkSend(*s);
    _checkGroupFiles(s->chatId);
  };
  job.owns = [this, weak] {
    auto s = weak.lock();
    return s && _sendOurs(*s);
  };
  std::function<async::Task<std::vector<ChatMessage>>(Api&)> request = [this, send, job](Api& api) {
    if (send->storeFiles) return _sendStoreFiles(api, send->chatId, send->files, send->text, send->replyTo, job);
    return FilesApi::sendFiles(api, send->chatId, send->files, send->text, send->replyTo, send->filesKey);
  };
  std::pair<std::vector<ChatMessage>, std::string> answered =
      co_await routedAt<std::vector<ChatMessage>>(send->chatId, request);
  co_return std::move(answered.first);
}

void AppState::_storeMemberDelivered(const SendPtr& send, size_t index, const ChatMessage& message) {
  // A later run reaches this again for files taken earlier; the guard keeps the message from being
  // shown a second time.
  if (send->delivered.contains(index)) return;
  send->delivered[index] = message;
  if (index < send->staged.size()) {
    const ChatMessage staged = send->staged[index];
    // The entry is removed only if it still points to this send.
    if (auto owner = _sends.pending.find(staged.id); owner != _sends.pending.end() && owner->second == send) {
      _sends.pending.erase(owner);
    }
    // The staged message goes before the real one is put in, so that the chat does not show the
    // file twice.
    _drop(staged);
  }
  _sent(message);
  notifyListeners();
}

void AppState::_storeMemberErased(const SendPtr& send, size_t index) {
  // `insert` reports false when the index was already there, so a repeated call ends here, as does
  // one for a file already delivered.
  if (send->delivered.contains(index) || !send->erased.insert(index).second) return;
  if (index < send->staged.size()) {
    const ChatMessage staged = send->staged[index];
    if (auto owner = _sends.pending.find(staged.id); owner != _sends.pending.end() && owner->second == send) {
      _sends.pending.erase(owner);
    }
    _drop(staged);
  }
  notifyListeners();
}

// ---- The stored upload ---------------------------------------------------------------------------

StoreUpload& AppState::_storeUpload(Api& api) {
  const std::optional<int64_t> account = _session.user ? std::optional(_session.user->id) : std::nullopt;
  // One uploader per Api and account, made on first use; 0 stands in the key for no signed-in
  // user. The operator creates an empty slot, which the next line fills.
  std::unique_ptr<StoreUpload>& uploader = _files.uploaders[{&api, account.value_or(0)}];
  if (!uploader) uploader = std::make_unique<StoreUpload>(api, account, _environment.clock(), _environment.keyValues());
  return *uploader;
}

// Works in three stages: upload each unfinished file for a receipt, announce the receipts in order
// as messages, then send what the store could not take as one multipart request. With a job,
// progress is kept on the send between runs; without one, a failure first shows what was already
// taken.
async::Task<std::vector<ChatMessage>> AppState::_sendStoreFiles(Api& api, int64_t chatId, Files files,
                                                                std::string caption, std::optional<int64_t> replyTo,
                                                                std::optional<StoreSendJob> job) {
  const uint64_t generation = _session.generation;
  SendPtr send = job ? job->send : nullptr;
  auto keyOf = [&api, chatId, &files](size_t i) { return app_state::FileKey{&api, chatId, files[i]}; };
  // Throws once the session, the group feature or the send no longer allows going on. It runs
  // before each step and is also handed to the uploader and to the announcement, which run for
  // longer.
  std::function<void()> check = [this, chatId, generation, &job] {
    if (!_current(generation)) throw SendCancelled();
    _checkGroupFiles(chatId);
    if (job && job->checkActive) job->checkActive();
  };
  auto ours = [&job] { return !job || !job->owns || job->owns(); };
  auto settled = [&send] { return send && send->settled; };
  auto doneWith = [&send](size_t i) { return send && (send->delivered.contains(i) || send->erased.contains(i)); };

  std::vector<ChatMessage> result;
  std::exception_ptr failure;
  try {
    check();
    const std::optional<std::string> album = _storeAlbumKey(api, chatId, files, send);

    StoreUpload& uploader = _storeUpload(api);
    std::map<size_t, std::string> receipts;
    std::optional<size_t> fallbackFrom;
    for (size_t i = 0; i < files.size(); ++i) {
      check();
      // The send's own record and the shared maps are both asked, so a new send of the same file
      // object skips the upload as well.
      if (doneWith(i) || _files.delivered.contains(keyOf(i)) || _files.erased.contains(keyOf(i))) continue;
      const FilePtr file = files[i];
      std::weak_ptr<app_state::PendingSend> weak = send;
      StoreUpload::Callback moved;
      if (send) {
        // Tells the retry that bytes or steps are moving.
        moved = [weak] {
          if (auto s = weak.lock(); s && s->retry) s->retry->madeProgress();
        };
      }
      StoreUpload::SendOptions options;
      if (file->size() > kProgressFileBytes) {
        std::function<bool()> owns = job ? job->owns : std::function<bool()>();
        // `hasJob` tells two cases apart that look alike through `weak`: the once path, which has
        // no send at all and may report, and a send that has ended, whose late reports must not
        // bring back a progress entry.
        options.progress = [this, weak, owns, file, hasJob = send != nullptr](double fraction) {
          if (_session.disposed || (owns && !owns())) return;
          if (hasJob) {
            auto s = weak.lock();
            if (!s || s->settled) return;
          }
          _files.progress[file] = fraction;
          notifyListeners();
        };
      }
      // The send's own signal lets its end abort a running upload; the once path passes a default
      // signal.
      async::AbortSignal abort = send ? send->done.signal() : async::AbortSignal();
      const std::string kind = file->isImage() ? "photo" : "document";
      bool unavailable = false;
      try {
        std::string receipt =
            co_await uploader.send(chatId, file, abort, send != nullptr, check, kind, moved, moved, options);
        receipts[i] = std::move(receipt);
      } catch (const StoreUnavailable&) {
        unavailable = true;
      }
      if (unavailable) {
        // The first file the store cannot take ends the uploads. With three files and a failure at
        // index 1, file 0 is announced with its receipt, and files 1 and 2 go by multipart.
        fallbackFrom = i;
        break;
      }
    }

    const size_t announced = fallbackFrom.value_or(files.size());
    for (size_t i = 0; i < announced; ++i) {
      check();
      if ((send && send->erased.contains(i)) || _files.erased.contains(keyOf(i))) continue;
      std::optional<ChatMessage> known;
      if (send) {
        if (auto d = send->delivered.find(i); d != send->delivered.end()) known = d->second;
      }
      if (!known) {
        if (auto d = _files.delivered.find(keyOf(i)); d != _files.delivered.end()) known = d->second;
      }
      // A file taken by an earlier run is not announced again. Its known message goes into the
      // result at its place, and the send's record is brought up to date.
      if (known) {
        result.push_back(*known);
        if (send) _storeMemberDelivered(send, i, *known);
        continue;
      }
      auto receipt = receipts.find(i);
      if (receipt == receipts.end()) throw std::logic_error("a stored file has no receipt");
      std::shared_ptr<StoreUpload::Upload> upload = uploader.upload(chatId, files[i]);
      // The upload's id goes along as the client id, so a repeated announcement of the same upload
      // names itself the same way.
      const std::string clientId = upload ? upload->id : "";
      const std::string text = i == 0 ? caption : "";
      ChatMessage message;
      bool deleted = false;
      try {
        message = co_await FilesApi::sendFileReceipt(api, chatId, receipt->second, text, album, check, clientId, replyTo);
      } catch (const ApiException& e) {
        // The server made the message in an earlier attempt and it has been deleted since. The
        // file counts as finished, because sending it again would bring back what was deleted.
        if (e.status != 410 || e.code != "message_deleted") throw;
        deleted = true;
      }
      if (deleted) {
        if (!ours() || settled()) throw SendCancelled();
        co_await uploader.forget(chatId, files[i]);
        _releaseFiles({files[i]});
        _files.erased.insert(keyOf(i));
        if (send) _storeMemberErased(send, i);
        continue;
      }
      // Asked again after each wait: the send may have been settled or taken away meanwhile, and
      // its records must then stay untouched.
      if (!ours() || settled()) throw SendCancelled();
      if (send && send->retry) {
        if (send->retry->cancelled()) throw SendCancelled();
        if (send->retry->expired()) throw SendRetryExpired();
        send->retry->madeProgress();
      }
      co_await uploader.forget(chatId, files[i]);
      if (!ours() || settled()) throw SendCancelled();
      _releaseFiles({files[i]});
      // Recorded in the shared map as well as on the send, so that unsentFiles and later sends of
      // this file object know of it before the album is complete.
      _files.delivered[keyOf(i)] = message;
      if (send) _storeMemberDelivered(send, i, message);
      result.push_back(message);
    }

    if (fallbackFrom) {
      check();
      Files rest;
      for (size_t i = *fallbackFrom; i < files.size(); ++i) {
        if (!doneWith(i)) rest.push_back(files[i]);
      }
      if (!rest.empty()) {
        // If the fallback starts later than file 0, the caption has already been dealt with in the
        // announcing loop.
        const std::string text = *fallbackFrom == 0 ? caption : "";
        std::exception_ptr refused;
        std::vector<ChatMessage> sent;
        try {
          sent = co_await FilesApi::sendFiles(api, chatId, rest, text, replyTo);
        } catch (...) {
          refused = std::current_exception();
        }
        if (refused) {
          // The request may have landed: a retry must not send these files again.
          if (send && temporarySendFailure(refused) && !refusedBeforeWrite(refused)) {
            throw app_state::UnsafeFileSend(refused);
          }
          std::rethrow_exception(refused);
        }
        result.insert(result.end(), sent.begin(), sent.end());
      }
      // Covers the files left out of `rest` too, so that no resume entry outlives a send that is
      // complete.
      for (size_t i = *fallbackFrom; i < files.size(); ++i) co_await uploader.forget(chatId, files[i]);
    }

    _storeSendComplete(chatId, files, album);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return result;
  // The once path: what the server already took is shown before the failure is told.
  if (!job && _current(generation)) {
    // The retry path needs none of this, as _storeMemberDelivered has shown each message when it
    // was taken.
    for (const ChatMessage& message : result) _sent(message);
    notifyListeners();
  }
  std::rethrow_exception(failure);
}

std::optional<std::string> AppState::_storeAlbumKey(Api& api, int64_t chatId, const Files& files,
                                                   const SendPtr& send) {
  if (files.empty()) return std::nullopt;
  // The first file's remembered key wins over the send's. If A, B and C were sent as an album and
  // only A arrived, a new send of B and C finds the key under B and joins the same album.
  auto first = _files.albumKeys.find(app_state::FileKey{&api, chatId, files[0]});
  // A single file is an album only when an earlier run of its send made it one.
  if (files.size() < 2 && first == _files.albumKeys.end()) return std::nullopt;
  std::string album;
  if (first != _files.albumKeys.end()) {
    album = first->second;
  } else if (send && send->albumKey) {
    album = *send->albumKey;
  } else {
    // The clock part is the wall time in milliseconds times 1000, in base 36. At 1 ms with the
    // counter reaching 7 the key is "a" + "rs" + "7". The counter keeps two keys made in the same
    // millisecond apart.
    album = "a" + base36(static_cast<uint64_t>(_environment.clock().wallMs()) * 1000) + std::to_string(++_sends.localIds);
  }
  if (send) send->albumKey = album;
  // Every file gets the key, so whichever of them a later send starts with, the album is found.
  for (const FilePtr& file : files) _files.albumKeys[app_state::FileKey{&api, chatId, file}] = album;
  return album;
}

void AppState::_storeSendComplete(int64_t chatId, const Files& files, const std::optional<std::string>& album) {
  std::set<FilePtr> finished(files.begin(), files.end());
  if (album) {
    // Files of the same album from earlier sends are finished too. They have to be collected
    // before the keys are erased below, as the keys are what links them.
    for (const auto& [key, value] : _files.albumKeys) {
      if (std::get<1>(key) == chatId && value == *album) finished.insert(std::get<2>(key));
    }
    std::erase_if(_files.albumKeys,
                  [&](const auto& entry) { return std::get<1>(entry.first) == chatId && entry.second == *album; });
  }
  // With the records gone, the same file object can be sent to this chat again as a new message.
  std::erase_if(_files.delivered, [&](const auto& entry) {
    return std::get<1>(entry.first) == chatId && finished.contains(std::get<2>(entry.first));
  });
  std::erase_if(_files.erased,
                [&](const auto& key) { return std::get<1>(key) == chatId && finished.contains(std::get<2>(key)); });
}

void AppState::_releaseFiles(const Files& files) {
  for (const FilePtr& file : files) {
    _files.progress.erase(file);
    // Disposal runs as a background task; the send does not wait for it.
    _tasks.add(file->dispose());
  }
}

// Clears the per-file state of the sends. The uploaders are left alone here.
void AppState::_endFileSends() {
  _files.staged.clear();
  _files.progress.clear();
  _files.delivered.clear();
  _files.erased.clear();
  _files.albumKeys.clear();
}

void AppState::_forgetStoreSend(app_state::PendingSend& send) {
  if (!send.storeFiles || send.files.empty()) return;
  const int64_t chat = send.chatId;
  std::set<std::string> albums;
  if (send.albumKey) albums.insert(*send.albumKey);
  // Starts from the send's own album and adds the albums its files were given in other sends.
  for (const auto& [key, album] : _files.albumKeys) {
    if (std::get<1>(key) == chat && holds(send.files, std::get<2>(key))) albums.insert(album);
  }
  // Grows from the send's files to whole albums, and must be filled before the keys are erased.
  // The delivered, erased and resume entries of an album then go together, and no later send joins
  // a half-forgotten one.
  std::set<FilePtr> forgotten(send.files.begin(), send.files.end());
  for (const auto& [key, album] : _files.albumKeys) {
    if (std::get<1>(key) == chat && albums.contains(album)) forgotten.insert(std::get<2>(key));
  }
  std::erase_if(_files.albumKeys,
                [&](const auto& entry) { return std::get<1>(entry.first) == chat && albums.contains(entry.second); });
  std::erase_if(_files.delivered, [&](const auto& entry) {
    return std::get<1>(entry.first) == chat && forgotten.contains(std::get<2>(entry.first));
  });
  std::erase_if(_files.erased,
                [&](const auto& key) { return std::get<1>(key) == chat && forgotten.contains(std::get<2>(key)); });
  for (const auto& [key, uploader] : _files.uploaders) {
    // The waiting is left to the task list, since this method is not a coroutine and its caller
    // gets no result to wait for.
    for (const FilePtr& file : forgotten) _tasks.add(uploader->forget(chat, file));
  }
  send.delivered.clear();
  send.erased.clear();
  send.albumKey.reset();
}

}  // namespace plimo
