#pragma once

#include <string>
#include <vector>

namespace plimo::embed {

// What the engine starts: the application library and the arguments handed to its entry.
class Project {
 public:
  // The library defaults to libappcore.so in the folder of the running executable.
  Project();

  void setEntryArguments(std::vector<std::string> arguments) { _entryArguments = std::move(arguments); }
  const std::vector<std::string>& entryArguments() const { return _entryArguments; }

  void setLibraryPath(std::string path) { _libraryPath = std::move(path); }  // test seam
  const std::string& libraryPath() const { return _libraryPath; }

  static constexpr const char* kLibraryName = "libappcore.so";
  // The folder of /proc/self/exe; "" when it cannot be read.
  static std::string executableFolder();

 private:
  std::vector<std::string> _entryArguments;
  std::string _libraryPath;
};

}  // namespace plimo::embed
