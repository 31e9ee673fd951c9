/*
 * Turns group chat ids and user names into text for URL paths, rejecting ids of other chats.
 */
#include "app/api/endpoint_paths.h"

#include <stdexcept>

#include "app/kit/text.h"
#include "app/kit/url.h"
#include "app/records/chat_id.h"

namespace plimo {

std::string groupSegment(int64_t chatId) {
  if (!isGroupChat(chatId)) throw std::invalid_argument("not a group chat: " + std::to_string(chatId));
  // Written as -(id + base) so that the lowest int64 cannot overflow.
  return std::to_string(-(chatId + kGroupChatBase));
}

std::string userNameSegment(std::string_view name) {
  std::string bare(name);
  // Only the first "@" goes: "a@b@c" becomes "ab@c".
  if (size_t at = bare.find('@'); at != std::string::npos) bare.erase(at, 1);
  std::string trimmed(kit::trim(bare));
  // Percent-encoding leaves dots unchanged, so these two names need their own cases.
  if (trimmed == ".") return "%2E";
  if (trimmed == "..") return "%2E%2E";
  return kit::encodeUriComponent(trimmed);
}

}  // namespace plimo
