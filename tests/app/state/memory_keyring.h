#pragma once

// A keyring in memory that keeps what reached it, and can be told to fail, for the tests of the
// session store, the environment and the state.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/localstores/session_store.h"

namespace plimo::testing {

class MemoryKeyring final : public SecretKeyring {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override {
    if (failRead) throw std::runtime_error("keyring is locked");
    auto it = entries.find(key);
    if (it == entries.end()) co_return std::nullopt;
    co_return it->second;
  }
  async::Task<void> write(std::string key, std::string value) override {
    if (failWrite) throw std::runtime_error("no keyring service");
    entries[key] = value;
    co_return;
  }
  async::Task<void> remove(std::string key) override {
    if (failRemove) throw std::runtime_error("no keyring service");
    entries.erase(key);
    co_return;
  }

  std::map<std::string, std::string> entries;
  // Each call of its kind fails (a locked or missing keyring).
  bool failRead = false;
  bool failWrite = false;
  bool failRemove = false;
};

}  // namespace plimo::testing
