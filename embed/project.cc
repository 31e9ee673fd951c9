/*
 * Works out the default library path from the running executable, independent of the working
 * directory.
 */
#include "embed/project.h"

#include <filesystem>
#include <system_error>

namespace plimo::embed {

Project::Project() {
  std::string folder = executableFolder();
  // Without a folder the bare name remains, which dlopen looks up in its library search paths.
  _libraryPath = folder.empty() ? std::string(kLibraryName) : folder + "/" + kLibraryName;
}

std::string Project::executableFolder() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  return exe.parent_path().string();
}

}  // namespace plimo::embed
