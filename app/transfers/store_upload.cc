/*
 * Sends a file in chunks to an upload server and yields the receipt given once the server holds it
 * all. A send takes its upload from memory, from the caller's resume record or from an id in the
 * local store, or else reserves a new one. The transfer loop then asks for the held offset where
 * needed, PUTs one range at a time, and after a failure rethrows, renews the ticket, or pauses and
 * asks again. The Upload object is shared by the map, the running send and the progress watch, so
 * its offsets and chunk cap outlast one send. The caller's check is repeated between steps,
 * because things may change during a wait.
 */
#include "app/transfers/store_upload.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/api/api_exception.h"
#include "app/async/microtask.h"
#include "app/async/sleep.h"
#include "app/async/soup.h"
#include "app/kit/base64.h"
#include "app/kit/log.h"
#include "app/kit/sha256.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/instant.h"

namespace plimo {
namespace {

constexpr std::string_view kResumePrefix = "plimochat.store_upload.v2.";
// Taken off a receipt's own expiry, so one about to lapse already counts as expired.
constexpr int64_t kReceiptSpareMs = 30000;
// The life assumed for a receipt whose expiry cannot be read.
constexpr int64_t kReceiptFallbackMs = 300000;

// Status 502 puts a malformed answer among the errors that _transfer retries for a send that is
// not automatic.
ApiException badUploadAnswer() { return ApiException(502, std::string(tr("Phản hồi tải lên không hợp lệ."))); }

// A decimal integer with an optional sign and nothing else; none when it does not fit.
std::optional<int64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so value never overflows. For 9223372036854775808 the value is
    // 922337203685477580 before the last digit and the bound is 922337203685477579, hence none.
    // The sign is applied later, so the lowest int64_t is refused too.
    if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string requiredUrl(const Json& value) {
  std::string url = kit::reqString(value, "url");
  if (!kit::isHttpUrl(url)) throw FormatError("url: expected an absolute http or https URL");
  return url;
}

}  // namespace

// ---- Answers -----------------------------------------------------------------------------------

Json StoreUpload::_read(const UploadAnswer& answer) {
  // A body that is not valid UTF-8 or not a JSON object reads as an empty object. An error status
  // thus still surfaces with its own code and a general text, and on success the caller judges the
  // fields it misses.
  Json decoded = Json::object();
  if (kit::isValidUtf8(answer.body)) decoded = kit::parseJsonObject(answer.body).value_or(Json::object());
  if (answer.status < 400) return decoded;
  std::optional<std::string> error = kit::asString(decoded.value("error", Json()));
  throw ApiException(answer.status, error ? *error : trf("Máy chủ báo lỗi {code}.", {{"code", answer.status}}),
                     answer.header("retry-after"));
}

// ---- Uploads -----------------------------------------------------------------------------------

StoreUpload::Upload StoreUpload::Upload::fromJson(const Json& value) {
  Upload upload;
  upload.id = kit::reqString(value, "upload_id");
  upload.url = requiredUrl(value);
  upload.ticket = kit::reqString(value, "ticket");
  std::optional<int64_t> chunk = kit::asInt(value.value("chunk", Json()));
  // A missing, zero or negative size becomes kMaxChunk and a larger one is capped, so chunk is at
  // least 1 and the transfer loop can advance.
  upload.chunk = chunk && *chunk > 0 ? std::min(*chunk, kMaxChunk) : kMaxChunk;
  return upload;
}

// Uses the field names fromJson reads, so the record can come back as options.resume. Offsets and
// receipt are left out: a resumed send learns the offset from its first HEAD.
Json StoreUpload::Upload::toJson() const {
  return Json{{"upload_id", id}, {"url", url}, {"ticket", ticket}, {"chunk", chunk}};
}

// Makes the next send fetch a new ticket and receipt, while committed and offset stay, so
// confirmed bytes are not all sent again. The sent mark falls back to committed, so progress
// beyond it is announced anew.
void StoreUpload::Upload::resetForDelivery() {
  receipt.reset();
  receiptExpiryMs.reset();
  needsTicket = true;
  sentMark = committed;
  slowCap.reset();
}

// ---- One send ----------------------------------------------------------------------------------

class StoreUpload::Send {
 public:
  int64_t chatId = 0;
  std::shared_ptr<IncomingFile> file;
  async::AbortSignal abort;
  bool automatic = false;
  Check check;
  Callback onCommitted;
  Callback onSending;
  SendOptions options;
  // Set when the caller's check threw: its failure ends the send as it is.
  bool checkFailed = false;

