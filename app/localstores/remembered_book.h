#pragma once

// The accounts that have signed in on this device, per server origin, newest first, at most five per
// origin, kept under one key of the device key-value store. The sign-in screen offers them as cards
// and quick sign-in finds its key here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/localstores/local_store.h"

namespace plimo {

struct RememberedAccount {
  int64_t userId = 0;  // > 0
  std::string username;  // not empty
  std::string displayName;  // "" when unknown
  std::string avatarKey;  // "" when none
  std::string quickKeyId;  // "" when quick sign-in is not enabled on this device
  double lastUsedAt = 0;  // seconds since the epoch, milliseconds as the fraction; 0 when unknown

  // None for a value that is not an object, a "userId" that is not an integer above 0, or a
  // "username" that is not a non-empty text. Other members fall back to "" and 0.
  static std::optional<RememberedAccount> fromJson(const Json& value);
  // "userId", "username", "displayName", "avatarKey", "quickKeyId", "lastUsedAt", in that order.
  Json toJson() const;

  // userId and lastUsedAt are always kept.
  RememberedAccount copyWith(std::optional<std::string> username = std::nullopt,
                             std::optional<std::string> displayName = std::nullopt,
                             std::optional<std::string> avatarKey = std::nullopt,
                             std::optional<std::string> quickKeyId = std::nullopt) const;

  // The display name when it is not blank (untrimmed), else the user name.
  std::string title() const;

  // Equal when their JSON texts are equal.
  friend bool operator==(const RememberedAccount& a, const RememberedAccount& b);
  size_t hash() const;
};

class RememberedBook {
 public:
  static constexpr size_t kMaxPerOrigin = 5;
  static constexpr std::string_view kKey = "plimochat.remembered.v1";

  // `origin`: the server's origin text (scheme, "://", host, and ":port" when not the default).
  // The store must outlive the changes this book queues.
  RememberedBook(LocalStore& store, std::string origin);

  // The origin form of a base URL ("https://chat.example:8443/api" → "https://chat.example:8443");
  // the text itself when it is not an http(s) URL.
  static std::string originOf(std::string_view baseUrl);

  const std::string& origin() const { return _origin; }

  // The origin's accounts, newest first, after every change queued before; never fails.
  async::Task<std::vector<RememberedAccount>> load();
  // Puts `account` first, replacing an older entry of the same user; keeps the newest five.
  async::Task<void> keep(RememberedAccount account);
  async::Task<void> forget(int64_t userId);
  async::Task<void> setQuickKey(int64_t userId, std::string quickKeyId);  // not on Linux

 private:
  using Transform = std::function<void(std::vector<RememberedAccount>&)>;
  async::Task<void> _change(Transform transform);

  LocalStore* _store;
  std::string _origin;
};

}  // namespace plimo
