#pragma once

// StoreUpload: one file moved to the service in chunks, so that a lost connection, a slow link, an
// expired ticket or a restart costs at most the chunk in flight. The answer is a receipt text that the
// caller posts with its message (Api's receipt sends) before it calls forget().
//
// The exchange: a reservation on the chat's server gives an upload id, an upload URL, a ticket and a
// chunk size; a HEAD on the URL tells (in "Upload-Offset") how many bytes the server holds; each PUT
// carries one byte range, and the answer to the one that completes the file carries the receipt; a
// ticket request renews the ticket of a known upload.
//
// A reservation is remembered in the device key-value store under a key derived from the account,
// the server, the chat and the file's name, size, type, time and first and last 64 KiB, so a send of
// the same file after a restart continues where the server stands instead of starting over.
//
// Everything runs on the UI loop. The uploader does not serialise sends: its callers send one file at
// a time per chat. A send uses the uploader and its server client: its owner ends (drops) running
// sends before either goes away.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/api/upload_answer.h"
#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"
#include "app/async/memo.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/kit/url.h"
#include "app/localstores/incoming_file.h"
#include "app/localstores/local_store.h"

namespace plimo {

class Api;
class ApiException;
namespace testing {
struct StoreUploadAccess;
}

// The upload service cannot take this file now; send it the multipart way instead. No text.
class StoreUnavailable : public std::runtime_error {
 public:
  StoreUnavailable() : std::runtime_error("StoreUnavailable") {}
};

// What the uploader needs of a server client. Failures: ApiException for an answer of the service
// (and for no connection on the two JSON calls); on uploadBytes, async::AbortedError when the abort
// signal stopped it and async::TransportError when no HTTP answer came.
class UploadServer {
 public:
  virtual ~UploadServer() = default;

  virtual kit::Origin origin() const = 0;
  // POST chat path + "/uploads" {"name", "size", "mime", "kind"} (group-file rule first).
  virtual async::Task<Json> reserveUpload(int64_t chatId, std::shared_ptr<IncomingFile> file,
                                          std::function<void()> check, std::string kind) = 0;
  // POST chat path + "/uploads/" + id + "/ticket" {} (group-file rule first).
  virtual async::Task<Json> refreshUploadTicket(int64_t chatId, std::string uploadId, std::function<void()> check) = 0;
  // "HEAD" or "PUT" to the absolute upload URL with only "Authorization: PLIMO-Upload <ticket>" and,
  // when given, "Content-Range"; no header deadline. With bytes and onBytesSent, reports the body bytes
  // handed to the connection after each slice.
  virtual async::Task<UploadAnswer> uploadBytes(std::string method, std::string url, std::string ticket,
                                                async::AbortSignal abort, std::optional<async::BytesPtr> bytes,
                                                std::optional<std::string> range,
                                                std::function<void(uint64_t)> onBytesSent) = 0;
};

// The server client's upload operations (UploadsApi::reserveUpload, refreshUploadTicket and uploadBytes).
std::shared_ptr<UploadServer> uploadServerOf(Api& api);

class StoreUpload {
 public:
  static constexpr int64_t kMaxChunk = 8388608;
  static constexpr int64_t kSlowChunk = 1048576;
  static constexpr int64_t kKeyEdgeBytes = 65536;
  static constexpr int kMaxBackOffs = 5;
  static constexpr int kMaxRenewals = 5;

  // One reserved upload. The app state reads it after a send (its id is the message's client id)
  // and resets it before a new delivery attempt.
  struct Upload {
    std::string id;
    std::string url;
    std::string ticket;
    int64_t chunk = kMaxChunk;
    std::optional<int64_t> slowCap;
    int64_t offset = 0;
    int64_t committed = 0;
    int64_t sentMark = 0;
    std::optional<std::string> receipt;
    std::optional<int64_t> receiptExpiryMs;  // wall time
    bool needsTicket = false;

    // From the answer of a reservation or ticket request, or a remembered upload: "upload_id", "url"
    // and "ticket" must be text (FormatError otherwise; "url" an absolute http or https URL), "chunk"
    // counts when it is an integer above 0 and is capped at 8 MiB.
    static Upload fromJson(const Json& value);
    // {"upload_id", "url", "ticket", "chunk"}.
    Json toJson() const;
    // Before a new delivery attempt: receipt cleared, a ticket due, sentMark back to committed, slow
    // cap cleared.
    void resetForDelivery();
  };

