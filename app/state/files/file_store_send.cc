// Sending files through the stored upload: one upload and one receipt per file, announced in file
// order with the album key the send's files share, the multipart request for the rest once the
// store is unavailable, and what a delivery run keeps for the next.

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/api/files_api.h"
#include "app/api/send_retry.h"
#include "app/localstores/incoming_file.h"
// The send record file sends share with the text sends.
#include "app/state/app_state.h"
#include "app/state/files/file_outbox.h"
#include "app/transfers/store_upload.h"

namespace plimo {
namespace {

using FilePtr = std::shared_ptr<IncomingFile>;
using Files = std::vector<FilePtr>;

// Builds the digits from the lowest up, putting each in front of the last: 1000 leaves 28 ("s"),
// then 27 ("r"), giving "rs". The loop tests after its body, so zero gives "0" and not an empty
// string.
std::string base36(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

// Rethrows only to read the type behind the pointer. An error that is not an ApiException counts
// as possibly written, the answer that keeps a caller from repeating the request.
bool refusedBeforeWrite(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.rejectedBeforeWrite;
  } catch (...) {
    return false;
  }
}

// Compares pointers, not contents: two objects over the same file on disk are different files
// here.
bool holds(const Files& files, const FilePtr& file) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

}  // namespace

// ---- The stored upload ---------------------------------------------------------------------------

StoreUpload& FileOutbox::storeUpload(Api& api) {
  const std::optional<int64_t> account = _links.account() ? std::optional(_links.account()->id) : std::nullopt;
  // Signed out, the uploader is kept under account 0. Map entries do not move and the uploader
  // sits behind a pointer, so the returned reference stays good while others are added.
  std::unique_ptr<StoreUpload>& uploader = _uploaders[{&api, account.value_or(0)}];
  if (!uploader) uploader = std::make_unique<StoreUpload>(api, account, _clock, _keyValues);
  return *uploader;
}

// Works in two passes: upload all files still open, then announce them in file order, so an upload
// that fails leaves none of this run's files announced. Each finished file is recorded at once,
// both on the send and in the maps of the outbox, and a later run skips it. A null `job` is the
// once path.
async::Task<std::vector<ChatMessage>> FileOutbox::_sendStoreFiles(Api& api, int64_t chatId, Files files,
                                                                  std::string caption, std::optional<int64_t> replyTo,
                                                                  std::optional<StoreSendJob> job) {
  const uint64_t generation = _life.generation();
  SendPtr send = job ? job->send : nullptr;
  auto keyOf = [&api, chatId, &files](size_t i) { return FileKey{&api, chatId, files[i]}; };
  // Run before each step and also handed to the uploader and the receipt request, since sign-out,
  // a lost group-files right or a cancelled send can come during any wait.
  std::function<void()> check = [this, chatId, generation, &job] {
    if (!_life.current(generation)) throw SendCancelled();
    _checkGroupFiles(chatId);
    if (job && job->checkActive) job->checkActive();
  };
  auto ours = [&job] { return !job || !job->owns || job->owns(); };
  auto settled = [&send] { return send && send->settled; };
  // The send keeps its own record by file position; `_delivered` and `_erased` keep theirs by
  // file, which still matches when the position differs.
  auto doneWith = [&send](size_t i) { return send && (send->delivered.contains(i) || send->erased.contains(i)); };

  std::vector<ChatMessage> result;
  std::exception_ptr failure;
  try {
    check();
    const std::optional<std::string> album = _storeAlbumKey(api, chatId, files, send);

    StoreUpload& uploader = storeUpload(api);
    std::map<size_t, std::string> receipts;
    std::optional<size_t> fallbackFrom;
    for (size_t i = 0; i < files.size(); ++i) {
      check();
      if (doneWith(i) || _delivered.contains(keyOf(i)) || _erased.contains(keyOf(i))) continue;
      const FilePtr file = files[i];
      // The callbacks hold the send weakly, so an upload still winding down does not keep it
      // alive.
      std::weak_ptr<app_state::PendingSend> weak = send;
      StoreUpload::Callback moved;
      if (send) {
        moved = [weak] {
          if (auto s = weak.lock(); s && s->retry) s->retry->madeProgress();
        };
      }
      StoreUpload::SendOptions options;
      // Strictly larger: a file of exactly 52428800 bytes reports no progress.
      if (file->size() > kProgressFileBytes) {
        std::function<bool()> owns = job ? job->owns : std::function<bool()>();
        options.progress = [this, weak, owns, file, hasJob = send != nullptr](double fraction) {
          // A late report must not put back a progress entry after the send has settled or passed
          // to another owner.
          if (_life.disposed() || (owns && !owns())) return;
          if (hasJob) {
            auto s = weak.lock();
            if (!s || s->settled) return;
          }
          _progress[file] = fraction;
          _life.changed(_changes);
        };
      }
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
        // Receipts already taken stay valid. With five files and the store failing at index 2,
        // files 0 and 1 are announced by receipt and 2 to 4 go in one multipart request.
        fallbackFrom = i;
        break;
      }
    }

    const size_t announced = fallbackFrom.value_or(files.size());
    for (size_t i = 0; i < announced; ++i) {
      check();
      if ((send && send->erased.contains(i)) || _erased.contains(keyOf(i))) continue;
      std::optional<ChatMessage> known;
      if (send) {
        if (auto d = send->delivered.find(i); d != send->delivered.end()) known = d->second;
      }
      if (!known) {
        if (auto d = _delivered.find(keyOf(i)); d != _delivered.end()) known = d->second;
      }
      if (known) {
        result.push_back(*known);
        // Copies to the send a delivery that may be known only from the outbox's map; the staged
        // message is settled through the send.
        if (send) _storeMemberDelivered(send, i, *known);
        continue;
      }
      auto receipt = receipts.find(i);
      // Below `announced`, a file was either finished earlier or got a receipt in the first pass.
      if (receipt == receipts.end()) throw std::logic_error("a stored file has no receipt");
      std::shared_ptr<StoreUpload::Upload> upload = uploader.upload(chatId, files[i]);
      const std::string clientId = upload ? upload->id : "";
      // The caption belongs to position 0 alone, so it is not repeated on another file when the
      // first was delivered by an earlier run.
      const std::string text = i == 0 ? caption : "";
      ChatMessage message;
      // A handler cannot contain co_await, so the flag carries the outcome out to where the upload
      // is forgotten.
      bool deleted = false;
      try {
        message =
            co_await FilesApi::sendFileReceipt(api, chatId, receipt->second, text, album, check, clientId, replyTo);
      } catch (const ApiException& e) {
        // The server made this message and it was deleted since. The file counts as finished, not
        // failed, and the loop goes on to the next one.
        if (e.status != 410 || e.code != "message_deleted") throw;
        deleted = true;
      }
      if (deleted) {
        if (!ours() || settled()) throw SendCancelled();
        co_await uploader.forget(chatId, files[i]);
        releaseFiles({files[i]});
        _erased.insert(keyOf(i));
        if (send) _storeMemberErased(send, i);
        continue;
      }
      if (!ours() || settled()) throw SendCancelled();
      if (send && send->retry) {
        if (send->retry->cancelled()) throw SendCancelled();
        if (send->retry->expired()) throw SendRetryExpired();
        send->retry->madeProgress();
      }
      co_await uploader.forget(chatId, files[i]);
      // Asked again because forgetting the upload may suspend, and the send can be settled
      // meanwhile.
      if (!ours() || settled()) throw SendCancelled();
      releaseFiles({files[i]});
      // Kept before the next file is tried: if that one fails, the next run finds this message and
      // does not announce it twice.
      _delivered[keyOf(i)] = message;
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
        // When the fallback starts later, the caption has already gone with file 0.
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
          // Reached by lasting refusals, by requests refused before anything was written, and by
          // the once path, which has no run to repeat them.
          std::rethrow_exception(refused);
        }
        result.insert(result.end(), sent.begin(), sent.end());
      }
      for (size_t i = *fallbackFrom; i < files.size(); ++i) co_await uploader.forget(chatId, files[i]);
    }

    // Runs only on full success. After a failure the maps stay, since the next run resumes from
    // them.
    _storeSendComplete(chatId, files, album);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return result;
  // The once path: what the server already took is shown before the failure is told.
  if (!job && _life.current(generation)) {
    for (const ChatMessage& message : result) _links.sent(message, std::nullopt);
    _life.changed(_changes);
  }
  std::rethrow_exception(failure);
}

