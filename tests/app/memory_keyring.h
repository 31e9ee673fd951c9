#pragma once

// A keyring in memory that keeps what reached it, for tests of the environment and the state.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/net/session_store.h"

namespace plimo::testing {

class MemoryKeyring final : public SecretKeyring {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override {
    auto it = entries.find(key);
    if (it == entries.end()) co_return std::nullopt;
    co_return it->second;
  }
  async::Task<void> write(std::string key, std::string value) override {
    if (refuse) throw std::runtime_error("keyring refused");
    entries[key] = value;
    co_return;
  }
  async::Task<void> remove(std::string key) override {
    entries.erase(key);
    co_return;
  }
  std::map<std::string, std::string> entries;
  // Writes fail (a locked or missing keyring).
  bool refuse = false;
};

}  // namespace plimo::testing
