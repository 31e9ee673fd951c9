#pragma once

#include <filesystem>
#include <string>

namespace plimo::testing {

// A private home for one test: HOME and the XDG base folders point into a fresh temporary
// folder, which is removed with everything in it when the object goes away.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return _root; }
  std::filesystem::path config() const { return _root / "config"; }
  std::filesystem::path data() const { return _root / "data"; }
  std::filesystem::path cache() const { return _root / "cache"; }

 private:
  std::filesystem::path _root;
  std::string _savedHome, _savedConfig, _savedData, _savedCache;
  bool _hadHome = false, _hadConfig = false, _hadData = false, _hadCache = false;
};

}  // namespace plimo::testing
