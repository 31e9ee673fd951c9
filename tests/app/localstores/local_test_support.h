#pragma once

// Fixture of the local store tests: a private home, a private main context pushed as thread-default
// (worker results come back to it), and a way to wait for a Task from plain test code.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "app/async/microtask.h"
#include "app/async/task.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo::testing {

using LoopScope = ContextScope;

class LocalTest : public ::testing::Test {
 protected:
  // Waits for `task` on the loop and gives its value (or rethrows its failure).
  template <class T>
  T wait(async::Task<T> task) {
    return runTask(std::move(task), loop.context());
  }

  std::filesystem::path configFolder() const { return home.config() / "plimochat"; }

  static unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }
  static ino_t inodeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
  }

  TempHome home;
  LoopScope loop;
};

// Sets an environment variable for one scope, restoring it afterwards.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : _name(name) {
    if (const char* old = std::getenv(name)) _old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvScope() {
    if (_old) {
      setenv(_name.c_str(), _old->c_str(), 1);
    } else {
      unsetenv(_name.c_str());
    }
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string _name;
  std::optional<std::string> _old;
};

}  // namespace plimo::testing