  using Check = std::function<void()>;
  using Callback = std::function<void()>;

  struct SendOptions {
    // Fractions 0..1 that never decrease.
    std::function<void(double)> progress;
    // Gets Upload::toJson after a reservation and after each ticket fetch; when set, no resume key is used.
    std::function<void(const Json&)> remember;
    // The Upload::toJson form to continue from when the pair has no upload in memory.
    std::optional<Json> resume;
  };

  // `accountId` none: no resume key is written or read. `clock` and `store` must outlive the uploader.
  StoreUpload(std::shared_ptr<UploadServer> server, std::optional<int64_t> accountId, async::Clock& clock,
              LocalStore& store);
  StoreUpload(Api& api, std::optional<int64_t> accountId, async::Clock& clock, LocalStore& store);
  StoreUpload(const StoreUpload&) = delete;
  StoreUpload& operator=(const StoreUpload&) = delete;

  // Uploads `file` (by identity: only a new send of this very object finds its upload in memory) into
  // the chat and gives the receipt. `check` runs at the start and after every wait; what it throws
  // ends the send unchanged. `automatic`: an outer retry policy runs the send (failures are passed on
  // at once, a still valid receipt is reused). Failures: ApiException, StoreUnavailable, the abort,
  // or the check's own.
  async::Task<std::string> send(int64_t chatId, std::shared_ptr<IncomingFile> file, async::AbortSignal abort,
                                bool automatic, Check check, std::string kind, Callback onCommitted,
                                Callback onSending, SendOptions options = {});

  // The pair's upload in memory, or null.
  std::shared_ptr<Upload> upload(int64_t chatId, const std::shared_ptr<IncomingFile>& file) const;

  // Drops the pair's upload and resume key; a known resume key is cleared in the store.
  async::Task<void> forget(int64_t chatId, std::shared_ptr<IncomingFile> file);
  // forget() for every pair whose upload has this id.
  async::Task<void> forgetUpload(std::string uploadId);

  // The device store key of a resume record: "plimochat.store_upload.v2." + SHA-256 (hex) of the
  // compact JSON of [account, origin, chat, name, size, mime, time ms or null, head digest, tail digest].
  static std::string resumeKey(int64_t accountId, const kit::Origin& origin, int64_t chatId,
                               const IncomingFile& file, const std::string& headHex, const std::string& tailHex);
  // The wall time (ms) until which a receipt may be handed out again: its "exp" minus 30 s, else now +
  // 300 s.
  static int64_t receiptUntil(const std::string& receipt, int64_t nowMs);

 private:
  friend struct testing::StoreUploadAccess;

  using Pair = std::pair<int64_t, const IncomingFile*>;
  struct Entry {
    std::weak_ptr<IncomingFile> file;
    std::shared_ptr<Upload> upload;
  };
  class Send;

  static bool _unavailable(const ApiException& e, bool automatic, bool missing = true);
  // The answer's JSON object ({} when the body is not one); ApiException for a status of 400 or more.
  static Json _read(const UploadAnswer& answer);

  async::Task<Json> _ticket(int64_t chatId, std::string uploadId, Check check, bool automatic,
                            bool missingIsUnavailable = true);
  async::Task<std::string> _savedKey(int64_t chatId, std::shared_ptr<IncomingFile> file);
  async::Task<std::optional<std::string>> _load(std::string key);
  async::Task<void> _save(std::string key, std::string text);
  // The probe and the chunks, with ticket renewals and back-off.
  async::Task<std::string> _transfer(Send& s, std::shared_ptr<Upload> upload, bool resumed);
  static async::Task<async::BytesPtr> _readRange(std::shared_ptr<IncomingFile> file, int64_t start, int64_t end);

  std::shared_ptr<Upload> _find(const Pair& pair) const;
  void _put(const Pair& pair, const std::shared_ptr<IncomingFile>& file, std::shared_ptr<Upload> upload);

  std::shared_ptr<UploadServer> _server;
  std::optional<int64_t> _accountId;
  async::Clock& _clock;
  LocalStore& _store;
  std::map<Pair, Entry> _uploads;
  std::map<Pair, std::string> _keys;
  async::Memo<void> _legacySweep;
  bool _legacySwept = false;
};

}  // namespace plimo
