// The service's file read as a download: the opener over Api and the answer it gives.

#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "app/api/api.h"
#include "app/api/media_api.h"
#include "app/transfers/downloads.h"

namespace plimo {
namespace {

// Lets the download code read an ApiBody through the DownloadBody interface; reads and cancels
// pass straight through, and the wrapper owns the body.
class ApiDownloadBody final : public DownloadBody {
 public:
  explicit ApiDownloadBody(ApiBody body) : _body(std::move(body)) {}
  async::Task<std::optional<std::string>> next(size_t maxBytes) override { return _body.next(maxBytes); }
  void cancel() override { _body.cancel(); }

 private:
  ApiBody _body;
};

// The id and trigger are taken by value so that they live in the coroutine frame across the wait.
// The Api is only referenced and must stay alive until the answer arrives.
async::Task<DownloadResponse> openThrough(Api& api, std::string fileId, async::AbortTrigger cancel) {
  ApiResponse response = co_await MediaApi::openFile(api, std::move(fileId), std::move(cancel));
  co_return downloadResponseOf(std::move(response));
}

}  // namespace

DownloadResponse downloadResponseOf(ApiResponse response) {
  DownloadResponse out;
  // Passed on unjudged, so an error status also yields a response with a body.
  out.status = response.status;
  SoupMessageHeaders* headers = response.headers.get();
  if (headers != nullptr && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    const char* coding = soup_message_headers_get_list(headers, "Content-Encoding");
    // Under a coding such as gzip the length counts coded bytes, which need not match the decoded
    // bytes received, so contentLength is left unset.
    const bool asSent = coding == nullptr || g_ascii_strcasecmp(coding, "identity") == 0;
    const goffset length = soup_message_headers_get_content_length(headers);
    if (asSent && length >= 0) out.contentLength = static_cast<int64_t>(length);
  }
  out.body = std::make_unique<ApiDownloadBody>(std::move(response.body));
  return out;
}

DownloadOpener downloadOpenerOf(std::function<Api&(const ChatFile& file, const std::string& origin)> clientFor) {
  return [clientFor = std::move(clientFor)](const ChatFile& file, const std::string& origin,
                                            async::AbortTrigger cancel) {
    // The client is chosen anew for each opening, from the file and its origin.
    return openThrough(clientFor(file, origin), file.id, std::move(cancel));
  };
}

}  // namespace plimo
