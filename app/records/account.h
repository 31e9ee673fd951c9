#pragma once

// The signed-in account as the server describes it: who the user is, the features the server grants
// and the account's limits. The "user" object of the session check and of every sign-in answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/json_read.h"

namespace plimo {

// The size limit of a file the account may send when the server names none.
inline constexpr int64_t kDefaultFileBytes = 52428800;

struct ServerFeatures {
  bool known = false;  // the record came from the server; false only in the placeholder
  bool stt = false;
  bool tts = false;
  bool voiceChat = false;
  bool peopleChat = false;
  bool calls = false;
  bool groupFiles = false;
  bool pushFcm = false;
  bool groupCalls = false;
  // The whole "features" object, for flags without a field of their own ("device_store_off",
  // "quick_login", "share_links", "share_banned").
  Json raw = Json::object();

  // Never fails: a value that is not an object gives every feature false; a feature counts only when
  // its key holds exactly true.
  static ServerFeatures fromJson(const Json& value);
  // A flag of `raw` that is exactly true.
  bool flag(std::string_view key) const;

  friend bool operator==(const ServerFeatures&, const ServerFeatures&) = default;
};

struct AccountLimits {
  int64_t fileBytes = kDefaultFileBytes;
  // The resumable store upload's settings, as received; none means the single-request sends.
  std::optional<Json> store;

  // Never fails: "file_bytes" counts when it is an integer of at least 1; "store" when it is an object
  // whose "url" is non-empty text.
  static AccountLimits fromJson(const Json& value);

  friend bool operator==(const AccountLimits&, const AccountLimits&) = default;
};

struct Account {
  int64_t id = 0;  // the saved-messages chat has this id
  std::string username;
  std::string name;
  std::string about;
  std::string avatar;
  ServerFeatures features;
  AccountLimits limits;

  // Strict: "id" must be an integer and "username" text; "name" (absent: the user name) and "avatar"
  // (absent: "") must be text when present. A non-text "about" reads as "". Throws FormatError.
  static Account fromJson(const Json& value);
  // The account shown from a session restored on the device before the server confirms it: unknown
  // features and the default limits.
  static Account placeholder(int64_t id, std::string username, std::string name);

  Account withAbout(std::string value) const;
  Account withAvatar(std::string value) const;

  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace plimo
