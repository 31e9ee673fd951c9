// FoldersApi: the chat folders. Every request carries the capability list; every write names the version
// the client holds and gets the whole new snapshot back.

#include "app/api/folders_api.h"

#include "app/api/api.h"
#include "app/records/folder_snapshot.h"

namespace plimo {
namespace {

// Shared by create and update. All four fields are sent each time, so an update has to pass the
// title, emoji and chats it wants to keep as well as those it changes.
Json folderBody(int64_t version, std::string title, std::string emoji, std::vector<int64_t> chats) {
  Json body = Json::object();
  body["version"] = version;
  body["title"] = std::move(title);
  body["emoji"] = std::move(emoji);
  body["chats"] = std::move(chats);
  return body;
}

std::string folderPath(int64_t folderId) { return "/api/v1/folders/" + std::to_string(folderId); }

}  // namespace

async::Task<FolderSnapshot> FoldersApi::folders(Api& api) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = {{"caps", Api::caps()}};
  Json answer = co_await api._get("/api/v1/folders", std::move(options));
  co_return FolderSnapshot::fromJson(answer);
}

async::Task<FolderCreated> FoldersApi::createFolder(Api& api, int64_t version, std::string title, std::string emoji,
                                                    std::vector<int64_t> chats) {
  Api::SendOptions options;
  // Writes answer with a whole snapshot, so they take the same answer limit as reading the
  // folders.
  options.maxAnswer = Api::kListAnswer;
  options.query = {{"caps", Api::caps()}};
  options.body = folderBody(version, std::move(title), std::move(emoji), std::move(chats));
  Json answer = co_await api._send("POST", "/api/v1/folders", std::move(options));
  FolderCreated created;
  created.snapshot = FolderSnapshot::fromJson(answer);
  // The new id stands beside the snapshot in the same answer and is required. By then the server
  // has answered, so a failure here does not show that no folder was made.
  created.createdId = kit::reqInt(answer, "created_id");
  co_return created;
}

// The order here is chats, emoji, title, the reverse of `createFolder`. Title and emoji are both
// strings, so mixing them up would still compile.
async::Task<FolderSnapshot> FoldersApi::updateFolder(Api& api, int64_t version, int64_t folderId,
                                                     std::vector<int64_t> chats, std::string emoji, std::string title) {
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = {{"caps", Api::caps()}};
  options.body = folderBody(version, std::move(title), std::move(emoji), std::move(chats));
  Json answer = co_await api._send("PUT", folderPath(folderId), std::move(options));
  co_return FolderSnapshot::fromJson(answer);
}

async::Task<FolderSnapshot> FoldersApi::deleteFolder(Api& api, int64_t version, int64_t folderId) {
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  // The version goes in the query: a DELETE carries no body.
  options.query = {{"version", std::to_string(version)}, {"caps", Api::caps()}};
  // Folder 3 gives the path "/api/v1/folders/3".
  Json answer = co_await api._send("DELETE", folderPath(folderId), std::move(options));
  co_return FolderSnapshot::fromJson(answer);
}

async::Task<FolderSnapshot> FoldersApi::orderFolders(Api& api, int64_t version, std::vector<int64_t> ids) {
  Json body = Json::object();
  body["version"] = version;
  // The array keeps the sequence of `ids`, and that sequence is the order being asked for.
  body["ids"] = std::move(ids);
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = {{"caps", Api::caps()}};
  options.body = std::move(body);
  // The word "order" stands where a folder id would, so the path is written out instead of using
  // `folderPath`.
  Json answer = co_await api._send("PUT", "/api/v1/folders/order", std::move(options));
  co_return FolderSnapshot::fromJson(answer);
}

// Changes one chat's membership without sending the folder's whole chat list. Adding and removing
// share this route, and only the `member` flag in the body tells them apart.
async::Task<FolderSnapshot> FoldersApi::setFolderChat(Api& api, int64_t version, int64_t folderId, int64_t chatId,
                                                      bool member) {
  Json body = Json::object();
  body["version"] = version;
  body["member"] = member;
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = {{"caps", Api::caps()}};
  options.body = std::move(body);
  // The chat id is written as it stands, sign included: folder 3 and chat -1000000000042 give
  // "/api/v1/folders/3/chats/-1000000000042".
  Json answer =
      co_await api._send("PUT", folderPath(folderId) + "/chats/" + std::to_string(chatId), std::move(options));
  co_return FolderSnapshot::fromJson(answer);
}

}  // namespace plimo
