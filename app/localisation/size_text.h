#pragma once

// Byte sizes as the storage views and the message list write them.

#include <cstdint>
#include <string>
#include <string_view>

namespace plimo {

// "1023 B", "1 KB", "1.5 KB", "100 KB", "1024 KB", "5120 GB"; one decimal below 100 unless the
// quotient is whole; a decimal comma while the interface is Vietnamese.
std::string gbText(int64_t bytes);

// "Ảnh đã xoá · 2.5 MB" and the like: what a chat shows in place of a file deleted from the server.
std::string goneFileText(std::string_view kind, int64_t bytes);

}  // namespace plimo
