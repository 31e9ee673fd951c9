// UploadsApi: the requests of the resumable upload. The reservation and the ticket are ordinary writes on the
// chat's server; the probe and the chunks go to the upload URL on the upload client, through the same
// sending step, so that they count among the running requests and abortRequests() stops them.

#include "app/api/uploads_api.h"

#include <libsoup/soup.h>

#include <utility>

#include "app/api/api.h"
#include "app/api/files_api.h"
#include "app/api/upload_answer.h"
#include "app/api/upload_client.h"
#include "app/kit/url.h"
#include "app/localstores/incoming_file.h"

namespace plimo {
namespace {

void collectHeader(const char* name, const char* value, gpointer data) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name, value);
}

}  // namespace

async::Task<Json> UploadsApi::reserveUpload(Api& api, int64_t chatId, std::shared_ptr<IncomingFile> file,
                                            std::function<void()> check, std::string kind) {
  FilesApi::checkFileSendAllowed(api, chatId);
  Api::SendOptions options;
  options.body = Json{{"name", file->name()}, {"size", file->size()}, {"mime", file->mime()}, {"kind", kind}};
  options.guard = std::move(check);
  std::string path = api.chatPath(chatId) + "/uploads";
  co_return co_await api._send("POST", std::move(path), std::move(options));
}

async::Task<Json> UploadsApi::refreshUploadTicket(Api& api, int64_t chatId, std::string uploadId,
                                                  std::function<void()> check) {
  FilesApi::checkFileSendAllowed(api, chatId);
  Api::SendOptions options;
  options.body = Json::object();
  options.guard = std::move(check);
  std::string path = api.chatPath(chatId) + "/uploads/" + kit::encodePathSegment(uploadId) + "/ticket";
  co_return co_await api._send("POST", std::move(path), std::move(options));
}

async::Task<UploadAnswer> UploadsApi::uploadBytes(Api& api, std::string method, std::string url, std::string ticket,
                                                  async::AbortSignal abort, std::optional<async::BytesPtr> bytes,
                                                  std::optional<std::string> range,
                                                  std::function<void(uint64_t)> onBytesSent) {
  // The upload URL gets its own ticket only: neither the client header nor the session's bearer.
  HeaderList headers{{"Authorization", "PLIMO-Upload " + ticket}};
  if (range) headers.emplace_back("Content-Range", *range);
  Api::BuildRequest build = [&](const async::AbortSignal&) {
    async::GObjectPtr<SoupMessage> message =
        bytes ? ProgressUploadRequest::make(method, url, headers, *bytes, std::move(onBytesSent))
              : Api::_message(method, url, headers);
    // The chunk's body stream can be read once only. On a reused connection that the server closed,
    // the client would quietly send the request again with nothing left of its body; on a
    // connection of its own a reset surfaces as a failure, and the uploader probes and resends.
    if (bytes) soup_message_add_flags(message.get(), SOUP_MESSAGE_NEW_CONNECTION);
    return message;
  };
  Api::HeadersOptions sending;
  sending.abortSignal = std::move(abort);
  sending.client = api.uploadClient();
  sending.headerDeadline = false;
  ApiResponse response = co_await api._headers(std::move(build), std::move(sending));
  UploadAnswer answer;
  answer.status = response.status;
  if (response.headers) soup_message_headers_foreach(response.headers.get(), collectHeader, &answer.headers);
  answer.body = co_await response.body.readAll();
  co_return answer;
}

}  // namespace plimo
