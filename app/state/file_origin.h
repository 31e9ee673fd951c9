#pragma once

// The origin a chat's files are read from, as the download manager knows its jobs (by origin and file
// id): "" for the home server, else the origin of the server that homes the chat.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace plimo {

class StorageState;
class DownloadJob;
struct ChatFile;

std::string chatFileOrigin(StorageState& storage, int64_t chatId);

// The download of a chat's file from the server that homes the chat (the job a tap, the menu and a
// save share), into the download folder or `target`.
std::shared_ptr<DownloadJob> startChatDownload(StorageState& storage, const ChatFile& file,
                                               std::optional<std::filesystem::path> target = std::nullopt);

}  // namespace plimo
