#pragma once

// The requests of the resumable upload that StoreUpload (app/transfers/store_upload.h) drives. The two
// JSON calls apply the group-file rule of FilesApi::checkFileSendAllowed first, then go through the
// write request with `check` as its guard.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

struct UploadAnswer;
class IncomingFile;

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class UploadsApi {
 public:
  UploadsApi() = delete;

  // POST chat path + "/uploads" {"name", "size", "mime", "kind"}: the reservation answer.
  static async::Task<Json> reserveUpload(Api& api, int64_t chatId, std::shared_ptr<IncomingFile> file,
                                         std::function<void()> check, std::string kind);
  // POST chat path + "/uploads/" + the encoded id + "/ticket" {}: a fresh ticket (and URL).
  static async::Task<Json> refreshUploadTicket(Api& api, int64_t chatId, std::string uploadId,
                                               std::function<void()> check);
  // "HEAD" or "PUT" to the absolute upload `url` on the upload client, with no header deadline and only
  // "Authorization: PLIMO-Upload <ticket>" and, when given, "Content-Range". With `bytes` and
  // `onBytesSent` it reports the body bytes handed to the connection after each slice. The whole
  // answer, whatever its status; async::AbortedError once `abort` fired or abortRequests() stopped it,
  // async::TransportError when no HTTP answer came.
  static async::Task<UploadAnswer> uploadBytes(Api& api, std::string method, std::string url, std::string ticket,
                                               async::AbortSignal abort,
                                               std::optional<async::BytesPtr> bytes = std::nullopt,
                                               std::optional<std::string> range = std::nullopt,
                                               std::function<void(uint64_t)> onBytesSent = {});
};

}  // namespace plimo
