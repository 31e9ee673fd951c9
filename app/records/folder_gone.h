#pragma once

// The failure of a folder write whose folder is missing from the snapshot it is applied to: another
// device deleted it. Its text is what the user is shown.

#include <stdexcept>

namespace plimo {

class FolderGone : public std::runtime_error {
 public:
  FolderGone() : std::runtime_error("Thư mục đã bị xoá ở thiết bị khác") {}
};

}  // namespace plimo
