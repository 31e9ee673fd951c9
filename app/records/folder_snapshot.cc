/*
 * Reads the versioned folder list, looks folders up by id and builds reordered copies. Reordering
 * leaves the snapshot itself untouched and keeps its version, so the copy still carries the
 * version the new order was based on.
 */
#include "app/records/folder_snapshot.h"

#include <algorithm>

namespace plimo {

FolderSnapshot FolderSnapshot::fromJson(const Json& value) {
  kit::expectObject(value, "folders");
  FolderSnapshot snapshot;
  snapshot.version = kit::optInt(value, "version").value_or(0);
  snapshot.folders = kit::optList<ChatFolder>(value, "folders", ChatFolder::fromJson);
  return snapshot;
}

const ChatFolder* FolderSnapshot::byId(int64_t id) const {
  for (const ChatFolder& folder : folders) {
    if (folder.id == id) return &folder;
  }
  return nullptr;
}

// Listed folders are copied first and marked by position, then the unlisted ones follow. Folders
// 1, 2, 3 with ids 3, 9, 3, 1 give 3, 1, 2.
FolderSnapshot FolderSnapshot::reordered(const std::vector<int64_t>& ids) const {
  FolderSnapshot out;
  out.version = version;
  std::vector<bool> taken(folders.size(), false);
  for (int64_t id : ids) {
    for (size_t i = 0; i < folders.size(); ++i) {
      if (folders[i].id != id) continue;
      // The first folder of the id only; a repeated id in `ids` adds nothing more.
      if (!taken[i]) {
        taken[i] = true;
        out.folders.push_back(folders[i]);
      }
      break;
    }
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    if (!taken[i] && std::find(ids.begin(), ids.end(), folders[i].id) == ids.end()) {
      out.folders.push_back(folders[i]);
    }
  }
  return out;
}

}  // namespace plimo
