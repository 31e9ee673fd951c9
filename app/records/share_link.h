#pragma once

// A share link: a public address through which anyone (or anyone who knows its password) can view
// and download one file, or one album, of a chat. Read only from the service's answers, never
// written back, shared freely.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/json_read.h"

namespace plimo {

enum class ShareStatus { active, expired, off };

// Microseconds since the epoch, UTC.
using ShareTime = std::chrono::sys_time<std::chrono::microseconds>;

struct ShareLink {
  int64_t id = 0;
  std::string url;
  std::string kind;  // "album", or a single file
  std::string title;
  std::string offReason;  // "gone", "admin", "banned", "account_locked", "expired"; "" while active
  std::string alert;      // "daily_cap", another text for a password lock, "" for none
  int64_t botId = 0;      // the chat holding the file, whatever its kind
  int64_t views = 0;
  int64_t downloads = 0;
  std::string fileId;
  bool thumb = false;
  bool isProtected = false;
  ShareStatus status = ShareStatus::off;
  std::optional<ShareTime> expiresAt;
  std::optional<ShareTime> pausedUntil;
  std::optional<ShareTime> lockedUntil;
  ShareTime createdAt{};
  std::optional<int64_t> count;  // files of an album
  std::optional<int64_t> bytes;

  // A value of the wrong kind for an integer, text, status or time key throws FormatError, and so
  // does a number that cannot be an integer or a time (1e300); flags and counts never fail.
  static ShareLink fromJson(const Json& value);

  friend bool operator==(const ShareLink&, const ShareLink&) = default;
};

// A number of the share-link answers, truncated toward zero; absent, not a number, or beyond int64
// (1e300) throws FormatError.
int64_t shareWholeNumber(const Json& object, const char* key);

}  // namespace plimo
