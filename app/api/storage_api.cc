// StorageApi: the storage the account uses on the server, and its clean-up.

#include "app/api/storage_api.h"

#include "app/api/api.h"

namespace plimo {

async::Task<Json> StorageApi::storageGet(Api& api, std::string suffix, Query query) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = std::move(query);
  co_return co_await api._get("/api/v1/storage" + suffix, std::move(options));
}

async::Task<Json> StorageApi::storageDelete(Api& api, Json body) {
  co_return co_await api._sendJson("POST", "/api/v1/storage/delete", std::move(body));
}

}  // namespace plimo
