// The uploader's server: the upload operations of the server client it was made with.

#include <utility>

#include "app/api/api.h"
#include "app/api/uploads_api.h"
#include "app/transfers/store_upload.h"

namespace plimo {
namespace {

// Adapts a server client to the interface the uploader works with. Each upload operation goes
// straight to the UploadsApi function of the same name, with the wrapped client as its first
// argument, and the task that function returns is handed back as it is. No ticket, offset or retry
// state is kept here, so that stays with the uploader, and failures pass through untouched.
class ApiUploadServer final : public UploadServer {
 public:
  explicit ApiUploadServer(Api& api) : _api(api) {}

  kit::Origin origin() const override { return _api.origin; }

  async::Task<Json> reserveUpload(int64_t chatId, std::shared_ptr<IncomingFile> file, std::function<void()> check,
                                  std::string kind) override {
    return UploadsApi::reserveUpload(_api, chatId, std::move(file), std::move(check), std::move(kind));
  }

  async::Task<Json> refreshUploadTicket(int64_t chatId, std::string uploadId, std::function<void()> check) override {
    return UploadsApi::refreshUploadTicket(_api, chatId, std::move(uploadId), std::move(check));
  }

  async::Task<UploadAnswer> uploadBytes(std::string method, std::string url, std::string ticket,
                                        async::AbortSignal abort, std::optional<async::BytesPtr> bytes,
                                        std::optional<std::string> range,
                                        std::function<void(uint64_t)> onBytesSent) override {
    return UploadsApi::uploadBytes(_api, std::move(method), std::move(url), std::move(ticket), std::move(abort),
                                   std::move(bytes), std::move(range), std::move(onBytesSent));
  }

 private:
  // Held by reference and not owned: the client has to outlive this adapter and the operations
  // started through it.
  Api& _api;
};

}  // namespace

std::shared_ptr<UploadServer> uploadServerOf(Api& api) { return std::make_shared<ApiUploadServer>(api); }

}  // namespace plimo
