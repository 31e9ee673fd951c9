#pragma once

// One integer space holds every chat: persons and bots by their account ids, the saved-messages chat
// by the account's own id, and groups below minus 10^12.

#include <cstdint>

namespace plimo {

inline constexpr int64_t kGroupChatBase = 1'000'000'000'000;

// A chat id below minus 10^12 is a group chat; minus 10^12 itself is not.
constexpr bool isGroupChat(int64_t chatId) { return chatId < -kGroupChatBase; }

}  // namespace plimo
