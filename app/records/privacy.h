#pragma once

// The account's privacy choices, read and written whole.

#include <string>

#include "app/kit/json_read.h"

namespace plimo {

struct Privacy {
  std::string find = "everyone";      // who can find the account by its user name
  std::string message = "everyone";   // who can write to it
  std::string call = "everyone";      // who can call it
  std::string p2p = "everyone";       // with whom calls may run directly instead of through a relay
  std::string lastSeen = "everyone";  // who sees the last-seen time
  bool readReceipts = true;           // others see that the account read their messages
  std::string avatar = "everyone";    // who sees the avatar

  // Never fails: a value that is not an object gives the defaults; a member of another kind gives its
  // default.
  static Privacy fromJson(const Json& value);
  // Keys in the order "find", "message", "call", "p2p", "last_seen", "read_receipts", "avatar".
  Json toJson() const;

  friend bool operator==(const Privacy&, const Privacy&) = default;
};

}  // namespace plimo
