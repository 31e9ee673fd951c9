#pragma once

// Sending files: staged file messages and albums on the chat's send chain, the stored upload with a
// receipt per file, the multipart request where no store serves, and the small lookups the chat
// screen asks of a file (its progress, the file a staged message waits for, gone and stranger files).
//
// A file send is staged like a text and settled the same way, through the text sends the service
// reaches by its links: the retry path makes a PendingSend delivered through the chat's chain; the
// once path makes one attempt. A stored-upload send keeps, between its delivery runs, which files the
// server already made a message for (or deleted meanwhile) and the album key they share, so a retry
// neither uploads nor announces a file twice. File sends are never written to disk; after a restart
// only the uploader's resume entries remain, and a new send of the same file continues where the
// server stands.
//
// Views that show only file sends (their progress, the files a staged message waits for, the files
// from strangers the user chose to see) listen to `changes()` (with the state's core).
//
// No GTK here. Main thread only.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/async/clock.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/records/account.h"
#include "app/records/chat_file.h"
#include "app/records/chat_message.h"
#include "app/state/chat_routing.h"
#include "app/state/outbox/pending_send.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;
class IncomingFile;
class LocalStore;
class StoreUpload;
class TypingState;

namespace app_state {

struct FileSendOptions {
  // Whether the composer that started the send is still on screen (none: it is not).
  std::function<bool()> composerMounted;
  // The retry path: the files stay as staged messages through failures until sent or discarded.
  bool retryTemporary = false;
};

}  // namespace app_state

// What the file sends need of the rest of the state: the account, the chats, and the text sends
// whose staging, chains and delivery runs file sends share.
class FileOutboxLinks {
 public:
  using SendPtr = std::shared_ptr<app_state::PendingSend>;

  // The signed-in account; null while signed out.
  virtual const Account* account() const = 0;
  virtual bool canRetryComposer(int64_t chatId) const = 0;
  virtual bool knownNotStranger(int64_t chatId) const = 0;
  virtual void markFilesGone(const std::vector<std::string>& fileIds) = 0;
  // A loaded window of some chat shows the file as gone.
  virtual bool shownGone(const std::string& fileId) const = 0;
  // The chat's window is not at its newest messages: a send opens the chat again first.
  virtual bool detached(int64_t chatId) const = 0;
  virtual async::Task<void> reopenChat(int64_t chatId) = 0;

  // ---- The text sends ----
  // The next value of the staged-id counter, and the id of a staged message (above every server id).
  virtual int64_t nextLocalId() = 0;
  virtual int64_t nextStagedId() = 0;
  // Shows a staged message no send owns yet.
  virtual void stage(const ChatMessage& message) = 0;
  // The staged message belongs to `send` from now on.
  virtual void own(const ChatMessage& message, const SendPtr& send) = 0;
  // The send that owns the staged message; none when no send does.
  virtual const app_state::PendingSend* ownerOf(int64_t stagedId) const = 0;
  // One member of `send` is done with: its staged message leaves the chat.
  virtual void dropMember(const SendPtr& send, const ChatMessage& staged) = 0;
  virtual void sent(const ChatMessage& message, std::optional<std::string> origin) = 0;
  // Runs `step` after the chat's earlier sends.
  virtual async::Task<void> chainSend(int64_t chatId, std::function<async::Task<void>()> step) = 0;
  // The delivery run of a retry-path send.
  virtual async::Task<void> deliverPending(SendPtr send) = 0;
  // Throws when the send was cancelled, settled, or its retries ran out.
  virtual void checkSend(const app_state::PendingSend& send) const = 0;
  virtual bool sendOurs(const app_state::PendingSend& send) const = 0;

  virtual ~FileOutboxLinks() = default;
};

class FileOutbox {
 public:
  using SendPtr = FileOutboxLinks::SendPtr;
  using FileSendOptions = app_state::FileSendOptions;
  // Files larger than this get upload progress.
  static constexpr int64_t kProgressFileBytes = 52428800;

  // Everything given must outlive the service.
  FileOutbox(StateLife& life, ChatRouting& routing, Api& home, async::Clock& clock, LocalStore& keyValues,
             TypingState& typing, FileOutboxLinks& links);
  ~FileOutbox();
  FileOutbox(const FileOutbox&) = delete;
  FileOutbox& operator=(const FileOutbox&) = delete;

  // Told after every change of the file sends' progress, staging or settling.
  AreaNotifier& changes() { return _changes; }

  // ---- Sending files ----
  // Sends the files as one message each (an album for two or more) after the chat's earlier sends.
  // A group without group files fails at once with the group-files refusal, staging nothing. On
  // success the files are released.
  async::Task<void> sendFiles(int64_t chatId, std::vector<std::shared_ptr<IncomingFile>> files, std::string caption,
                              std::optional<int64_t> replyTo, FileSendOptions options = {});
  // One staged message per file, in file order (the caption on the first); throws the group-files
  // refusal. The caller notifies.
  std::vector<ChatMessage> stageFiles(int64_t chatId, const std::vector<std::shared_ptr<IncomingFile>>& files,
                                      const std::string& caption, std::optional<int64_t> replyTo);
  bool canRetryFiles(int64_t chatId) const;
  bool groupFilesOn() const;
  // The upload progress of the file a staged message waits for; none while not tracked.
  std::optional<double> fileSendProgress(const ChatMessage& message) const;
  std::shared_ptr<IncomingFile> waitingFile(const ChatMessage& message) const;
  // The files of the list not yet announced to (nor deleted in) the chat by a stored-upload send.
  std::vector<std::shared_ptr<IncomingFile>> unsentFiles(int64_t chatId,
                                                         const std::vector<std::shared_ptr<IncomingFile>>& files) const;
  // The activity a send of these files shows: "upload_photo", "upload_video" or "upload_document".
  static std::string uploadAction(const std::vector<std::shared_ptr<IncomingFile>>& files);
  // Whether the server still has the file; a gone answer marks it gone. Failures other than the
  // server's answers reach the caller.
  async::Task<bool> checkChatFile(ChatFile file);
  // True (after marking the file gone) when `error` says the server lost the file for good.
  bool fileGoneError(const ChatFile& file, const std::exception_ptr& error);
  // The file ids whose content from a stranger the user chose to see.
  async::ObservableValue<std::set<std::string>>& strangerFilesShown() { return _strangerFilesShown; }
  std::set<std::string> showStrangerFiles(const std::vector<std::string>& fileIds);
  bool heldFromStranger(int64_t chatId, const ChatFile& file) const;
  // The group-files refusal (also for voice sends): 400 "group_files_unsupported".
  static ApiException _groupFilesUnsupported();
  void _checkGroupFiles(int64_t chatId) const;