std::optional<std::string> FileOutbox::_storeAlbumKey(Api& api, int64_t chatId, const Files& files,
                                                      const SendPtr& send) {
  if (files.empty()) return std::nullopt;
  // Looking up the first file is enough, because the key is stored under every file of the send.
  auto first = _albumKeys.find(FileKey{&api, chatId, files[0]});
  // A single file is an album only when an earlier run of its send made it one.
  if (files.size() < 2 && first == _albumKeys.end()) return std::nullopt;
  std::string album;
  if (first != _albumKeys.end()) {
    album = first->second;
  } else if (send && send->albumKey) {
    album = *send->albumKey;
  } else {
    // At wall time 1 ms with counter 7 the key is "a" + "rs" + "7". The counter keeps apart two
    // keys made in the same millisecond.
    album = "a" + base36(static_cast<uint64_t>(_clock.wallMs()) * 1000) + std::to_string(_links.nextLocalId());
  }
  if (send) send->albumKey = album;
  for (const FilePtr& file : files) _albumKeys[FileKey{&api, chatId, file}] = album;
  return album;
}

void FileOutbox::_storeSendComplete(int64_t chatId, const Files& files, const std::optional<std::string>& album) {
  std::set<FilePtr> finished(files.begin(), files.end());
  if (album) {
    // Widens the cleanup to the whole album: if A and B went in an earlier run and only C was sent
    // now, the records of A and B go too. This must read the keys before they are erased below.
    for (const auto& [key, value] : _albumKeys) {
      if (std::get<1>(key) == chatId && value == *album) finished.insert(std::get<2>(key));
    }
    std::erase_if(_albumKeys,
                  [&](const auto& entry) { return std::get<1>(entry.first) == chatId && entry.second == *album; });
  }
  std::erase_if(_delivered, [&](const auto& entry) {
    return std::get<1>(entry.first) == chatId && finished.contains(std::get<2>(entry.first));
  });
  std::erase_if(_erased,
                [&](const auto& key) { return std::get<1>(key) == chatId && finished.contains(std::get<2>(key)); });
}

