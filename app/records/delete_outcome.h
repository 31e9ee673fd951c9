#pragma once

// What deleting messages or clearing a history came to, as the chat screen turns it into a notice;
// and the record of a local deletion or clearing that the screens listen to.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace plimo {

// The deletion happened; `count` messages were removed.
struct DeleteDone {
  int64_t count = 0;
  friend bool operator==(const DeleteDone&, const DeleteDone&) = default;
};
// The server refused or could not be reached; `message` is shown to the user.
struct DeleteFailed {
  std::string message;
  friend bool operator==(const DeleteFailed&, const DeleteFailed&) = default;
};
// The home server's live connection is down: nothing was tried.
struct DeleteOffline {
  friend bool operator==(const DeleteOffline&, const DeleteOffline&) = default;
};
// The server does not offer deletion (404 without an error code).
struct DeleteUnsupported {
  friend bool operator==(const DeleteUnsupported&, const DeleteUnsupported&) = default;
};
// The server answered 429; try again after `retryAfter` seconds (0 when it did not say).
struct DeleteRateLimited {
  int64_t retryAfter = 0;
  friend bool operator==(const DeleteRateLimited&, const DeleteRateLimited&) = default;
};
// The selection may not be deleted (the local check, or 403 "not_allowed").
struct DeleteNotAllowed {
  friend bool operator==(const DeleteNotAllowed&, const DeleteNotAllowed&) = default;
};

using DeleteOutcome =
    std::variant<DeleteDone, DeleteFailed, DeleteOffline, DeleteUnsupported, DeleteRateLimited, DeleteNotAllowed>;

// Messages that went from a chat on this device: by deletion (`upTo` none) or by clearing up to
// `upTo`. Screens of other chats ignore it; the chat's own drop the ids from selections, anchors and
// search results.
struct DeletedMessages {
  int64_t chat = 0;
  std::set<int64_t> ids;
  std::optional<int64_t> upTo;
  friend bool operator==(const DeletedMessages&, const DeletedMessages&) = default;
};

}  // namespace plimo