  // ---- Composer ----
  // The upload progress (0 to 1) of a file a send is uploading now; none before any is known or for
  // files too small to report it.
  std::optional<double> uploadProgress(const std::shared_ptr<IncomingFile>& file) const;

  // ---- What the rest of the state asks ----
  // The largest file the signed-in account may send, and whether its limits name a file store.
  int64_t largestFile() const;
  bool hasFileStore() const;
  // The uploader of the client and the signed-in account, made on first use.
  StoreUpload& storeUpload(Api& api);
  // Every uploader forgets the upload with this client id (a voice clip's, say).
  void forgetUpload(const std::string& uploadId);
  // The attempt of a delivery run of a file send.
  async::Task<std::vector<ChatMessage>> fileAttempt(SendPtr send);
  // A retried stored-upload send starts each upload again from what the server confirmed.
  void resetFileUploads(const app_state::PendingSend& send);
  // Whether the delivery runs of the send may repeat its request.
  bool fileSendIdempotent(const app_state::PendingSend& send) const;
  // The files' progress goes, and the files are released.
  void releaseFiles(const std::vector<std::shared_ptr<IncomingFile>>& files);
  // A settled or discarded stored-upload send: what it kept for a next run goes.
  void forgetStoreSend(app_state::PendingSend& send);
  // A staged message no send owns was discarded.
  void forgetStaged(int64_t stagedId);
  // Sign-out: what the sends of the session kept is forgotten; the uploaders stay for the steps still
  // winding down (their resume entries are the device's, by account). Tells nobody.
  void endFileSends();

 private:
  // A stored-upload file is known by (client, chat, file): the same file sent into two chats, or
  // through two servers, is two uploads.
  using FileKey = std::tuple<const Api*, int64_t, std::shared_ptr<IncomingFile>>;
  struct StoreSendJob {
    SendPtr send;
    std::function<void()> checkActive;
    std::function<bool()> owns;
  };

  async::Task<void> _sendFilesTold(int64_t chatId, std::vector<std::shared_ptr<IncomingFile>> files,
                                   std::string caption, std::optional<int64_t> replyTo, FileSendOptions options);
  async::Task<void> _sendFilesNow(int64_t chatId, std::vector<std::shared_ptr<IncomingFile>> files, std::string caption,
                                  std::optional<int64_t> replyTo, uint64_t generation);
  async::Task<std::vector<ChatMessage>> _sendStoreFiles(Api& api, int64_t chatId,
                                                        std::vector<std::shared_ptr<IncomingFile>> files,
                                                        std::string caption, std::optional<int64_t> replyTo,
                                                        std::optional<StoreSendJob> job);
  // The album key the files of a stored-upload send share (kept from an earlier run, else the
  // send's, else a new one); none for a single file that was never part of one.
  std::optional<std::string> _storeAlbumKey(Api& api, int64_t chatId,
                                            const std::vector<std::shared_ptr<IncomingFile>>& files,
                                            const SendPtr& send);
  // A stored-upload send completed: what it kept for a next run goes.
  void _storeSendComplete(int64_t chatId, const std::vector<std::shared_ptr<IncomingFile>>& files,
                          const std::optional<std::string>& album);
  void _storeMemberDelivered(const SendPtr& send, size_t index, const ChatMessage& message);
  void _storeMemberErased(const SendPtr& send, size_t index);

  StateLife& _life;
  ChatRouting& _routing;
  Api& _home;
  async::Clock& _clock;
  LocalStore& _keyValues;
  TypingState& _typing;
  FileOutboxLinks& _links;
  AreaNotifier _changes;

  // Files of staged messages that no send owns yet, by staged id.
  std::map<int64_t, std::shared_ptr<IncomingFile>> _staged;
  // Upload progress (0 to 1) of the files large enough to show it.
  std::map<std::shared_ptr<IncomingFile>, double> _progress;
  // The uploader of each client and account, made on first use; the uploaders use the clients.
  std::map<std::pair<const Api*, int64_t>, std::unique_ptr<StoreUpload>> _uploaders;
  // What one delivery run of a stored-upload send leaves for the next: the message the server made
  // for a file, the files whose message was deleted before its receipt was taken, and the album key
  // the files of one send share.
  std::map<FileKey, ChatMessage> _delivered;
  std::set<FileKey> _erased;
  std::map<FileKey, std::string> _albumKeys;
  async::ObservableValue<std::set<std::string>> _strangerFilesShown;
};

}  // namespace plimo
