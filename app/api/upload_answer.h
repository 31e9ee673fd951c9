#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plimo {

// The whole answer of a request to an upload URL.
struct UploadAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header, any letter case; none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace plimo
