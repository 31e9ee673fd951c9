#pragma once

// The user's chat folders as one versioned list. Every change sends the version the client holds and
// gets the whole new snapshot back; a stale version is refused with 409 "folders_changed" whose error
// body is the server's current snapshot.

#include <cstdint>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/chat_folder.h"

namespace plimo {

struct FolderSnapshot {
  int64_t version = 0;
  std::vector<ChatFolder> folders;

  // Strict: "version" an integer and "folders" a list of folder objects, absent or null giving 0 or
  // none; another kind throws FormatError.
  static FolderSnapshot fromJson(const Json& value);

  // The first folder with this id, or nullptr. Valid while the snapshot is unchanged.
  const ChatFolder* byId(int64_t id) const;
  // The same version with the folders of `ids` first (in that order, the first folder of each id;
  // unknown ids skipped), then every other folder in its present order.
  FolderSnapshot reordered(const std::vector<int64_t>& ids) const;

  friend bool operator==(const FolderSnapshot&, const FolderSnapshot&) = default;
};

// The answer of a folder creation.
struct FolderCreated {
  FolderSnapshot snapshot;
  int64_t createdId = 0;

  friend bool operator==(const FolderCreated&, const FolderCreated&) = default;
};

}  // namespace plimo