  void runCheck() {
    if (!check) return;
    try {
      check();
    } catch (...) {
      // Lets handlers tell the caller's own exception from the server's: a 404 thrown by the check
      // must not clear a saved record.
      checkFailed = true;
      throw;
    }
  }
  void committed() {
    if (onCommitted) onCommitted();
  }
  void report(double fraction) {
    // The lower bound is the last value told, so progress never runs backwards. When 0.5 was told
    // and a probe finds only 0.3, the caller hears nothing until 0.5 is passed.
    fraction = std::clamp(fraction, _last, 1.0);
    if (fraction <= _last) return;
    _last = fraction;
    if (options.progress) options.progress(fraction);
  }
  void remember(const Upload& upload) {
    if (options.remember) options.remember(upload.toJson());
  }

 private:
  double _last = 0.0;
};

// ---- The uploader ------------------------------------------------------------------------------

StoreUpload::StoreUpload(std::shared_ptr<UploadServer> server, std::optional<int64_t> accountId, async::Clock& clock,
                         LocalStore& store)
    : _server(std::move(server)), _accountId(accountId), _clock(clock), _store(store) {}

StoreUpload::StoreUpload(Api& api, std::optional<int64_t> accountId, async::Clock& clock, LocalStore& store)
    : StoreUpload(uploadServerOf(api), accountId, clock, store) {}

// Decides which server errors become StoreUnavailable. With `missing`, a 404 counts for automatic
// sends too, unless its code is bot_not_here. The rest counts only for sends that are not
// automatic: status 0, 408, and 500 upwards except 507.
bool StoreUpload::_unavailable(const ApiException& e, bool automatic, bool missing) {
  if (missing && e.status == 404 && e.code != "bot_not_here") return true;
  return !automatic && (e.status == 0 || e.status == 408 || (e.status >= 500 && e.status != 507));
}

async::Task<Json> StoreUpload::_ticket(int64_t chatId, std::string uploadId, Check check, bool automatic,
                                       bool missingIsUnavailable) {
  try {
    co_return co_await _server->refreshUploadTicket(chatId, std::move(uploadId), std::move(check));
  } catch (const ApiException& e) {
    if (!_unavailable(e, automatic, missingIsUnavailable)) throw;
  }
  // Reached only when the handler above found that the error counts as unavailable.
  throw StoreUnavailable();
}

// Reads `exp`, in seconds, from the base64url JSON before the first dot, or from the whole text
// when there is no dot. An exp of 2000 gives 2000000 ms, less the spare 1970000. Where a step
// fails, the fallback counts from nowMs.
int64_t StoreUpload::receiptUntil(const std::string& receipt, int64_t nowMs) {
  const std::string head = receipt.substr(0, receipt.find('.'));
  if (std::optional<std::string> bytes = kit::base64UrlDecode(head); bytes && kit::isValidUtf8(*bytes)) {
    if (std::optional<Json> claims = kit::parseJsonObject(*bytes)) {
      if (std::optional<double> exp = kit::asNumber(claims->value("exp", Json()))) {
        // Stays a double until the range check has passed, because casting a NaN, infinite or too
        // large value to int64_t is undefined.
        const double ms = std::trunc(*exp * 1000.0);
        // Beyond any real date the receipt counts as undated.
        if (std::isfinite(ms) && std::fabs(ms) <= static_cast<double>(kMaxInstantMs)) {
          return static_cast<int64_t>(ms) - kReceiptSpareMs;
        }
      }
    }
  }
  return nowMs + kReceiptFallbackMs;
}

// Account, origin, chat and file all enter the hash, so the same file in another chat gets another
// key. The order and form of the parts belong to the key: changing them makes the saved records
// unfindable. A missing modification time keeps its place as null.
std::string StoreUpload::resumeKey(int64_t accountId, const kit::Origin& origin, int64_t chatId,
                                   const IncomingFile& file, const std::string& headHex, const std::string& tailHex) {
  Json modified = file.lastModified() ? Json(epochMs(*file.lastModified())) : Json(nullptr);
  Json parts = Json::array({accountId, origin.toString(), chatId, file.name(), file.size(), file.mime(), modified,
                            headHex, tailHex});
  return std::string(kResumePrefix) + kit::sha256Hex(kit::dumpJson(parts));
}

async::Task<async::BytesPtr> StoreUpload::_readRange(std::shared_ptr<IncomingFile> file, int64_t start, int64_t end) {
  bool unreadable = false;
  try {
    co_return co_await file->readRange(start, end);
  } catch (const IncomingFileReadException&) {
    unreadable = true;
  }
  // Status 400 is not retried by _transfer, so an unreadable file ends the send at once.
  if (unreadable) throw ApiException(400, std::string(tr("Không đọc được tệp. Vui lòng chọn lại.")));
  co_return async::BytesPtr();
}

async::Task<std::string> StoreUpload::_savedKey(int64_t chatId, std::shared_ptr<IncomingFile> file) {
  const int64_t size = file->size();
  const int64_t headEnd = std::min(size, kKeyEdgeBytes);
  // Starting no earlier than the head's end avoids reading bytes twice: a file of one and a half
  // edges has a tail of half an edge, and one of at most a single edge has an empty tail. Bytes
  // between the edges are not hashed.
  const int64_t tailStart = std::max(headEnd, size - kKeyEdgeBytes);
  async::BytesPtr head = co_await _readRange(file, 0, headEnd);
  async::BytesPtr tail = co_await _readRange(file, tailStart, size);
  // Needs an account id; send() calls this only when there is one.
  co_return resumeKey(*_accountId, _server->origin(), chatId, *file, kit::sha256Hex(async::bytesView(head.get())),
                      kit::sha256Hex(async::bytesView(tail.get())));
}

async::Task<std::optional<std::string>> StoreUpload::_load(std::string key) {
  if (!_legacySwept) {
    LocalStore* store = &_store;
    try {
      std::function<async::Task<void>()> sweep = [store] { return store->removeLegacyUploads(); };
      co_await _legacySweep.get(std::move(sweep));
    } catch (...) {
      // Old records only cost space: the new keys work either way.
    }
    // Set after a failed sweep as well, so later loads do not try it again.
    _legacySwept = true;
  }
  try {
    std::optional<std::string> value = co_await _store.read(key);
    // Empty text counts as no record, which is how forget() and send() clear one.
    if (!value || value->empty()) co_return std::nullopt;
    std::optional<Json> saved = kit::parseJsonObject(*value);
    if (!saved) co_return std::nullopt;
    std::optional<std::string> id = kit::asString(saved->value("upload_id", Json()));
    if (id && !id->empty()) co_return id;
  } catch (...) {
  }
  co_return std::nullopt;
}

// A failed write is swallowed: the upload in memory goes on without its saved record.
async::Task<void> StoreUpload::_save(std::string key, std::string text) {
  try {
    co_await _store.write(std::move(key), std::move(text));
  } catch (...) {
  }
}

std::shared_ptr<StoreUpload::Upload> StoreUpload::_find(const Pair& pair) const {
  auto it = _uploads.find(pair);
  if (it == _uploads.end()) return nullptr;
  // The address of a file object that went away may name a new one: only the same object counts.
  std::shared_ptr<IncomingFile> file = it->second.file.lock();
  return file.get() == pair.second ? it->second.upload : nullptr;
}

void StoreUpload::_put(const Pair& pair, const std::shared_ptr<IncomingFile>& file, std::shared_ptr<Upload> upload) {
  // The entry holds the file weakly, so the map does not keep it alive. An entry left by an
  // earlier object at the same address is overwritten.
  _uploads[pair] = Entry{file, std::move(upload)};
}

std::shared_ptr<StoreUpload::Upload> StoreUpload::upload(int64_t chatId,
                                                         const std::shared_ptr<IncomingFile>& file) const {
  return _find(Pair{chatId, file.get()});
}

// Both map entries are erased before the wait, so a send that starts during the write finds
// neither. The key is moved out first, because erasing destroys its string.
async::Task<void> StoreUpload::forget(int64_t chatId, std::shared_ptr<IncomingFile> file) {
  const Pair pair{chatId, file.get()};
  _uploads.erase(pair);
  auto key = _keys.find(pair);
  if (key == _keys.end()) co_return;
  std::string saved = std::move(key->second);
  _keys.erase(key);
  std::string cleared;
  co_await _save(std::move(saved), std::move(cleared));
}

async::Task<void> StoreUpload::forgetUpload(std::string uploadId) {
  // Pairs are collected first: erasing inside the loop would invalidate its iterator, and other
  // code may change the maps during the waits below.
  std::vector<Pair> pairs;
  for (const auto& [pair, entry] : _uploads) {
    if (entry.upload && entry.upload->id == uploadId) pairs.push_back(pair);
  }
  for (const Pair& pair : pairs) {
    _uploads.erase(pair);
    auto key = _keys.find(pair);
    if (key == _keys.end()) continue;
    std::string saved = std::move(key->second);
    _keys.erase(key);
    std::string cleared;
    co_await _save(std::move(saved), std::move(cleared));
  }
}

async::Task<std::string> StoreUpload::send(int64_t chatId, std::shared_ptr<IncomingFile> file,
                                           async::AbortSignal abort, bool automatic, Check check, std::string kind,
                                           Callback onCommitted, Callback onSending, SendOptions options) {
  // Lives in this coroutine's frame and goes to _transfer by reference, which holds because that
  // task is awaited before send() ends.
  Send s;
  s.chatId = chatId;
  s.file = file;
  s.abort = std::move(abort);
  s.automatic = automatic;
  s.check = check;
  s.onCommitted = std::move(onCommitted);
  s.onSending = std::move(onSending);
  s.options = std::move(options);

  s.runCheck();
  // _transfer relies on a size above zero: it divides by it and names a range's last byte as end -
  // 1.
  if (file->size() == 0) throw ApiException(400, std::string(tr("Tệp rỗng.")));
  const Pair pair{chatId, file.get()};
  std::shared_ptr<Upload> upload = _find(pair);
  if (!upload && s.options.resume) {
    upload = std::make_shared<Upload>(Upload::fromJson(*s.options.resume));
    // An automatic send renews the ticket before using a handed-back record, since it gets no
    // renewal later. Other sends try the recorded ticket and renew it on a 401.
    upload->needsTicket = automatic;
  }
  bool resumed = upload != nullptr;
  // Only an automatic send may reuse a receipt that is still in date. Others go on to the
  // transfer, which probes and sends the last chunk again for a new one.
  if (automatic && upload && upload->receipt && upload->receiptExpiryMs &&
      *upload->receiptExpiryMs > _clock.wallMs()) {
    co_return *upload->receipt;
  }

  std::optional<std::string> key;
  // The local store serves only callers that keep no record through options.remember.
  if (!resumed && !s.options.remember && _accountId) {
    key = co_await _savedKey(chatId, file);
    // Lets forget() find the saved record that belongs to this pair.
    _keys[pair] = *key;
    std::optional<std::string> savedId = co_await _load(*key);
    s.runCheck();
    if (savedId) {
      bool gone = false;
      try {
        // Asking for a ticket shows whether the saved upload still exists. A 404 has to stay an
        // ApiException here, since the handler below takes it as "gone" and not as an unavailable
        // store.
        Json answer = co_await _ticket(chatId, *savedId, check, automatic, /*missingIsUnavailable=*/false);
        upload = std::make_shared<Upload>(Upload::fromJson(answer));
        s.runCheck();
        resumed = true;
      } catch (const ApiException& e) {
        if (s.checkFailed || e.status != 404) throw;
        gone = true;
      }
      // Done after the handler, because C++ forbids co_await inside one. With the record cleared,
      // the send goes on to reserve a new upload.
      if (gone) {
        std::string cleared;
        co_await _save(*key, std::move(cleared));
      }
    }
  }

  if (!upload) {
    s.runCheck();
    std::optional<Json> answer;
    try {
      answer = co_await _server->reserveUpload(chatId, file, check, kind);
    } catch (const ApiException& e) {
      if (!_unavailable(e, automatic)) throw;
    }
    if (!answer) throw StoreUnavailable();
    upload = std::make_shared<Upload>(Upload::fromJson(*answer));
    s.runCheck();
    // Entered and announced before the record is written, so the reservation can be found in
    // memory during that wait.
    _put(pair, file, upload);
    s.committed();
    if (key) {
      // Braced temporaries stay out of co_await expressions (g++ 12).
      Json saved = Json::object();
      // The id is enough: a later send gets address, ticket and chunk size from its ticket
      // request.
      saved["upload_id"] = upload->id;
      std::string text = kit::dumpJson(saved);
      co_await _save(*key, std::move(text));
    }
    s.remember(*upload);
  }

  s.runCheck();
  // For an upload taken from a resume record or a saved id, this is its first entry in the map.
  _put(pair, file, upload);
  if (upload->needsTicket) {
    Json answer = co_await _ticket(chatId, upload->id, check, automatic);
    s.runCheck();
    // The address is checked before either field changes, so a malformed answer leaves the old
    // ticket and address together and needsTicket set.
    std::string url = requiredUrl(answer);
    upload->ticket = kit::reqString(answer, "ticket");
    upload->url = std::move(url);
    upload->needsTicket = false;
    s.remember(*upload);
    s.runCheck();
  }
  s.report(0.0);
  co_return co_await _transfer(s, upload, resumed);
}

namespace {

// The watch of one PUT's progress reports: moves the sent mark (and tells the caller) and, for an
// armed chunk, stops the PUT after one slice that went slower than 400000 bit/s. Shared with the
// request's body stream, which may report after the send has gone: `live` ends that.
struct SlowWatch {
  bool live = true;
  std::shared_ptr<StoreUpload::Upload> upload;
  std::function<void()> onSending;
  async::AbortTrigger trigger;
  bool armed = false;
  bool fired = false;
  async::Clock* clock = nullptr;
  int64_t start = 0;
  // Empty until the first report, which only sets the starting point for a rate.
  std::optional<uint64_t> lastCount;
  int64_t lastMs = 0;

