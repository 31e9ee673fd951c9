#pragma once

// The origin a chat's files are read from, as the download manager knows its jobs (by origin and file
// id): "" for the home server, else the origin of the server that homes the chat.

#include <cstdint>
#include <string>

namespace plimo {

class AppState;

std::string chatFileOrigin(AppState& state, int64_t chatId);

}  // namespace plimo
