// StorageApi: the storage the account uses on the server, and its clean-up.

#include "app/api/storage_api.h"

#include <stdexcept>

#include "app/api/api.h"
#include "app/kit/json_read.h"

namespace plimo {

// Every storage read passes here and gets the kListAnswer bound on the size of its answer.
async::Task<Json> StorageApi::storageGet(Api& api, std::string suffix, Query query) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = std::move(query);
  co_return co_await api._get("/api/v1/storage" + suffix, std::move(options));
}

async::Task<Json> StorageApi::storageDelete(Api& api, Json body) {
  co_return co_await api._sendJson("POST", "/api/v1/storage/delete", std::move(body));
}

async::Task<StorageSummary> StorageApi::summary(Api& api, int64_t olderThan) {
  Json answer = co_await storageGet(api, "", Query{{"older_than", std::to_string(olderThan)}});
  co_return StorageSummary::fromJson(answer);
}

async::Task<StoragePage> StorageApi::files(Api& api, std::optional<std::string> category, std::optional<int64_t> chat,
                                           int64_t olderThan, Sort sort, std::optional<std::string> cursor) {
  // An absent category, chat or cursor is left out of the query, while older_than, sort and limit
  // always go out. A first unfiltered page by size asks older_than=0, sort=size, limit=60.
  Query query;
  if (category) query.emplace_back("category", *category);
  if (chat) query.emplace_back("chat", std::to_string(*chat));
  query.emplace_back("older_than", std::to_string(olderThan));
  query.emplace_back("sort", sort == Sort::size ? "size" : sort == Sort::newest ? "new" : "old");
  if (cursor) query.emplace_back("cursor", *cursor);
  query.emplace_back("limit", "60");
  Json answer = co_await storageGet(api, "/files", std::move(query));
  co_return StoragePage::fromJson(answer);
}

async::Task<StorageDeleteResult> StorageApi::deleteFiles(Api& api, std::optional<std::vector<std::string>> fileIds,
                                                         std::optional<StorageFilter> filter, int64_t expectCount) {
  // Equal has_value() results mean both selections or neither. An empty `fileIds` vector still
  // counts as given and is sent as an empty list.
  if (fileIds.has_value() == filter.has_value()) throw std::invalid_argument("one selection required");
  Json body = Json::object();
  if (fileIds) {
    body["file_ids"] = *fileIds;
  } else {
    // The expected count goes out only with a filter, where the matching set may have changed
    // since the client counted; with explicit ids `expectCount` is ignored.
    body["filter"] = filter->toJson();
    body["expect_count"] = expectCount;
  }
  Json answer;
  bool changed = false;
  try {
    answer = co_await storageDelete(api, std::move(body));
  } catch (const ApiException& e) {
    if (e.status != 409) throw;
    // The refusal carries the service's own count; without one it is no refusal we understand.
    kit::reqInt(e.body, "count");
    // Reached only when "count" could be read; otherwise the read's own error leaves the handler
    // and StorageCountChanged is not thrown.
    changed = true;
  }
  if (changed) throw StorageCountChanged();
  co_return StorageDeleteResult::fromJson(answer);
}

}  // namespace plimo
