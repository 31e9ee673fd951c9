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
};

}  // namespace plimo
