#pragma once

// The storage the account uses on the server, and its clean-up.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"
#include "app/records/storage_delete.h"
#include "app/records/storage_page.h"
#include "app/records/storage_summary.h"

namespace plimo {

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class StorageApi {
 public:
  StorageApi() = delete;

  // "/api/v1/storage" + `suffix`; the answer object.
  static async::Task<Json> storageGet(Api& api, std::string suffix, Query query = {});
  static async::Task<Json> storageDelete(Api& api, Json body);

  // The usage of files older than `olderThan` seconds (0: of any age).
  static async::Task<StorageSummary> summary(Api& api, int64_t olderThan = 0);

  // The sort orders of a files page: largest first, newest first, oldest first.
  enum class Sort { size, newest, oldest };
  // One page of at most 60 files; `cursor` is the `next` of the page before.
  static async::Task<StoragePage> files(Api& api, std::optional<std::string> category, std::optional<int64_t> chat,
                                        int64_t olderThan, Sort sort, std::optional<std::string> cursor = {});

  // Deletes exactly one selection: the files `fileIds`, or those matching `filter` of which the client
  // counted `expectCount`. Both or neither throws std::invalid_argument("one selection required")
  // before anything is sent; a 409 answer throws StorageCountChanged.
  static async::Task<StorageDeleteResult> deleteFiles(Api& api, std::optional<std::vector<std::string>> fileIds,
                                                      std::optional<StorageFilter> filter = {},
                                                      int64_t expectCount = 0);
};

}  // namespace plimo