  // Called from inside the HTTP client's body read: nothing may escape.
  void report(uint64_t count) noexcept {
    if (!live) return;
    try {
      const int64_t at = start + static_cast<int64_t>(count);
      // Bytes already confirmed or announced do not call onSending again when a range is repeated.
      if (at > upload->committed && at > upload->sentMark) {
        upload->sentMark = at;
        if (onSending) onSending();
      }
      const int64_t now = clock->monotonicMs();
      if (lastCount && armed && !fired) {
        const int64_t micros = (now - lastMs) * 1000;
        const auto bits = static_cast<__int128>(count - *lastCount) * 8 * 1000000;
        // Cross-multiplied to avoid a division, in 128 bits to keep the products in range. 100000
        // bytes in 3000 ms are about 266667 bit/s, so too slow. Two reports within the same
        // millisecond give no rate and are passed over.
        if (micros >= 1 && bits < static_cast<__int128>(micros) * 400000) {
          // Kept on the shared Upload, so the repeated range and later ones use the smaller chunk
          // until a fast PUT or resetForDelivery lifts the cap.
          upload->slowCap = std::min(upload->chunk, StoreUpload::kSlowChunk);
          fired = true;
          // Aborted from the loop, not from inside the client's read.
          async::queueMicrotask([trigger = trigger]() mutable { trigger.abort(); });
        }
      }
      lastCount = count;
      lastMs = now;
    } catch (const std::exception& e) {
      logError("upload", e);
    } catch (...) {
    }
  }
};

// Switches the watch off however the PUT's cycle ends, be it by return, continue or exception; the
// body callback keeps its own reference and may outlast it.
struct WatchScope {
  std::shared_ptr<SlowWatch> watch;
  ~WatchScope() {
    if (watch) watch->live = false;
  }
};

}  // namespace

async::Task<std::string> StoreUpload::_transfer(Send& s, std::shared_ptr<Upload> up, bool resumed) {
  const int64_t size = s.file->size();
  // Counts failed cycles in a row and returns to 0 when a chunk is taken; renewals counts over the
  // whole transfer.
  int attempt = 0;
  int renewals = 0;
  bool probe = resumed;
  while (true) {
    // Carries the error out of the handler, where the recovery could not co_await a ticket or a
    // pause.
    std::exception_ptr failure;
    try {
      s.runCheck();
      if (probe) {
        // Temporaries stay out of co_await expressions: g++ 12 may destroy them twice.
        std::string method = "HEAD", url = up->url, ticket = up->ticket;
        std::optional<async::BytesPtr> noBytes;
        std::optional<std::string> noRange;
        std::function<void(uint64_t)> noWatch;
        UploadAnswer answer = co_await _server->uploadBytes(std::move(method), std::move(url), std::move(ticket),
                                                            s.abort, std::move(noBytes), std::move(noRange),
                                                            std::move(noWatch));
        s.runCheck();
        _read(answer);
        std::optional<int64_t> held;
        if (std::optional<std::string> text = answer.header("Upload-Offset")) held = parseDecimal(*text);
        if (!held || *held < 0 || *held > size) throw badUploadAnswer();
        // committed only rises, while offset follows the server even downwards: with 800 committed
        // and 500 held, sending goes on from 500.
        if (*held > up->committed) {
          up->committed = *held;
          s.committed();
        }
        up->offset = *held;
        // Kept below 1.0 even when every byte is held, because full progress is told only with the
        // receipt.
        s.report(static_cast<double>(std::min(up->offset, size - 1)) / static_cast<double>(size));
        probe = false;
      }

      const int64_t limit = up->slowCap ? *up->slowCap : up->chunk;
      // The server holds every byte but gave no receipt: the last chunk again asks for it.
      const int64_t start = up->offset == size ? std::max<int64_t>(size - limit, 0) : up->offset;
      // With size 1000 and limit 400 the ranges are 0-399, 400-799 and 800-999. At offset 1000 the
      // start goes back to 600, and 600-999 is sent again.
      const int64_t end = std::min(start + limit, size);
      async::BytesPtr bytes = co_await _readRange(s.file, start, end);
      s.runCheck();

      WatchScope scope;
      std::function<void(uint64_t)> onBytesSent;
      async::AbortSignal signal = s.abort;
      // Without an onSending callback there is no watch: a slow PUT then runs to its end, and only
      // the measurement after it lowers the cap.
      if (s.onSending) {
        scope.watch = std::make_shared<SlowWatch>();
        scope.watch->upload = up;
        scope.watch->onSending = s.onSending;
        // A chunk no larger than kSlowChunk would gain nothing from being stopped and cut down.
        scope.watch->armed = limit > kSlowChunk;
        scope.watch->clock = &_clock;
        scope.watch->start = start;
        if (scope.watch->armed) signal = async::AbortSignal::any({s.abort, scope.watch->trigger.signal()});
        onBytesSent = [watch = scope.watch](uint64_t count) { watch->report(count); };
      }
      const std::string range =
          "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" + std::to_string(size);
      const int64_t t0 = _clock.monotonicMs();
      UploadAnswer answer;
      std::exception_ptr stopped;
      try {
        std::string method = "PUT", url = up->url, ticket = up->ticket;
        std::optional<async::BytesPtr> body = bytes;
        std::optional<std::string> bodyRange = range;
        answer = co_await _server->uploadBytes(std::move(method), std::move(url), std::move(ticket), signal,
                                               std::move(body), std::move(bodyRange), std::move(onBytesSent));
      } catch (const async::AbortedError&) {
        stopped = std::current_exception();
      } catch (const ApiException& e) {
        // A client that reports an abort as "no connection".
        if (e.status != 0 || !signal.aborted()) throw;
        stopped = std::current_exception();
      }
      if (stopped) {
        s.runCheck();
        // Only a stop by the watch alone leads to a repeat; the caller's abort wins when both have
        // happened.
        if (!scope.watch || !scope.watch->trigger.aborted() || s.abort.aborted()) std::rethrow_exception(stopped);
        // How much arrived before the stop is unknown, so the server is asked. This is no failure:
        // there is no pause and attempt stays as it is.
        probe = true;
        continue;
      }
      s.runCheck();
      Json json = _read(answer);
      const int64_t micros = (_clock.monotonicMs() - t0) * 1000;
      if (micros > 0) {
        const auto bits = static_cast<__int128>(end - start) * 8 * 1000000;
        // Below 400000 bit/s the cap is set, from 1000000 it is lifted, and between them it stays,
        // so a wavering rate does not flip the chunk size. 1000000 bytes in 10 s are 800000 bit/s
        // and change nothing.
        if (bits < static_cast<__int128>(micros) * 400000) {
          up->slowCap = std::min(up->chunk, kSlowChunk);
        } else if (bits >= static_cast<__int128>(micros) * 1000000) {
          up->slowCap.reset();
        }
      }
      if (std::optional<std::string> receipt = kit::asString(json.value("receipt", Json()));
          receipt && !receipt->empty()) {
        // A repeated last chunk that merely replaces a receipt still held does not call
        // onCommitted again.
        const bool news = up->committed < size || !up->receipt;
        up->committed = size;
        up->offset = size;
        if (news) s.committed();
        up->receipt = *receipt;
        up->receiptExpiryMs = receiptUntil(*receipt, _clock.wallMs());
        s.report(1.0);
        co_return *receipt;
      }
      // The last byte went out but no receipt came. As a 502 this leads, for a send that is not
      // automatic, to a pause and a probe; if that finds all bytes held, the last chunk is sent
      // again.
      if (end == size) throw badUploadAnswer();
      if (end > up->committed) {
        up->committed = end;
        s.committed();
      }
      up->offset = end;
      s.report(static_cast<double>(end) / static_cast<double>(size));
      attempt = 0;
      continue;
    } catch (...) {
      failure = std::current_exception();
    }

    // A failed cycle: pass it on, renew the ticket, or pause and probe again.
    if (s.checkFailed || s.abort.aborted()) std::rethrow_exception(failure);
    int status = -1;  // -1: no HTTP answer came
    // Rethrown only to sort the error by type. Types without a handler here leave the function,
    // and an automatic send leaves with its first failure.
    try {
      std::rethrow_exception(failure);
    } catch (const async::TransportError&) {
      if (s.automatic) throw;
    } catch (const ApiException& e) {
      if (s.automatic) throw;
      status = e.status;
    }
    if (status == 401) {
      // The bound keeps a server that refuses each new ticket from holding the loop forever.
      if (renewals >= kMaxRenewals) std::rethrow_exception(failure);
      Json answer = co_await _ticket(s.chatId, up->id, s.check, false);
      up->ticket = kit::reqString(answer, "ticket");
      s.remember(*up);
      ++renewals;
      // Repeats the same step without a pause: a refused HEAD probes again, a refused PUT sends
      // its range again.
      continue;
    }
    const bool transient = status == -1 || status == 0 || status == 408 || (status >= 500 && status != 507);
    // A 409 may be retried, since the next probe takes over the server's offset; once the
    // back-offs are used up it is rethrown as itself. Other errors that are not transient leave at
    // once.
    if (status == 409 ? attempt >= kMaxBackOffs : !transient) std::rethrow_exception(failure);
    // Transient errors end as StoreUnavailable, not as the last error seen.
    if (attempt == kMaxBackOffs) throw StoreUnavailable();
    // Pauses double with attempt: 1000 ms, then 2000, then 4000. The check above bounds the shift.
    co_await async::sleepFor(_clock, async::Millis(int64_t{1000} << attempt), s.abort);
    ++attempt;
    // The failed PUT may still have left bytes on the server, so the old offset is not relied on.
    probe = true;
  }
}

}  // namespace plimo
