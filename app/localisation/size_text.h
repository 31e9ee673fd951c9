#pragma once

// Byte sizes and other decimal numbers as the interface shows them: the decimal separator follows the
// interface language, never the C library's locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace plimo {

// A number written with a decimal point (kit::fixedNumber) in the interface's form: every "." becomes
// "," while the interface language is "vi" ("1.5" → "1,5"); a point in any other.
std::string shownDecimal(std::string number);

// `value` with exactly `decimals` digits after the interface's separator: (0.25, 1) → "0,2" in Vietnamese.
std::string shownFixed(double value, int decimals);

// "1023 B", "1 KB", "1.5 KB", "100 KB", "1024 KB", "5120 GB"; one decimal below 100 unless the
// quotient is whole; a decimal comma while the interface is Vietnamese.
std::string gbText(int64_t bytes);

// "Ảnh đã xoá · 2.5 MB" and the like: what a chat shows in place of a file deleted from the server.
std::string goneFileText(std::string_view kind, int64_t bytes);

}  // namespace plimo
