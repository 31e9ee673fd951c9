/*
 * Moves whole files between disk and strings in binary mode, so line ends are kept as they are.
 */
#include "tests/support/test_files.h"

#include <fstream>
#include <iterator>

namespace plimo::testing {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so a later read finds the text.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace plimo::testing
