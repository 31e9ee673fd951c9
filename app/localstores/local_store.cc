/*
 * Recognises the keys of an earlier upload format and implements the in-memory store. Its
 * asynchronous methods finish without waiting, passing straight through to the plain ones over one
 * map.
 */
#include "app/localstores/local_store.h"

#include <cstddef>

namespace plimo {

bool LocalStore::isLegacyUploadKey(std::string_view key) {
  constexpr std::string_view kPrefix = "plimochat.store_upload.";
  constexpr size_t kDigits = 64;
  // Checking the exact length first (23 + 64 = 87 characters) rejects longer keys that merely
  // begin alike.
  if (key.size() != kPrefix.size() + kDigits || !key.starts_with(kPrefix)) return false;
  for (char c : key.substr(kPrefix.size())) {
    // Uppercase digits do not match, so a key with "AB" stays.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

async::Task<std::optional<std::string>> MemoryStore::read(std::string key) { co_return get(key); }

async::Task<void> MemoryStore::write(std::string key, std::string value) {
  set(key, std::move(value));
  co_return;
}

async::Task<void> MemoryStore::removeLegacyUploads() {
  removeLegacy();
  co_return;
}

// Returns a copy, and a stored "" comes back as an empty text, not as none.
std::optional<std::string> MemoryStore::get(const std::string& key) const {
  auto it = _values.find(key);
  if (it == _values.end()) return std::nullopt;
  return it->second;
}

void MemoryStore::removeLegacy() {
  std::erase_if(_values, [](const auto& entry) { return isLegacyUploadKey(entry.first); });
}

}  // namespace plimo
