/*
 * Creates a fresh folder, points four environment variables into it and puts them back at the end.
 * The old values are saved before the first variable is changed, and restored before the folder is
 * deleted. The environment belongs to the whole process, so objects that overlap must end in the
 * reverse order of their making.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace plimo::testing {
namespace {

void saveVar(const char* name, std::string& saved, bool& had) {
  const char* value = std::getenv(name);
  // The flag tells an unset variable from an empty one: the first is unset again later, the second
  // set back to "".
  had = value != nullptr;
  if (had) saved = value;
}

void restoreVar(const char* name, const std::string& saved, bool had) {
  if (had) {
    setenv(name, saved.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plimo-test-XXXXXX").string();
  // mkdtemp() writes the chosen name over the X's in the string itself.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _root = pattern;
  for (const auto& sub : {"home", "config", "data", "cache"}) std::filesystem::create_directories(_root / sub);
  saveVar("HOME", _savedHome, _hadHome);
  saveVar("XDG_CONFIG_HOME", _savedConfig, _hadConfig);
  saveVar("XDG_DATA_HOME", _savedData, _hadData);
  saveVar("XDG_CACHE_HOME", _savedCache, _hadCache);
  setenv("HOME", (_root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  setenv("XDG_DATA_HOME", data().c_str(), 1);
  setenv("XDG_CACHE_HOME", cache().c_str(), 1);
}

TempHome::~TempHome() {
  restoreVar("HOME", _savedHome, _hadHome);
  restoreVar("XDG_CONFIG_HOME", _savedConfig, _hadConfig);
  restoreVar("XDG_DATA_HOME", _savedData, _hadData);
  restoreVar("XDG_CACHE_HOME", _savedCache, _hadCache);
  std::error_code ignored;
  std::filesystem::remove_all(_root, ignored);
}

}  // namespace plimo::testing
