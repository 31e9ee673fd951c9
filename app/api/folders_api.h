#pragma once

// Chat folders. Every change names the version of the folders the client holds and gets the whole
// new snapshot back; a stale version fails with 409 "folders_changed" whose body is the current
// snapshot.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class FoldersApi {
 public:
  FoldersApi() = delete;

  static async::Task<struct FolderSnapshot> folders(Api& api);
  static async::Task<struct FolderCreated> createFolder(Api& api, int64_t version, std::string title, std::string emoji,
                                                        std::vector<int64_t> chats);
  static async::Task<struct FolderSnapshot> updateFolder(Api& api, int64_t version, int64_t folderId,
                                                         std::vector<int64_t> chats, std::string emoji,
                                                         std::string title);
  static async::Task<struct FolderSnapshot> deleteFolder(Api& api, int64_t version, int64_t folderId);
  static async::Task<struct FolderSnapshot> orderFolders(Api& api, int64_t version, std::vector<int64_t> ids);
  static async::Task<struct FolderSnapshot> setFolderChat(Api& api, int64_t version, int64_t folderId, int64_t chatId,
                                                          bool member);
};

}  // namespace plimo