void FileOutbox::forgetStoreSend(app_state::PendingSend& send) {
  if (!send.storeFiles || send.files.empty()) return;
  const int64_t chat = send.chatId;
  std::set<std::string> albums;
  if (send.albumKey) albums.insert(*send.albumKey);
  for (const auto& [key, album] : _albumKeys) {
    if (std::get<1>(key) == chat && holds(send.files, std::get<2>(key))) albums.insert(album);
  }
  std::set<FilePtr> forgotten(send.files.begin(), send.files.end());
  // A second pass, now that the albums are known, adds files that share one but are not in this
  // send.
  for (const auto& [key, album] : _albumKeys) {
    if (std::get<1>(key) == chat && albums.contains(album)) forgotten.insert(std::get<2>(key));
  }
  std::erase_if(_albumKeys,
                [&](const auto& entry) { return std::get<1>(entry.first) == chat && albums.contains(entry.second); });
  std::erase_if(_delivered, [&](const auto& entry) {
    return std::get<1>(entry.first) == chat && forgotten.contains(std::get<2>(entry.first));
  });
  std::erase_if(_erased,
                [&](const auto& key) { return std::get<1>(key) == chat && forgotten.contains(std::get<2>(key)); });
  // The send does not record which client and account uploaded, so each uploader is told. The
  // tasks go to the state because this method cannot wait for them.
  for (const auto& [key, uploader] : _uploaders) {
    for (const FilePtr& file : forgotten) _life.tasks().add(uploader->forget(chat, file));
  }
  send.delivered.clear();
  send.erased.clear();
  send.albumKey.reset();
}

}  // namespace plimo
