#pragma once

// Reading and writing whole files in tests.

#include <filesystem>
#include <string>

namespace plimo::testing {

// The bytes of `path`; "" when it cannot be read.
std::string fileText(const std::filesystem::path& path);

// Replaces `path` with `text`, making its folders first.
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace plimo::testing
