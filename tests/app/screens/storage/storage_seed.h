#pragma once

// Stored pictures for the storage screens' tests: "p<size>.png" of each size, sent by `from` to `to`,
// made directly in the service double; their file ids in the sizes' order.

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/dev_service.h"

namespace plimo::testing {

inline std::vector<std::string> seedPictures(DevService& service, int64_t from, int64_t to,
                                             std::initializer_list<int> sizes) {
  std::vector<std::string> ids;
  for (int size : sizes) {
    nlohmann::json file = service.control("POST", "/_control/files",
                                          nlohmann::json{{"account", from}, {"peer", to},
                                                         {"name", "p" + std::to_string(size) + ".png"},
                                                         {"mime", "image/png"}, {"size", size}});
    ids.push_back(file["id"].get<std::string>());
  }
  return ids;
}

}  // namespace plimo::testing
